#pragma once
// CMiscParamDlg: the Parameters4 dialog, "Misc. Parameters". Black balance
// (B, R, one-push), the white gate (on/off, H, V, the DISP. switch), DNR,
// knee, and the BAR, NEGA and PIXEL CONC. switches, all vendor registers.

#include <QString>

#include "dialogs/parameter_dialog.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

namespace lumoxa {

class CMiscParamDlg : public ParameterDialog {
  Q_OBJECT

 public:
  CMiscParamDlg();

  void ReadParameters() override;

 protected:
  void OnHScroll(int code, QSlider* slider) override;

 private:
  void BuildLayout();
  QButtonGroup* OffOnGroup(int offId, int onId, QRadioButton** off, QRadioButton** on,
                           uint32_t offset, const int& index);
  void WriteBlackBalance();
  // WHITE_GATE with the H and V sliders' positions, on or off.
  iidc::ControlWord WhiteGateValues(bool on) const;
  void OnWhiteGate();
  void OnDisp();
  void OnDnr();
  void OnKnee();
  void ShowDisp();

  QSlider* m_blackBlue;
  QSlider* m_blackRed;
  QSlider* m_whiteGateH;
  QSlider* m_whiteGateV;
  QSlider* m_knee;
  QLabel* m_blackBlueLabel;
  QLabel* m_blackRedLabel;
  QLabel* m_whiteGateHLabel;
  QLabel* m_whiteGateVLabel;
  QLabel* m_kneeLabel;
  QPushButton* m_disp;

  QButtonGroup* m_whiteGateGroup;
  QButtonGroup* m_dnrGroup;
  QButtonGroup* m_kneeGroup;
  QButtonGroup* m_barGroup;
  QButtonGroup* m_negaGroup;
  QButtonGroup* m_pixelConcGroup;

  int m_whiteGate = 0;  // 0 OFF, 1 ON
  int m_nega = 0;
  int m_pixelConc = 0;
  int m_kneeMode = 0;  // 0 OFF, 1 MANUAL, 2 AUTO
  int m_dnr = 0;       // 0 OFF, 1 MODE1, 2 MODE2
  int m_bar = 0;
  int m_dispState = 0;
  QString m_blackBlueText = QStringLiteral("0");
  QString m_blackRedText = QStringLiteral("0");
  QString m_whiteGateHText = QStringLiteral("0");
  QString m_whiteGateVText = QStringLiteral("0");
  QString m_kneeText = QStringLiteral("0");
};

}  // namespace lumoxa
