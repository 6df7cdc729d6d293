#include "dialogs/detailed_ae_dlg.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTabBar>
#include <QVBoxLayout>

#include "protocol/vendor_registers.h"

namespace lumoxa {

using iidc::ControlWord;

namespace {

// The template's 317 x 499 units hold one column; in two columns the
// dialog takes its layout's own size.
constexpr int kWidthUnits = 0;
constexpr int kHeightUnits = 0;
constexpr int kOn = 1;

constexpr RegisterRef kPeakAverage = Vendor(vendor::kAePeakAverage, "AE_PEAK_AVERAGE");
constexpr RegisterRef kSpeed = Vendor(vendor::kAeSpeed, "AE_SPEED");
constexpr RegisterRef kGate = Vendor(vendor::kAeGate, "AE_GATE");
constexpr RegisterRef kFreq = Vendor(vendor::kSharpnessFreq, "SHARPNESS_FREQ");
constexpr RegisterRef kLevelDepend =
    Vendor(vendor::kSharpnessLevelDepend, "SHARPNESS_LEVEL_DEPEND");
constexpr RegisterRef kClisp = Vendor(vendor::kSharpnessClisp, "SHARPNESS_CLISP");
constexpr RegisterRef kHvBalance = Vendor(vendor::kSharpnessHvBalance, "SHARPNESS_HV_BALANCE");
// The colour-detail rows are bound to CH1's registers; the selected tab
// decides which channel they are read from and written to.
constexpr RegisterRef kColorDtl = Vendor(vendor::kColorDtlCh1, "COLOR_DTL_CH1");
constexpr RegisterRef kColorDtlLevel = Vendor(vendor::kColorDtlLevelCh1, "COLOR_DTL_LEVEL_CH1");
// What the colour-detail rows are read from, by tab.
constexpr RegisterRef kColorDtlOf[] = {kColorDtl, Vendor(vendor::kColorDtlCh2, "COLOR_DTL_CH2")};
constexpr RegisterRef kColorDtlLevelOf[] = {
    kColorDtlLevel, Vendor(vendor::kColorDtlLevelCh2, "COLOR_DTL_LEVEL_CH2")};
constexpr RegisterRef kGateAreas[vendor::kAeGateAreas] = {
    Vendor(vendor::kAeGateAreaFirst, "AE_GATE_AREA_12"),
    Vendor(vendor::kAeGateAreaFirst + 4, "AE_GATE_AREA_34"),
    Vendor(vendor::kAeGateAreaFirst + 8, "AE_GATE_AREA_56"),
    Vendor(vendor::kAeGateAreaFirst + 12, "AE_GATE_AREA_78")};

// Controls the handlers name.
constexpr int kTabControl = 1285;
constexpr int kGateGrid = -1;  // the 64 boxes' container, no control of its own
constexpr int kPhaseValue = 1180, kPhaseValueLabel = 1176;
constexpr int kWidth = 1182, kWidthLabel = 1186;
constexpr int kLevel = 1185, kLevelLabel = 1187;
constexpr int kGateOff = 1120;   // OFF, ON
constexpr int kColorOff = 1151;  // OFF, ON
constexpr int kPhaseR = 1212;    // R, M, B, C, G, Y
constexpr int kAutoSetup = 1213;
constexpr int kPhaseIds[] = {kPhaseR, 1218, 1219, 1276, 1277, 1278};

constexpr SliderRow kSliders[] = {
    // slider, label, register, field read, range, text, write, partner, template, initial
    {1140, 1139, kLevelDepend, vendor::kLowByte, kByteRange, ValueText::kDecimal,
     SliderWrite::kManual, 0, "128", "0"},
    {1143, 1141, kClisp, vendor::kLowByte, kByteRange, ValueText::kDecimal, SliderWrite::kManual, 0,
     "128", "0"},
    {1147, 1145, kHvBalance, vendor::kLowByte, kByteRange, ValueText::kDecimal,
     SliderWrite::kManual, 0, "128", "0"},
    {kPhaseValue, kPhaseValueLabel, kColorDtl, vendor::kLowByte, kByteRange, ValueText::kDecimal,
     SliderWrite::kByDialog},
    {kWidth, kWidthLabel, kColorDtlLevel, vendor::kHighByte, kByteRange, ValueText::kDecimal,
     SliderWrite::kByDialog},
    {kLevel, kLevelLabel, kColorDtlLevel, vendor::kLowByte, kByteRange, ValueText::kDecimal,
     SliderWrite::kByDialog},
};

constexpr RadioRow kRadios[] = {
    {{{{1108, "0-0/100"}, {1109, "1-15/85"}, {1110, "2-25/75"}}},
     kPeakAverage,
     vendor::kSelector,
     RadioRule::kSelector,
     0},
    {{{{1114, "SLOW"}, {1115, "MID"}, {1116, "FAST"}}},
     kSpeed,
     vendor::kSelector,
     RadioRule::kSelector,
     0},
    {{{{kGateOff, "OFF"}, {1121, "ON"}}}, kGate, {}, RadioRule::kSwitch, 0},
    {{{{1136, "LOW"}, {1137, "MID"}, {1138, "HIGH"}}},
     kFreq,
     vendor::kSelector,
     RadioRule::kSelector,
     0},
    {{{{kColorOff, "OFF"}, {1152, "ON"}}}, kColorDtl, {}, RadioRule::kSwitch},
    {{{{kPhaseR, "R"}, {1218, "M"}, {1219, "B"}, {1276, "C"}, {1277, "G"}, {1278, "Y"}}},
     kColorDtl,
     vendor::kColorDtlPhase,
     RadioRule::kByDialog,
     -1,
     true},
};

constexpr LayoutRow kAeRows[] = {
    NewGroupBox(" AE "),
    Row("PEAK/AVERAGE", "", {1108, 1109, 1110}),
    Row("SPEED", "", {1114, 1115, 1116}),
    Row("GATE", "", {kGateOff, 1121}),
    Row("", "", {kGateGrid}),
    NewGroupBox(" SHARPNESS "),
    Row("FREQ", "", {1136, 1137, 1138}),
    Row("LEVEL DEPEND.", "", {1139, 1140}),
    Row("CLISP", "", {1141, 1143}),
    Row("H/V BALANCE", "", {1145, 1147}),
};
constexpr LayoutRow kColorRows[] = {
    NewFrame(),
    Row("On/Off", "", {kColorOff, 1152}),
    Row("PHASE", "", {kPhaseR, 1218, 1219, 1276, 1277, 1278}),
    Row("", "", {kPhaseValueLabel, kPhaseValue, kAutoSetup}),
    Row("WIDTH", "", {kWidthLabel, kWidth}),
    Row("LEVEL", "", {kLevelLabel, kLevel}),
};

// Gate box identifiers: row 1 is 1204 to 1211, rows 2 to 8 follow from 1220.
int GateBoxId(int row, int column) {
  return row == 0 ? 1204 + column
                  : 1220 + (row - 1) * static_cast<int>(vendor::kAeGateColumns) + column;
}

// PHASE radio index (R 0, M 1, B 2, C 3, G 4, Y 5) and the phase code of
// bits 8 to 11: M..Y are 5..1, R is 0 (and 6 reads as R too).
constexpr int kPhases = 6;
uint32_t PhaseCode(int index) {
  return index >= 1 && index < kPhases ? static_cast<uint32_t>(kPhases - index) : 0;
}
int PhaseIndex(uint32_t code) {
  if (code == 0) {
    return 0;
  }
  return code <= kPhases ? kPhases - static_cast<int>(code) : -1;
}

// One byte of the grid: a row's eight boxes, the leftmost in the highest bit.
uint32_t RowByte(const int* states) {
  uint32_t byte = 0;
  for (uint32_t column = 0; column < vendor::kAeGateColumns; ++column) {
    byte |= static_cast<uint32_t>(states[column] & 1) << (7 - column);
  }
  return byte;
}
void ShowRowByte(uint32_t byte, int* states) {
  for (uint32_t column = 0; column < vendor::kAeGateColumns; ++column) {
    states[column] = static_cast<int>((byte >> (7 - column)) & 1);
  }
}

}  // namespace

CDetailedAeDlg::CDetailedAeDlg()
    : ParameterDialog(QStringLiteral("Detailed AE & SHARPNESS"), kWidthUnits, kHeightUnits) {
  m_table.AddSliders(kSliders);
  m_table.AddRadios(kRadios);
  m_table.AddOdd(kGateGrid, [this] { return BuildGateGrid(); });
  m_table.AddOdd(kTabControl, [this] {
    m_tab = new QTabBar(this);
    m_tab->setObjectName(QString::number(kTabControl));
    return m_tab;
  });
  m_table.AddOdd(
      kAutoSetup,
      [this] {
        // One-push, on, phase code and value 0; nothing is re-read.
        return NewButton(kAutoSetup, QStringLiteral("AUTO\nSETUP"), [this] {
          WriteVendor(ChannelOffset(vendor::kColorDtlCh1), ControlWord::OnePush());
        });
      },
      kColorDtl);
  m_table.OnRadioWrite(kColorOff, [this] { OnColorOnOff(); });
  m_table.OnRadio(kPhaseR, [this] { WritePhase(); });
  m_table.OnSliderWrite(kPhaseValue, [this](int) { WritePhase(); });
  m_table.OnSliderWrite(kWidth, [this](int) { WriteWidthAndLevel(); });
  m_table.OnSliderWrite(kLevel, [this](int) { WriteWidthAndLevel(); });

  // AE and SHARPNESS in the first column, COLOR DTL in the second, so the
  // dialog fits a small screen; the controls keep their order.
  QVBoxLayout* aeAndSharpness = m_table.LayOut(kAeRows);
  aeAndSharpness->addStretch(1);
  auto* colorDetail = new QGroupBox(QStringLiteral("COLOR DTL"), this);
  auto* colorLayout = new QVBoxLayout(colorDetail);
  colorLayout->setSpacing(0);
  colorLayout->addWidget(m_table.Widget(kTabControl));
  colorLayout->addLayout(m_table.LayOut(kColorRows));
  auto* colorColumn = new QVBoxLayout;
  colorColumn->addWidget(colorDetail);
  colorColumn->addStretch(1);
  auto* columns = new QHBoxLayout;
  columns->addLayout(aeAndSharpness, 1);
  columns->addLayout(colorColumn, 1);

  auto* top = new QHBoxLayout;
  top->addStretch(1);
  top->addWidget(ReadButton());
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(CloseButton());
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(columns, 1);
  layout->addLayout(bottom);
}

QWidget* CDetailedAeDlg::BuildGateGrid() {
  auto* grid = new QWidget(this);
  auto* cells = new QGridLayout(grid);
  cells->setSpacing(1);
  cells->setContentsMargins(0, 0, 0, 0);
  const int side = QFontMetrics(font()).height() + 4;
  for (int row = 0; row < static_cast<int>(vendor::kAeGateRows); ++row) {
    for (int column = 0; column < static_cast<int>(vendor::kAeGateColumns); ++column) {
      const int i = row * static_cast<int>(vendor::kAeGateColumns) + column;
      QPushButton* box = NewPushLike(GateBoxId(row, column), QString());
      box->setFixedSize(side * 2, side);
      const int pair = row / 2;
      connect(box, &QPushButton::clicked, this, [this, pair] { OnGateBoxes(pair); });
      m_data.BindCheck(box, &m_gateStates[static_cast<size_t>(i)]);
      m_table.Bind(box, kGateAreas[pair]);
      m_gateBoxes[static_cast<size_t>(i)] = box;
      cells->addWidget(box, row, column);
    }
  }
  return grid;
}

void CDetailedAeDlg::OnInitControls() {
  m_tab->addTab(QStringLiteral("CH1"));
  m_tab->addTab(QStringLiteral("CH2"));
  m_tab->setCurrentIndex(0);
  // Selecting a tab by program is no change of channel.
  connect(m_tab, &QTabBar::currentChanged, this, [this] {
    ReadColorDetail();
    UpdateControls();
  });
}

uint32_t CDetailedAeDlg::ChannelOffset(uint32_t ch1Offset) const {
  // The tab bar holds CH1 and CH2 from OnInitControls on, before any access.
  return ch1Offset + (m_tab->currentIndex() == 1 ? vendor::kColorDtlChannelStride : 0);
}

void CDetailedAeDlg::ReadParameters() {
  m_table.Read(kPeakAverage);
  m_table.Read(kSpeed);
  // The grid is read only when the gate itself could be read.
  if (m_table.Read(kGate)) {
    ShowGate();
  } else {
    for (const RegisterRef& area : kGateAreas) {
      m_table.ShowReadable(area, false, &kGate);
    }
  }
  m_table.Read(kFreq);
  m_table.Read(kLevelDepend);
  m_table.Read(kClisp);
  m_table.Read(kHvBalance);
  ReadColorDetail();
  UpdateControls();
}

void CDetailedAeDlg::ShowGate() {
  ControlWord w;
  for (uint32_t pair = 0; pair < vendor::kAeGateAreas; ++pair) {
    const bool read = ReadVendor(kGateAreas[pair].address, &w);
    m_table.ShowReadable(kGateAreas[pair], read);
    if (!read) {
      continue;
    }
    int* upper = &m_gateStates[size_t{2} * pair * vendor::kAeGateColumns];
    ShowRowByte(w.Field(vendor::kHighByte), upper);
    ShowRowByte(w.Field(vendor::kLowByte), upper + vendor::kAeGateColumns);
  }
}

void CDetailedAeDlg::ReadColorDetail() {
  const size_t channel = m_tab->currentIndex() == 1 ? 1 : 0;
  ControlWord w;
  const bool read = ReadVendor(ChannelOffset(vendor::kColorDtlCh1), &w);
  m_table.ShowReadable(kColorDtl, read, &kColorDtlOf[channel]);
  if (!read) {
    // Nothing else is read: the level's controls keep the other values too.
    m_table.ShowReadable(kColorDtlLevel, false, &kColorDtlOf[channel]);
    return;
  }
  m_table.Show(kColorDtl, w);
  m_table.Index(kPhaseR) = PhaseIndex(w.Field(vendor::kColorDtlPhase));
  // An unreadable level register shows WIDTH and LEVEL as 0.
  ControlWord level(0);
  m_table.ShowReadable(kColorDtlLevel, ReadVendor(ChannelOffset(vendor::kColorDtlLevelCh1), &level),
                       &kColorDtlLevelOf[channel]);
  m_table.Show(kColorDtlLevel, level);
  EnableColorDetail(m_table.Index(kColorOff) == kOn);
}

void CDetailedAeDlg::EnableColorDetail(bool enabled) {
  for (int id : kPhaseIds) {
    m_table.Control(id)->setEnabled(enabled);
  }
  Enable({m_table.Control(kAutoSetup), m_table.Label(kPhaseValueLabel), m_table.Label(kWidthLabel),
          m_table.Label(kLevelLabel), m_table.Slider(kPhaseValue), m_table.Slider(kWidth),
          m_table.Slider(kLevel)},
         enabled);
}

ControlWord CDetailedAeDlg::PhaseWord() const {
  // Always on: the phase buttons and the phase value are enabled only then.
  return ControlWord::Manual(0)
      .WithField(vendor::kColorDtlPhase, PhaseCode(m_table.Index(kPhaseR)))
      .WithField(vendor::kLowByte, static_cast<uint32_t>(Position(m_table.Slider(kPhaseValue))));
}

void CDetailedAeDlg::WritePhase() {
  CollectControls();
  WriteVendor(ChannelOffset(vendor::kColorDtlCh1), PhaseWord());
}

void CDetailedAeDlg::WriteWidthAndLevel() {
  CollectControls();
  WriteVendor(
      ChannelOffset(vendor::kColorDtlLevelCh1),
      ControlWord::Manual(0)
          .WithField(vendor::kHighByte, static_cast<uint32_t>(Position(m_table.Slider(kWidth))))
          .WithField(vendor::kLowByte, static_cast<uint32_t>(Position(m_table.Slider(kLevel)))));
}

void CDetailedAeDlg::OnColorOnOff() {
  // Off writes the phase code and value fields as 0.
  const bool on = m_table.Index(kColorOff) == kOn;
  WriteVendor(ChannelOffset(vendor::kColorDtlCh1), on ? PhaseWord() : ControlWord::Off());
  EnableColorDetail(on);
}

void CDetailedAeDlg::OnGateBoxes(int pair) {
  CollectControls();
  const int* upper = &m_gateStates[2 * static_cast<size_t>(pair) * vendor::kAeGateColumns];
  WriteVendor(vendor::kAeGateAreaFirst + 4 * static_cast<uint32_t>(pair),
              ControlWord::Manual(RowByte(upper), RowByte(upper + vendor::kAeGateColumns)));
}

}  // namespace lumoxa
