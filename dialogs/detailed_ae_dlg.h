#pragma once
// CDetailedAeDlg: the Parameters3 dialog, "Detailed AE & SHARPNESS". The
// detailed auto exposure (PEAK/AVERAGE, SPEED, the 8 x 8 GATE), the detailed
// sharpness (FREQ, LEVEL DEPEND., CLISP, H/V BALANCE) and the colour detail of
// two channels chosen with a tab control, all vendor registers. The sliders
// and radio groups are rows of the tables in the source; the gate grid, the
// phase buttons and the colour-detail channel's words are written here.

#include <array>
#include <cstdint>

#include "dialogs/parameter_dialog.h"

class QPushButton;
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
  void OnInitControls() override;

 private:
  QWidget* BuildGateGrid();
  void ShowGate();
  // COLOR_DTL_CHn and COLOR_DTL_LEVEL_CHn of the selected tab into the
  // colour-detail controls; nothing changes when the first read fails.
  void ReadColorDetail();
  void EnableColorDetail(bool enabled);
  // The register of the selected tab's channel for a CH1 register.
  uint32_t ChannelOffset(uint32_t ch1Offset) const;
  iidc::ControlWord PhaseWord() const;
  void WritePhase();
  void WriteWidthAndLevel();
  void OnColorOnOff();
  void OnGateBoxes(int pair);

  QTabBar* m_tab = nullptr;
  std::array<QPushButton*, kGateBoxes> m_gateBoxes{};
  std::array<int, kGateBoxes> m_gateStates{};  // row by row, left to right
};

}  // namespace lumoxa
