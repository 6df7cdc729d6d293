/*
 * Builds a dialog with one on/off switch and twelve sliders from constant tables, and loads them
 * from vendor registers. The control table takes the rows, hands out their controls by identifier
 * and reads registers into them. The switch decides whether the sliders and their labels are
 * enabled, both after a click and after a read. The arrays of register names, slider identifiers
 * and label identifiers run in parallel, so one index must mean the same value in all three.
 */
#include "dialogs/masking_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <array>

#include "protocol/vendor_registers.h"

namespace lumoxa {

namespace {

constexpr int kWidthUnits = 367;
constexpr int kHeightUnits = 207;
constexpr int kOn = 1;
constexpr int kMaskingOff = 1101;  // OFF, ON

constexpr RegisterRef kMasking = Vendor(vendor::kMasking, "MASKING");

// A button's position in the row is its index: OFF is 0 and ON is 1, the value kOn is compared
// with.
constexpr RadioRow kRadios[] = {
    {{{{kMaskingOff, "OFF"}, {1102, "ON"}}}, kMasking, {}, RadioRule::kSwitch},
};

// Saturation R..M (0x24 to 0x38), then hue R..M (0x3C to 0x50): one register
// per value, 4 bytes apart, written as 0x82000000 + position.
constexpr const char* kRegisterNames[CMaskingDlg::kValues] = {
    "MASKING_SAT_R", "MASKING_SAT_Y", "MASKING_SAT_G", "MASKING_SAT_C",
    "MASKING_SAT_B", "MASKING_SAT_M", "MASKING_HUE_R", "MASKING_HUE_Y",
    "MASKING_HUE_G", "MASKING_HUE_C", "MASKING_HUE_B", "MASKING_HUE_M"};
constexpr int kSliderIds[CMaskingDlg::kValues] = {1104, 1107, 1112, 1117, 1119, 1123,
                                                  1125, 1127, 1129, 1131, 1133, 1135};
constexpr int kLabelIds[CMaskingDlg::kValues] = {1103, 1106, 1111, 1113, 1118, 1122,
                                                 1124, 1126, 1128, 1130, 1132, 1134};
constexpr SliderRange kValueRange{0, 255, 16, 16};

// Row i takes the register at kMaskingSatFirst + 4 * i, so i = 6 lands 24 bytes on, at
// MASKING_HUE_R, the first hue value.
constexpr std::array<SliderRow, CMaskingDlg::kValues> ValueRows() {
  std::array<SliderRow, CMaskingDlg::kValues> rows{};
  for (size_t i = 0; i < rows.size(); ++i) {
    rows[i] = {kSliderIds[i], kLabelIds[i],
               Vendor(vendor::kMaskingSatFirst + 4 * static_cast<uint32_t>(i), kRegisterNames[i]),
               vendor::kLowByte, kValueRange};
  }
  return rows;
}
constexpr std::array<SliderRow, CMaskingDlg::kValues> kSliders = ValueRows();

constexpr LayoutRow kSaturationRows[] = {
    NewGroupBox(" SATURATION (MASKING) "),
    Row("R", "", {1103, 1104}),
    Row("Y", "", {1106, 1107}),
    Row("G", "", {1111, 1112}),
    Row("C", "", {1113, 1117}),
    Row("B", "", {1118, 1119}),
    Row("M", "", {1122, 1123}),
};
constexpr LayoutRow kHueRows[] = {
    NewGroupBox(" HUE (MASKING) "), Row("R", "", {1124, 1125}), Row("Y", "", {1126, 1127}),
    Row("G", "", {1128, 1129}),     Row("C", "", {1130, 1131}), Row("B", "", {1132, 1133}),
    Row("M", "", {1134, 1135}),
};

}  // namespace

CMaskingDlg::CMaskingDlg() : ParameterDialog(QStringLiteral("MASKING"), kWidthUnits, kHeightUnits) {
  // The tables go in before the layout code below, which asks for their controls by identifier.
  m_table.AddRadios(kRadios);
  m_table.AddSliders(kSliders);
  // The value registers are not rewritten when masking is switched.
  m_table.OnRadio(kMaskingOff, [this] { EnableValues(m_table.Index(kMaskingOff) == kOn); });

  auto* top = new QHBoxLayout;
  top->addWidget(Caption(QStringLiteral("MASKING")));
  top->addWidget(m_table.Widget(kMaskingOff));
  top->addWidget(m_table.Widget(1102));
  top->addStretch(1);
  top->addWidget(ReadButton());
  top->addWidget(CloseButton());
  auto* groups = new QHBoxLayout;
  groups->addLayout(m_table.LayOut(kSaturationRows));
  groups->addLayout(m_table.LayOut(kHueRows));
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(groups, 1);
}

void CMaskingDlg::ReadParameters() {
  // An unreadable MASKING shows OFF, an unreadable value 0.
  m_table.Read(kMasking, ControlTable::OnFailure::kShowZero);
  for (const SliderRow& row : kSliders) {
    m_table.Read(row.reg, ControlTable::OnFailure::kShowZero);
  }
  // Relies on the MASKING read above having set the index. Updating the controls gives no click,
  // so the enabling is repeated here.
  EnableValues(m_table.Index(kMaskingOff) == kOn);
  UpdateControls();
}

void CMaskingDlg::EnableValues(bool enabled) {
  // A disabled slider keeps its position, so switching masking back on shows the same values.
  for (const SliderRow& row : kSliders) {
    m_table.Slider(row.slider)->setEnabled(enabled);
    m_table.Label(row.label)->setEnabled(enabled);
  }
}

}  // namespace lumoxa
