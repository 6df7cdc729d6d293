#pragma once
// CDetailedAeDlg: the Parameters3 dialog, "Detailed AE & SHARPNESS". The
// detailed auto exposure (PEAK/AVERAGE, SPEED, the 8 x 8 GATE), the detailed
// sharpness (FREQ, LEVEL DEPEND., CLISP, H/V BALANCE) and the colour detail of
// two channels chosen with a tab control, all vendor registers.

#include <QString>
#include <array>
#include <cstdint>

#include "dialogs/parameter_dialog.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QSlider;
class QTabBar;
class QWidget;

namespace lumoxa {

class CDetailedAeDlg : public ParameterDialog {
  Q_OBJECT

 public:
  static constexpr int kGateBoxes = 64;

  CDetailedAeDlg();

  void ReadParameters() override;

 protected:
  void OnHScroll(int code, QSlider* slider) override;
  void OnInitControls() override;

 private:
  void BuildLayout();
  QWidget* BuildGateGrid();
  // COLOR_DTL_CHn and COLOR_DTL_LEVEL_CHn of the selected tab into the
  // colour-detail controls; nothing changes when the first read fails.
  void ReadColorDetail();
  void EnableColorDetail(bool enabled);
  // The register of the selected tab's channel for a CH1 register.
  uint32_t ChannelOffset(uint32_t ch1Offset) const;
  iidc::ControlWord PhaseWriteValue() const;
  void WritePhase();
  void WriteWidthAndLevel();
  void OnColorOnOff();
  void OnAutoSetup();
  void OnTabChanged();
  void OnSelector(uint32_t offset, const int& index);
  void OnGate();
  void OnGateBoxes(int pair);

  QTabBar* m_tab;
  QSlider* m_levelDepend;
  QSlider* m_clisp;
  QSlider* m_hvBalance;
  QSlider* m_phaseValue;
  QSlider* m_width;
  QSlider* m_level;
  QLabel* m_levelDependLabel;
  QLabel* m_clispLabel;
  QLabel* m_hvBalanceLabel;
  QLabel* m_phaseValueLabel;
  QLabel* m_widthLabel;
  QLabel* m_levelLabel;
  QPushButton* m_autoSetup;
  std::array<QPushButton*, 6> m_phaseButtons{};
  std::array<QPushButton*, kGateBoxes> m_gateBoxes{};

  QButtonGroup* m_peakAverageGroup;
  QButtonGroup* m_speedGroup;
  QButtonGroup* m_gateGroup;
  QButtonGroup* m_freqGroup;
  QButtonGroup* m_colorOnOffGroup;
  QButtonGroup* m_phaseGroup;

  int m_peakAverage = 0;
  int m_speed = 0;
  int m_gate = 0;  // 0 OFF, 1 ON
  int m_freq = 0;
  int m_colorOnOff = -1;                       // 0 OFF, 1 ON
  int m_phase = -1;                            // R, M, B, C, G, Y
  std::array<int, kGateBoxes> m_gateStates{};  // row by row, left to right
  QString m_levelDependText = QStringLiteral("0");
  QString m_clispText = QStringLiteral("0");
  QString m_hvBalanceText = QStringLiteral("0");
  QString m_phaseValueText;
  QString m_widthText;
  QString m_levelText;
};

}  // namespace lumoxa
