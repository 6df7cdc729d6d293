#include "dialogs/detailed_ae_dlg.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTabBar>
#include <QVBoxLayout>

#include "dialogs/framed_rows.h"
#include "dialogs/value_text.h"
#include "protocol/vendor_registers.h"

namespace lumoxa {

using iidc::ControlWord;

namespace {

constexpr int kWidthUnits = 317;
constexpr int kHeightUnits = 499;
constexpr int kOn = 1;
constexpr int kTabControlId = 1285;
constexpr int kUnusedSelector = 3;  // a selector field of 3 names no selection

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
  if (code == 0) return 0;
  return code <= kPhases ? kPhases - static_cast<int>(code) : -1;
}

int Selector(ControlWord w) {
  const int index = static_cast<int>(w.Field(vendor::kSelector));
  return index == kUnusedSelector ? 0 : index;
}

ControlWord Manual(int position) { return ControlWord::Manual(static_cast<uint32_t>(position)); }

}  // namespace

CDetailedAeDlg::CDetailedAeDlg()
    : ParameterDialog(QStringLiteral("Detailed AE & SHARPNESS"), kWidthUnits, kHeightUnits) {
  BuildLayout();
  m_data.BindRadioGroup(m_peakAverageGroup, &m_peakAverage);
  m_data.BindRadioGroup(m_speedGroup, &m_speed);
  m_data.BindRadioGroup(m_gateGroup, &m_gate);
  for (int i = 0; i < kGateBoxes; ++i) m_data.BindCheck(m_gateBoxes[i], &m_gateStates[i]);
  m_data.BindRadioGroup(m_freqGroup, &m_freq);
  m_data.BindText(m_levelDependLabel, &m_levelDependText);
  m_data.BindText(m_clispLabel, &m_clispText);
  m_data.BindText(m_hvBalanceLabel, &m_hvBalanceText);
  m_data.BindRadioGroup(m_colorOnOffGroup, &m_colorOnOff);
  m_data.BindRadioGroup(m_phaseGroup, &m_phase);
  m_data.BindText(m_phaseValueLabel, &m_phaseValueText);
  m_data.BindText(m_widthLabel, &m_widthText);
  m_data.BindText(m_levelLabel, &m_levelText);
}

void CDetailedAeDlg::BuildLayout() {
  const QString initial = QStringLiteral("128");

  // AE
  QRadioButton* peak0 = NewRadio(1108, QStringLiteral("0-0/100"));
  QRadioButton* peak1 = NewRadio(1109, QStringLiteral("1-15/85"));
  QRadioButton* peak2 = NewRadio(1110, QStringLiteral("2-25/75"));
  m_peakAverageGroup = NewRadioGroup({peak0, peak1, peak2},
                                     [this] { OnSelector(vendor::kAePeakAverage, m_peakAverage); });
  QRadioButton* slow = NewRadio(1114, QStringLiteral("SLOW"));
  QRadioButton* mid = NewRadio(1115, QStringLiteral("MID"));
  QRadioButton* fast = NewRadio(1116, QStringLiteral("FAST"));
  m_speedGroup =
      NewRadioGroup({slow, mid, fast}, [this] { OnSelector(vendor::kAeSpeed, m_speed); });
  QRadioButton* gateOff = NewRadio(1120, QStringLiteral("OFF"));
  QRadioButton* gateOn = NewRadio(1121, QStringLiteral("ON"));
  m_gateGroup = NewRadioGroup({gateOff, gateOn}, [this] { OnGate(); });
  FramedRows ae(this, QStringLiteral(" AE "));
  ae.AddRow(QStringLiteral("PEAK/AVERAGE"), {}, {peak0, peak1, peak2});
  ae.AddRow(QStringLiteral("SPEED"), {}, {slow, mid, fast});
  ae.AddRow(QStringLiteral("GATE"), {}, {gateOff, gateOn});
  ae.AddRow({}, {}, {BuildGateGrid()});

  // SHARPNESS
  QRadioButton* low = NewRadio(1136, QStringLiteral("LOW"));
  QRadioButton* freqMid = NewRadio(1137, QStringLiteral("MID"));
  QRadioButton* high = NewRadio(1138, QStringLiteral("HIGH"));
  m_freqGroup =
      NewRadioGroup({low, freqMid, high}, [this] { OnSelector(vendor::kSharpnessFreq, m_freq); });
  m_levelDependLabel = NewValueLabel(1139, initial);
  m_levelDepend = NewSlider(1140, 0, 255, 10, 16);
  m_clispLabel = NewValueLabel(1141, initial);
  m_clisp = NewSlider(1143, 0, 255, 10, 16);
  m_hvBalanceLabel = NewValueLabel(1145, initial);
  m_hvBalance = NewSlider(1147, 0, 255, 10, 16);
  FramedRows sharpness(this, QStringLiteral(" SHARPNESS "));
  sharpness.AddRow(QStringLiteral("FREQ"), {}, {low, freqMid, high});
  sharpness.AddRow(QStringLiteral("LEVEL DEPEND."), {}, {m_levelDependLabel, m_levelDepend});
  sharpness.AddRow(QStringLiteral("CLISP"), {}, {m_clispLabel, m_clisp});
  sharpness.AddRow(QStringLiteral("H/V BALANCE"), {}, {m_hvBalanceLabel, m_hvBalance});

  // COLOR DTL: one set of controls under the two channel tabs.
  m_tab = new QTabBar(this);
  m_tab->setObjectName(QString::number(kTabControlId));
  QRadioButton* colorOff = NewRadio(1151, QStringLiteral("OFF"));
  QRadioButton* colorOn = NewRadio(1152, QStringLiteral("ON"));
  m_colorOnOffGroup = NewRadioGroup({colorOff, colorOn}, [this] { OnColorOnOff(); });
  constexpr int kPhaseIds[kPhases] = {1212, 1218, 1219, 1276, 1277, 1278};
  const char* const kPhaseNames[kPhases] = {"R", "M", "B", "C", "G", "Y"};
  for (int i = 0; i < kPhases; ++i) {
    m_phaseButtons[i] = NewPushLike(kPhaseIds[i], QString::fromLatin1(kPhaseNames[i]));
  }
  m_phaseGroup = NewRadioGroup({m_phaseButtons[0], m_phaseButtons[1], m_phaseButtons[2],
                                m_phaseButtons[3], m_phaseButtons[4], m_phaseButtons[5]},
                               [this] { WritePhase(); });
  m_phaseValueLabel = NewValueLabel(1176, initial);
  m_phaseValue = NewSlider(1180, 0, 255, 10, 16);
  m_autoSetup = NewButton(1213, QStringLiteral("AUTO\nSETUP"), [this] { OnAutoSetup(); });
  m_widthLabel = NewValueLabel(1186, initial);
  m_width = NewSlider(1182, 0, 255, 10, 16);
  m_levelLabel = NewValueLabel(1187, initial);
  m_level = NewSlider(1185, 0, 255, 10, 16);
  FramedRows channel(this);
  channel.AddRow(QStringLiteral("On/Off"), {}, {colorOff, colorOn});
  channel.AddRow(QStringLiteral("PHASE"), {},
                 {m_phaseButtons[0], m_phaseButtons[1], m_phaseButtons[2], m_phaseButtons[3],
                  m_phaseButtons[4], m_phaseButtons[5]});
  channel.AddRow({}, {}, {m_phaseValueLabel, m_phaseValue, m_autoSetup});
  channel.AddRow(QStringLiteral("WIDTH"), {}, {m_widthLabel, m_width});
  channel.AddRow(QStringLiteral("LEVEL"), {}, {m_levelLabel, m_level});
  auto* colorDetail = new QGroupBox(QStringLiteral("COLOR DTL"), this);
  auto* colorLayout = new QVBoxLayout(colorDetail);
  colorLayout->setSpacing(0);
  colorLayout->addWidget(m_tab);
  colorLayout->addWidget(channel.Widget());

  auto* top = new QHBoxLayout;
  top->addStretch(1);
  top->addWidget(ReadButton());
  auto* bottom = new QHBoxLayout;
  bottom->addStretch(1);
  bottom->addWidget(CloseButton());
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(ae.Widget());
  layout->addWidget(sharpness.Widget());
  layout->addWidget(colorDetail);
  layout->addStretch(1);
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
      QPushButton* box = NewPushLike(GateBoxId(row, column), QString());
      box->setFixedSize(side * 2, side);
      const int pair = row / 2;
      connect(box, &QPushButton::clicked, this, [this, pair] { OnGateBoxes(pair); });
      m_gateBoxes[row * vendor::kAeGateColumns + column] = box;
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
  connect(m_tab, &QTabBar::currentChanged, this, [this] { OnTabChanged(); });
}

uint32_t CDetailedAeDlg::ChannelOffset(uint32_t ch1Offset) const {
  // The tab bar holds CH1 and CH2 from OnInitControls on, before any access.
  return ch1Offset + (m_tab->currentIndex() == 1 ? vendor::kColorDtlChannelStride : 0);
}

void CDetailedAeDlg::ReadParameters() {
  ControlWord w;
  if (ReadVendor(vendor::kAePeakAverage, &w)) m_peakAverage = Selector(w);
  if (ReadVendor(vendor::kAeSpeed, &w)) m_speed = Selector(w);
  if (ReadVendor(vendor::kAeGate, &w)) {
    m_gate = w.IsOn() ? kOn : 0;
    for (uint32_t pair = 0; pair < vendor::kAeGateRows / 2; ++pair) {
      if (!ReadVendor(vendor::kAeGateAreaFirst + 4 * pair, &w)) continue;
      const uint32_t upperRow = w.Field(vendor::kHighByte);
      const uint32_t lowerRow = w.Field(vendor::kLowByte);
      for (uint32_t column = 0; column < vendor::kAeGateColumns; ++column) {
        const uint32_t upper = (2 * pair) * vendor::kAeGateColumns + column;
        const uint32_t lower = upper + vendor::kAeGateColumns;
        m_gateStates[upper] = static_cast<int>((upperRow >> (7 - column)) & 1);
        m_gateStates[lower] = static_cast<int>((lowerRow >> (7 - column)) & 1);
      }
    }
  }
  if (ReadVendor(vendor::kSharpnessFreq, &w)) m_freq = Selector(w);
  if (ReadVendor(vendor::kSharpnessLevelDepend, &w)) {
    m_levelDependText = DecimalText(w.Field(vendor::kLowByte));
    m_levelDepend->setValue(static_cast<int>(w.Field(vendor::kLowByte)));
  }
  if (ReadVendor(vendor::kSharpnessClisp, &w)) {
    m_clispText = DecimalText(w.Field(vendor::kLowByte));
    m_clisp->setValue(static_cast<int>(w.Field(vendor::kLowByte)));
  }
  if (ReadVendor(vendor::kSharpnessHvBalance, &w)) {
    m_hvBalanceText = DecimalText(w.Field(vendor::kLowByte));
    m_hvBalance->setValue(static_cast<int>(w.Field(vendor::kLowByte)));
  }
  ReadColorDetail();
  UpdateControls();
}

void CDetailedAeDlg::ReadColorDetail() {
  ControlWord w;
  if (!ReadVendor(ChannelOffset(vendor::kColorDtlCh1), &w)) return;
  m_colorOnOff = w.IsOn() ? kOn : 0;
  m_phase = PhaseIndex(w.Field(vendor::kColorDtlPhase));
  m_phaseValueText = DecimalText(w.Field(vendor::kLowByte));
  m_phaseValue->setValue(static_cast<int>(w.Field(vendor::kLowByte)));
  uint32_t width = 0;
  uint32_t level = 0;
  if (ReadVendor(ChannelOffset(vendor::kColorDtlLevelCh1), &w)) {
    width = w.Field(vendor::kHighByte);
    level = w.Field(vendor::kLowByte);
  }
  m_widthText = DecimalText(width);
  m_width->setValue(static_cast<int>(width));
  m_levelText = DecimalText(level);
  m_level->setValue(static_cast<int>(level));
  EnableColorDetail(m_colorOnOff == kOn);
}

void CDetailedAeDlg::EnableColorDetail(bool enabled) {
  for (QPushButton* phase : m_phaseButtons) phase->setEnabled(enabled);
  Enable(
      {m_autoSetup, m_phaseValueLabel, m_widthLabel, m_levelLabel, m_phaseValue, m_width, m_level},
      enabled);
}

void CDetailedAeDlg::OnHScroll(int code, QSlider* slider) {
  const int p = Position(slider);
  if (slider == m_levelDepend) {
    WriteVendor(vendor::kSharpnessLevelDepend, Manual(p));
    m_levelDependText = DecimalText(p);
  } else if (slider == m_clisp) {
    WriteVendor(vendor::kSharpnessClisp, Manual(p));
    m_clispText = DecimalText(p);
  } else if (slider == m_hvBalance) {
    WriteVendor(vendor::kSharpnessHvBalance, Manual(p));
    m_hvBalanceText = DecimalText(p);
  } else if (slider == m_phaseValue) {
    WritePhase();
    m_phaseValueText = DecimalText(p);
  } else if (slider == m_width) {
    WriteWidthAndLevel();
    m_widthText = DecimalText(p);
  } else if (slider == m_level) {
    WriteWidthAndLevel();
    m_levelText = DecimalText(p);
  } else {
    return;
  }
  UpdateControls();
}

ControlWord CDetailedAeDlg::PhaseWriteValue() const {
  return ControlWord::Manual(static_cast<uint32_t>(Position(m_phaseValue)) & vendor::kLowByteField)
      .WithField(vendor::kColorDtlPhase, PhaseCode(m_phase));
}

void CDetailedAeDlg::WritePhase() {
  CollectControls();
  WriteVendor(ChannelOffset(vendor::kColorDtlCh1), PhaseWriteValue());
}

void CDetailedAeDlg::WriteWidthAndLevel() {
  CollectControls();
  const uint32_t width = static_cast<uint32_t>(Position(m_width)) & vendor::kLowByteField;
  const uint32_t level = static_cast<uint32_t>(Position(m_level)) & vendor::kLowByteField;
  WriteVendor(ChannelOffset(vendor::kColorDtlLevelCh1), ControlWord::Manual(width, level));
}

void CDetailedAeDlg::OnColorOnOff() {
  CollectControls();
  const bool on = m_colorOnOff == kOn;
  WriteVendor(ChannelOffset(vendor::kColorDtlCh1), on ? PhaseWriteValue() : ControlWord::Off());
  EnableColorDetail(on);
}

void CDetailedAeDlg::OnAutoSetup() {
  WriteVendor(ChannelOffset(vendor::kColorDtlCh1), ControlWord::OnePush());
}

void CDetailedAeDlg::OnTabChanged() {
  ReadColorDetail();
  UpdateControls();
}

void CDetailedAeDlg::OnSelector(uint32_t offset, const int& index) {
  CollectControls();
  WriteVendor(offset, Manual(index < 0 ? 0 : index));
}

void CDetailedAeDlg::OnGate() {
  CollectControls();
  WriteVendor(vendor::kAeGate, ControlWord::Switch(m_gate == kOn));
}

void CDetailedAeDlg::OnGateBoxes(int pair) {
  CollectControls();
  uint32_t upper = 0;
  uint32_t lower = 0;
  for (uint32_t column = 0; column < vendor::kAeGateColumns; ++column) {
    const uint32_t first = 2 * static_cast<uint32_t>(pair) * vendor::kAeGateColumns + column;
    upper |= static_cast<uint32_t>(m_gateStates[first] & 1) << (7 - column);
    lower |= static_cast<uint32_t>(m_gateStates[first + vendor::kAeGateColumns] & 1)
             << (7 - column);
  }
  WriteVendor(vendor::kAeGateAreaFirst + 4 * static_cast<uint32_t>(pair),
              ControlWord::Manual(upper, lower));
}

}  // namespace lumoxa
