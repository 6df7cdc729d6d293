#pragma once
// CMiscParamDlg: the Parameters4 dialog, "Misc. Parameters". Black balance
// (B, R, one-push), the white gate (on/off, H, V, the DISP. switch), DNR,
// knee, and the BAR, NEGA and PIXEL CONC. switches, all vendor registers.
// The sliders and radio groups are rows of the tables in the source; the
// white gate's and the knee's words, One Push and DISP. are written here.

#include "dialogs/parameter_dialog.h"

class QPushButton;

namespace lumoxa {

class CMiscParamDlg : public ParameterDialog {
  Q_OBJECT

 public:
  CMiscParamDlg();

  void ReadParameters() override;

 private:
  // WHITE_GATE with the H and V sliders' positions, on or off.
  iidc::ControlWord WhiteGateWord(bool on) const;
  void EnableWhiteGate(bool enabled);
  void EnableKnee(bool enabled);
  void OnWhiteGate();
  void OnDisp();
  void OnKnee();
  void ShowDisp();

  QPushButton* m_disp = nullptr;
  int m_dispState = 0;
};

}  // namespace lumoxa
