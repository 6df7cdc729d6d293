/*
 * Builds the standard-command dialog from constant tables of sliders, radio groups and layout
 * rows, and adds by hand the behaviour a table row cannot express. The constructor registers rows
 * and callbacks in m_table and then lays the controls out. ReadParameters takes state from the
 * camera to the screen through the Show functions, while the mode, trigger and flash handlers go
 * the other way: they collect the controls, compose a ControlWord and write it. Group indices and
 * the shutter text are variables behind the widgets, so code that sets them needs UpdateControls
 * before the change is seen.
 */
#include "dialogs/standard_command_dlg.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "camera/c1394_dcam.h"
#include "dialogs/value_text.h"
#include "protocol/vendor_registers.h"

namespace lumoxa {

using iidc::ControlWord;

namespace {

constexpr int kWidthUnits = 374;
constexpr int kHeightUnits = 533;

constexpr RegisterRef kBrightness = Feature(iidc::kBrightness, "BRIGHTNESS");
constexpr RegisterRef kSharpness = Feature(iidc::kSharpness, "SHARPNESS");
constexpr RegisterRef kWhiteBalance = Feature(iidc::kWhiteBalance, "WHITE_BALANCE");
constexpr RegisterRef kGain = Feature(iidc::kGain, "GAIN");
constexpr RegisterRef kShutter = Feature(iidc::kShutter, "SHUTTER");
constexpr RegisterRef kAutoExposure = Feature(iidc::kAutoExposure, "AUTO_EXPOSURE");
constexpr RegisterRef kSaturation = Feature(iidc::kSaturation, "SATURATION");
constexpr RegisterRef kGamma = Feature(iidc::kGamma, "GAMMA");
constexpr RegisterRef kTrigger = Feature(iidc::kTriggerMode, "TRIGGER_MODE");
// The two vendor registers. Their handlers write through WriteVendor, those of the features above
// through WriteFeature.
constexpr RegisterRef kFlash = Vendor(vendor::kFlash, "FLASH");
constexpr RegisterRef kAutoShading = Vendor(vendor::kAutoShading, "AUTO_SHADING");

// Controls the handlers name.
constexpr int kWhiteRed = 1039, kWhiteRedLabel = 1064;
constexpr int kWhiteBlue = 1040, kWhiteBlueLabel = 1066;
constexpr int kGainSlider = 1041, kGainLabel = 1067;
constexpr int kShutterSlider = 1072, kShutterLabel = 1070;
constexpr int kFlashStart = 1096;
// Each group constant is the id of the group's first button, and that id stands for the whole
// group in Index, OnRadio and OnRadioWrite.
constexpr int kWhiteBalanceMode = 1052;  // AUTO, MANUAL
constexpr int kGainMode = 1058;          // AUTO, MANUAL
constexpr int kShutterMode = 1013;       // AUTO, MANUAL, OFF
constexpr int kTriggerMode = 1091;       // OFF, MODE0, MODE1
constexpr int kPolarity = 1068;          // LOW ACTIVE, HIGH ACTIVE
constexpr int kFlashWidth = 1098;        // NARROW, MIDDLE, WIDE
constexpr int kAutoShadingKind = 1081;   // OFF, COLOR, LUMINUNCE, FLAT
constexpr int kShutterTime = 1076;
constexpr int kAwb = 1048, kAdjust = 1055, kInitialize = 1075, kPreset = 1203;

// Radio indices.
constexpr int kAuto = 0;
// An index is a button's position in its kRadios row, so reordering a row changes what the
// handlers write. With nothing selected the index is -1.
constexpr int kManual = 1;
constexpr int kShutterOff = 2;
constexpr int kTriggerOff = 0;
constexpr int kTriggerMode0 = 1;
constexpr int kTriggerMode1 = 2;
constexpr int kHighActive = 1;
constexpr int kShadingOff = 0;

// The two white balance rows share one register, red in kValueByte and blue in kSecondValueByte,
// so each names the other as its partner. The rows marked kByDialog, shutter and flash start, are
// written by the callbacks the constructor registers with OnSliderWrite.
constexpr SliderRow kSliders[] = {
    // slider, label, register, field read, range, text, write, partner, template text
    {1037, 1060, kBrightness, iidc::kValueByte, kByteRange},
    {1038, 1062, kSharpness, iidc::kValueByte, kByteRange},
    {kWhiteRed, kWhiteRedLabel, kWhiteBalance, iidc::kValueByte, kByteRange, ValueText::kDecimal,
     SliderWrite::kPair, kWhiteBlue},
    {kWhiteBlue, kWhiteBlueLabel, kWhiteBalance, iidc::kSecondValueByte, kByteRange,
     ValueText::kDecimal, SliderWrite::kPair, kWhiteRed},
    {kGainSlider,
     kGainLabel,
     kGain,
     iidc::kGainValueField,
     {0, 192, 10, 12},
     ValueText::kDecimal,
     SliderWrite::kManual,
     0,
     "0"},
    {kShutterSlider,
     kShutterLabel,
     kShutter,
     iidc::kValueField,
     {1929, 2855, 40, 54},
     ValueText::kHex,
     SliderWrite::kByDialog},
    {1073, 1085, kAutoExposure, iidc::kValueByte, kByteRange},
    {1074, 1086, kSaturation, iidc::kValueByte, kByteRange},
    {kFlashStart,
     1095,
     kFlash,
     iidc::kValueField,
     {0, 3640, 100, 228},
     ValueText::kDecimal,
     SliderWrite::kByDialog},
};

// Rows marked kByDialog leave the field empty: the Show functions work out their index from the
// word, and the On handlers compose the word to write. Trigger mode and polarity are two groups on
// one register.
constexpr RadioRow kRadios[] = {
    {{{{kWhiteBalanceMode, "AUTO"}, {1053, "MANUAL"}}}, kWhiteBalance, {}, RadioRule::kByDialog},
    {{{{kGainMode, "AUTO"}, {1059, "MANUAL"}}}, kGain, {}, RadioRule::kByDialog},
    {{{{kShutterMode, "AUTO"}, {1014, "MANUAL"}, {1015, "OFF"}}},
     kShutter,
     {},
     RadioRule::kByDialog},
    {{{{1087, "OFF"}, {1088, "ON(1)"}, {1089, "ON(2)"}, {1090, "ON(3)"}}},
     kGamma,
     iidc::kGammaSelectorField,
     RadioRule::kOffOrSelector},
    {{{{kTriggerMode, "OFF"}, {1092, "MODE0"}, {1093, "MODE1"}}},
     kTrigger,
     {},
     RadioRule::kByDialog},
    {{{{kPolarity, "LOW ACTIVE"}, {1069, "HIGH ACTIVE"}}}, kTrigger, {}, RadioRule::kByDialog, 0},
    // The width's unused value 3 shows NARROW.
    {{{{kFlashWidth, "NARROW"}, {1099, "MIDDLE"}, {1100, "WIDE"}}},
     kFlash,
     vendor::kFlashWidth,
     RadioRule::kSelector},
    {{{{kAutoShadingKind, "OFF"}, {1082, "COLOR"}, {1083, "LUMINUNCE"}, {1084, "FLAT"}}},
     kAutoShading,
     vendor::kSelector,
     RadioRule::kOffOrSelector},
};

// The feature column, top to bottom.
constexpr LayoutRow kFeatureRows[] = {
    NewFrame(),
    Row("BRIGHTNESS", "", {1060, 1037}),
    NewFrame(),
    Row("SHARPNESS", "", {1062, 1038}),
    NewFrame(),
    Row("WHITE BALANCE", "MODE", {kWhiteBalanceMode, 1053, kAwb}),
    Row("", "R GAIN", {kWhiteRedLabel, kWhiteRed}),
    Row("", "B GAIN", {kWhiteBlueLabel, kWhiteBlue}),
    NewFrame(),
    Row("GAIN", "MODE", {kGainMode, 1059}),
    Row("", "MANUAL GAIN", {kGainLabel, kGainSlider}),
    NewFrame(),
    Row("SHUTTER", "MODE", {kShutterMode, 1014, 1015, kShutterTime}),
    Row("", "SHUTTER SPEED", {kShutterLabel, kShutterSlider}),
    NewFrame(),
    Row("AUTO EXPOSURE", "", {1085, 1073}),
    NewFrame(),
    Row("SATURATION", "", {1086, 1074}),
    NewFrame(),
    Row("GAMMA", "", {1087, 1088, 1089, 1090}),
    NewFrame(),
    Row("TRIGGER", "MODE", {kTriggerMode, 1092, 1093}),
    Row("", "POLARITY", {kPolarity, 1069}),
    NewFrame(),
    Row("FLASH", "WIDTH", {kFlashWidth, 1099, 1100}),
    Row("", "START", {1095, kFlashStart}),
    NewFrame(),
    Row("AUTO SHADING", "", {kAutoShadingKind, 1082, 1083, 1084, kAdjust}),
};

// MEMORY SAVE 1 to 4 and MEMORY LOAD 1 to 4 (PRESET loads channel 0).
constexpr int kSaveIds[] = {1198, 1199, 1200, 1201};
// Both arrays are indexed by channel - 1. The load ids skip 1203, which is kPreset.
constexpr int kLoadIds[] = {1202, 1204, 1205, 1206};

const QString kShutterTimeAuto = QStringLiteral("----");
const QString kShutterTimeOff = QStringLiteral("1/30.00sec");

}  // namespace

// The tables and callbacks come first because BuildLayout places controls by the ids registered
// here. Controls that are neither slider nor radio button go in through AddOdd with a function
// that creates them.
CStandardCommandDlg::CStandardCommandDlg()
    : ParameterDialog(QStringLiteral("IIDC Standard Command"), kWidthUnits, kHeightUnits) {
  m_table.AddSliders(kSliders);
  m_table.AddRadios(kRadios);
  m_table.AddOdd(
      kAwb, [this] { return m_awb = NewButton(kAwb, "AWB", [this] { OnAwb(); }); }, kWhiteBalance);
  m_table.AddOdd(
      kAdjust, [this] { return m_adjust = NewButton(kAdjust, "ADJUST", [this] { OnAdjust(); }); },
      kAutoShading);
  m_table.AddOdd(
      kShutterTime,
      [this] {
        m_shutterTime = NewValueLabel(kShutterTime, QStringLiteral("1/30.00 sec"));
        // Reserves room for the longest time, so the row does not shift as the text changes:
        // position 2855 gives 30 / 0.99^807, which prints as 1/99889.356sec.
        m_shutterTime->setMinimumWidth(
            QFontMetrics(font()).horizontalAdvance(QStringLiteral("1/99889.356sec  ")));
        m_data.BindText(m_shutterTime, &m_shutterTimeText);
        return m_shutterTime;
      },
      kShutter);
  m_table.OnRadio(kWhiteBalanceMode, [this] { OnWhiteBalanceMode(); });
  m_table.OnRadio(kGainMode, [this] { OnGainMode(); });
  m_table.OnRadio(kShutterMode, [this] { OnShutterMode(); });
  // Mode and polarity live in one register, so a click in either group rewrites the whole word
  // through OnTrigger. Flash width and flash start share OnFlash for the same reason.
  m_table.OnRadio(kTriggerMode, [this] { OnTrigger(); });
  m_table.OnRadio(kPolarity, [this] { OnTrigger(); });
  m_table.OnRadioWrite(kFlashWidth, [this] { OnFlash(); });
  // ADJUST needs a shading kind: index 1 to 3 enables it, OFF (0) and no selection (-1) disable
  // it.
  m_table.OnRadio(kAutoShadingKind,
                  [this] { m_adjust->setEnabled(m_table.Index(kAutoShadingKind) > kShadingOff); });
  m_table.OnSliderWrite(kShutterSlider, [this](int p) {
    m_shutterTimeText = ExposureTimeText(p);
    WriteFeature(iidc::kShutter, ControlWord::Manual(static_cast<uint32_t>(p)));
  });
  m_table.OnSliderWrite(kFlashStart, [this](int) { OnFlash(); });
  BuildLayout();
}

void CStandardCommandDlg::BuildLayout() {
  auto* columns = new QHBoxLayout(this);
  columns->addLayout(m_table.LayOut(kFeatureRows), 1);
  columns->addLayout(BuildCommandColumn(), 0);
}

QLayout* CStandardCommandDlg::BuildCommandColumn() {
  auto* column = new QVBoxLayout;
  column->addWidget(ReadButton());
  auto* save = new QGroupBox(QStringLiteral("MEMORY SAVE"), this);
  auto* saveRow = new QHBoxLayout(save);
  for (uint32_t channel = 1; channel <= 4; ++channel) {
    // channel is captured by value, since the loop variable is gone by the time the button is
    // clicked.
    saveRow->addWidget(NewButton(kSaveIds[channel - 1], QString::number(channel), [this, channel] {
      if (m_camera) {
        m_camera->SaveMemoryChannel(m_cameraIndex, channel);
      }
    }));
  }
  column->addWidget(save);
  auto* load = new QGroupBox(QStringLiteral("MEMORY LOAD"), this);
  auto* loadRows = new QVBoxLayout(load);
  auto* loadRow = new QHBoxLayout;
  for (uint32_t channel = 1; channel <= 4; ++channel) {
    loadRow->addWidget(NewButton(kLoadIds[channel - 1], QString::number(channel),
                                 [this, channel] { OnMemoryLoad(channel); }));
  }
  loadRows->addLayout(loadRow);
  m_preset = NewButton(kPreset, QStringLiteral("PRESET"), [this] { OnMemoryLoad(0); });
  loadRows->addWidget(m_preset);
  column->addWidget(load);
  auto* factory = new QGroupBox(QStringLiteral("FACTORY SETTING"), this);
  auto* factoryRow = new QVBoxLayout(factory);
  m_initialize = NewButton(kInitialize, QStringLiteral("INITIALIZE"), [this] { OnInitialize(); });
  factoryRow->addWidget(m_initialize);
  column->addWidget(factory);
  column->addStretch(1);
  column->addWidget(CloseButton());
  return column;
}

// Reads the registers one by one. When a read returns nothing, the matching Show function is
// skipped and the remaining registers are still read. The single UpdateControls at the end puts
// the indices and the shutter text on screen.
void CStandardCommandDlg::ReadParameters() {
  m_table.Read(kBrightness);
  m_table.Read(kSharpness);
  if (const auto w = m_table.Read(kWhiteBalance)) {
    ShowWhiteBalanceMode(*w);
  }
  if (const auto w = m_table.Read(kGain)) {
    ShowGainMode(*w);
  }
  if (const auto w = m_table.Read(kShutter)) {
    ShowShutterMode(*w);
  }
  m_table.Read(kAutoExposure);
  m_table.Read(kSaturation);
  m_table.Read(kGamma);
  if (const auto w = m_table.Read(kTrigger)) {
    ShowTrigger(*w);
  }
  m_table.Read(kFlash);
  if (const auto w = m_table.Read(kAutoShading)) {
    m_adjust->setEnabled(w->IsOn());
  }
  UpdateControls();
}

// Only the automatic bit is looked at, so a word that is off but not automatic shows MANUAL. The
// gain controls are enabled in that mode alone.
void CStandardCommandDlg::ShowWhiteBalanceMode(ControlWord word) {
  // The AWB button keeps its state: only the mode buttons change it.
  m_table.Index(kWhiteBalanceMode) = word.IsAutomatic() ? kAuto : kManual;
  Enable({m_table.Label(kWhiteRedLabel), m_table.Label(kWhiteBlueLabel), m_table.Slider(kWhiteRed),
          m_table.Slider(kWhiteBlue)},
         !word.IsAutomatic());
}

void CStandardCommandDlg::ShowGainMode(ControlWord word) {
  m_table.Index(kGainMode) = word.IsAutomatic() ? kAuto : kManual;
  Enable({m_table.Label(kGainLabel), m_table.Slider(kGainSlider)}, !word.IsAutomatic());
}

// Off is tested before the automatic bit, so a word that is off shows OFF whatever its automatic
// bit says. mode is a reference into the table, so assigning it selects the button at the next
// UpdateControls.
void CStandardCommandDlg::ShowShutterMode(ControlWord word) {
  int& mode = m_table.Index(kShutterMode);
  if (!word.IsOn()) {
    // Off disables the slider only; the label keeps its state.
    mode = kShutterOff;
    m_table.Slider(kShutterSlider)->setEnabled(false);
  } else {
    mode = word.IsAutomatic() ? kAuto : kManual;
    Enable({m_table.Label(kShutterLabel), m_table.Slider(kShutterSlider)}, mode == kManual);
  }
  ShowShutterTime(mode);
}

void CStandardCommandDlg::ShowTrigger(ControlWord word) {
  // The low bit of the mode field picks the button: 0 gives index 1 (MODE0), 1 gives index 2
  // (MODE1). The polarity below is taken even from a word that is off, matching OnTrigger, which
  // writes it with OFF too.
  m_table.Index(kTriggerMode) =
      word.IsOn() ? kTriggerMode0 + static_cast<int>(word.Field(iidc::kTriggerModeField) & 1)
                  : kTriggerOff;
  // TRIGGER_MODE's automatic bit is the polarity.
  m_table.Index(kPolarity) = word.IsAutomatic() ? kHighActive : 0;
}

// Sets the text variable only; UpdateControls has to follow to bring it to the label. In MANUAL
// the time comes from the slider's position, so 2047 gives 1/15.000sec.
void CStandardCommandDlg::ShowShutterTime(int mode) {
  if (mode == kAuto) {
    m_shutterTimeText = kShutterTimeAuto;
  } else if (mode == kManual) {
    m_shutterTimeText = ExposureTimeText(Position(m_table.Slider(kShutterSlider)));
  } else {
    m_shutterTimeText = kShutterTimeOff;
  }
}

void CStandardCommandDlg::EnableWhiteBalanceGains(bool enabled) {
  Enable({m_table.Label(kWhiteRedLabel), m_table.Label(kWhiteBlueLabel), m_table.Slider(kWhiteRed),
          m_table.Slider(kWhiteBlue)},
         enabled);
}

void CStandardCommandDlg::OnWhiteBalanceMode() {
  CollectControls();
  const bool manual = m_table.Index(kWhiteBalanceMode) != kAuto;
  // A failed read starts from on and manual with both gains 0.
  ControlWord w = ControlWord::Manual(0);
  // Reads the current word first, so that the write changes the mode and keeps the gains held by
  // the camera.
  ReadFeature(iidc::kWhiteBalance, &w);
  EnableWhiteBalanceGains(manual);
  m_awb->setEnabled(manual);
  WriteFeature(iidc::kWhiteBalance, w.WithAutomatic(!manual));
}

void CStandardCommandDlg::OnAwb() {
  WriteFeature(iidc::kWhiteBalance, ControlWord::OnePush());
  // The index is set in code, not by a click, so UpdateControls has to carry it to the buttons.
  m_table.Index(kWhiteBalanceMode) = kManual;
  UpdateControls();
  EnableWhiteBalanceGains(true);
}

// Manual writes the slider's position with the mode, so the gain sent is the one on screen;
// position 100 becomes Manual(100). White balance differs: it keeps the gains read from the
// camera.
void CStandardCommandDlg::OnGainMode() {
  CollectControls();
  const bool manual = m_table.Index(kGainMode) == kManual;
  WriteFeature(
      iidc::kGain,
      manual ? ControlWord::Manual(static_cast<uint32_t>(Position(m_table.Slider(kGainSlider))))
             : ControlWord::Automatic());
  Enable({m_table.Label(kGainLabel), m_table.Slider(kGainSlider)}, manual);
}

void CStandardCommandDlg::OnShutterMode() {
  CollectControls();
  const int mode = m_table.Index(kShutterMode);
  // Off is the starting value, so OFF and an empty selection both end up writing it.
  ControlWord w = ControlWord::Off();
  if (mode == kAuto) {
    w = ControlWord::Automatic();
  } else if (mode == kManual) {
    w = ControlWord::Manual(static_cast<uint32_t>(Position(m_table.Slider(kShutterSlider))));
  }
  Enable({m_table.Label(kShutterLabel), m_table.Slider(kShutterSlider)}, mode == kManual);
  ShowShutterTime(mode);
  // Needed for the text ShowShutterTime has just set.
  UpdateControls();
  WriteFeature(iidc::kShutter, w);
}

// Rebuilds the whole TRIGGER_MODE word from the two groups without reading the camera. MODE1 with
// HIGH ACTIVE, for example, is Manual(0) with mode field 1 and the automatic bit set; OFF with
// HIGH ACTIVE is Off with that bit set.
void CStandardCommandDlg::OnTrigger() {
  CollectControls();
  const int mode = m_table.Index(kTriggerMode);
  ControlWord w = ControlWord::Off();  // also with no mode selected
  if (mode == kTriggerMode0) {
    w = ControlWord::Manual(0);
  }
  if (mode == kTriggerMode1) {
    w = ControlWord::Manual(0).WithField(iidc::kTriggerModeField, 1);
  }
  // The polarity is the automatic bit, also with OFF.
  if (m_table.Index(kPolarity) == kHighActive) {
    w = w.WithAutomatic(true);
  }
  WriteFeature(iidc::kTriggerMode, w);
}

void CStandardCommandDlg::OnFlash() {
  // Picks up both controls, because the handler runs for either one and the word carries both:
  // start 100 with MIDDLE is Manual(100) with width field 1.
  CollectControls();
  // FLASH is always written on. With no width selected (a failed read) the
  // field says NARROW rather than letting -1 spill over the upper bits.
  const int width = m_table.Index(kFlashWidth);
  WriteVendor(vendor::kFlash,
              ControlWord::Manual(static_cast<uint32_t>(Position(m_table.Slider(kFlashStart))))
                  .WithField(vendor::kFlashWidth, width > 0 ? static_cast<uint32_t>(width) : 0));
}

void CStandardCommandDlg::OnAdjust() {
  CollectControls();
  // Only a selected kind can be adjusted; with none the kind field would be
  // garbage.
  const int kind = m_table.Index(kAutoShadingKind);
  if (kind <= kShadingOff) {
    return;
  }
  // The value written counts the kinds from 0 without OFF, so the index is shifted down: COLOR 1
  // becomes 0 and FLAT 3 becomes 2.
  WriteVendor(vendor::kAutoShading, ControlWord::OnePush(static_cast<uint32_t>(kind - 1)));
}

void CStandardCommandDlg::OnInitialize() {
  RunReload(m_initialize, QStringLiteral("Initializing camera..."), [this] {
    if (m_camera) {
      m_camera->WriteRegister(m_cameraIndex, iidc::kInitialize, iidc::kInitializeNow);
    }
  });
}

// Serves PRESET (channel 0) and the four load buttons; channel 3 gives the status "Loading memory
// channel 3...". RunReload gets m_preset whichever button was clicked.
void CStandardCommandDlg::OnMemoryLoad(uint32_t channel) {
  const QString status = channel == 0 ? QStringLiteral("Loading the camera's preset settings...")
                                      : QStringLiteral("Loading memory channel %1...").arg(channel);
  RunReload(m_preset, status, [this, channel] {
    if (m_camera) {
      m_camera->LoadMemoryChannel(m_cameraIndex, channel);
    }
  });
}

}  // namespace lumoxa
