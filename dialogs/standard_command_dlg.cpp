#include "dialogs/standard_command_dlg.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "camera/c1394_dcam.h"
#include "dialogs/framed_rows.h"
#include "dialogs/value_text.h"
#include "protocol/vendor_registers.h"

namespace lumoxa {

using iidc::ControlWord;

namespace {

constexpr int kWidthUnits = 374;
constexpr int kHeightUnits = 533;

// Radio indices.
constexpr int kAuto = 0;
constexpr int kManual = 1;
constexpr int kShutterOff = 2;
constexpr int kGammaOff = 0;
constexpr int kTriggerOff = 0;
constexpr int kTriggerMode1 = 2;
constexpr int kHighActive = 1;
constexpr int kShadingOff = 0;

constexpr int kFlashWidthUnused = 3;  // shown as NARROW

const QString kShutterTimeAuto = QStringLiteral("----");
const QString kShutterTimeOff = QStringLiteral("1/30.00sec");

ControlWord Manual(int position) { return ControlWord::Manual(static_cast<uint32_t>(position)); }

}  // namespace

CStandardCommandDlg::CStandardCommandDlg()
    : ParameterDialog(QStringLiteral("IIDC Standard Command"), kWidthUnits, kHeightUnits) {
  BuildLayout();
  m_data.BindText(m_brightnessLabel, &m_brightnessText);
  m_data.BindText(m_sharpnessLabel, &m_sharpnessText);
  m_data.BindRadioGroup(m_whiteBalanceGroup, &m_whiteBalanceMode);
  m_data.BindText(m_whiteRedLabel, &m_whiteRedText);
  m_data.BindText(m_whiteBlueLabel, &m_whiteBlueText);
  m_data.BindRadioGroup(m_gainGroup, &m_gainMode);
  m_data.BindText(m_gainLabel, &m_gainText);
  m_data.BindRadioGroup(m_shutterGroup, &m_shutterMode);
  m_data.BindText(m_shutterTimeLabel, &m_shutterTimeText);
  m_data.BindText(m_shutterLabel, &m_shutterText);
  m_data.BindText(m_autoExposureLabel, &m_autoExposureText);
  m_data.BindText(m_saturationLabel, &m_saturationText);
  m_data.BindRadioGroup(m_gammaGroup, &m_gamma);
  m_data.BindRadioGroup(m_triggerGroup, &m_triggerMode);
  m_data.BindRadioGroup(m_polarityGroup, &m_polarity);
  m_data.BindRadioGroup(m_flashGroup, &m_flashWidth);
  m_data.BindText(m_flashStartLabel, &m_flashStartText);
  m_data.BindRadioGroup(m_autoShadingGroup, &m_autoShading);
}

void CStandardCommandDlg::BuildLayout() {
  const QString initial = QStringLiteral("128");
  auto* left = new QVBoxLayout;
  left->setSpacing(3);

  m_brightnessLabel = NewValueLabel(1060, initial);
  m_brightness = NewSlider(1037, 0, 255, 10, 16);
  FramedRows brightness(this);
  brightness.AddRow(QStringLiteral("BRIGHTNESS"), {}, {m_brightnessLabel, m_brightness});
  left->addWidget(brightness.Widget());

  m_sharpnessLabel = NewValueLabel(1062, initial);
  m_sharpness = NewSlider(1038, 0, 255, 10, 16);
  FramedRows sharpness(this);
  sharpness.AddRow(QStringLiteral("SHARPNESS"), {}, {m_sharpnessLabel, m_sharpness});
  left->addWidget(sharpness.Widget());

  QRadioButton* wbAuto = NewRadio(1052, QStringLiteral("AUTO"));
  QRadioButton* wbManual = NewRadio(1053, QStringLiteral("MANUAL"));
  m_whiteBalanceGroup = NewRadioGroup({wbAuto, wbManual}, [this] { OnWhiteBalanceMode(); });
  m_awb = NewButton(1048, QStringLiteral("AWB"), [this] { OnAwb(); });
  m_whiteRedLabel = NewValueLabel(1064, initial);
  m_whiteRed = NewSlider(1039, 0, 255, 10, 16);
  m_whiteBlueLabel = NewValueLabel(1066, initial);
  m_whiteBlue = NewSlider(1040, 0, 255, 10, 16);
  FramedRows white(this);
  white.AddRow(QStringLiteral("WHITE BALANCE"), QStringLiteral("MODE"), {wbAuto, wbManual, m_awb});
  white.AddRow({}, QStringLiteral("R GAIN"), {m_whiteRedLabel, m_whiteRed});
  white.AddRow({}, QStringLiteral("B GAIN"), {m_whiteBlueLabel, m_whiteBlue});
  left->addWidget(white.Widget());

  QRadioButton* gainAuto = NewRadio(1058, QStringLiteral("AUTO"));
  QRadioButton* gainManual = NewRadio(1059, QStringLiteral("MANUAL"));
  m_gainGroup = NewRadioGroup({gainAuto, gainManual}, [this] { OnGainMode(); });
  m_gainLabel = NewValueLabel(1067, QStringLiteral("0"));
  m_gain = NewSlider(1041, 0, 192, 10, 12);
  FramedRows gain(this);
  gain.AddRow(QStringLiteral("GAIN"), QStringLiteral("MODE"), {gainAuto, gainManual});
  gain.AddRow({}, QStringLiteral("MANUAL GAIN"), {m_gainLabel, m_gain});
  left->addWidget(gain.Widget());

  QRadioButton* shutterAuto = NewRadio(1013, QStringLiteral("AUTO"));
  QRadioButton* shutterManual = NewRadio(1014, QStringLiteral("MANUAL"));
  QRadioButton* shutterOff = NewRadio(1015, QStringLiteral("OFF"));
  m_shutterGroup =
      NewRadioGroup({shutterAuto, shutterManual, shutterOff}, [this] { OnShutterMode(); });
  m_shutterTimeLabel = NewValueLabel(1076, QStringLiteral("1/30.00 sec"));
  m_shutterTimeLabel->setMinimumWidth(
      QFontMetrics(font()).horizontalAdvance(QStringLiteral("1/99889.356sec  ")));
  m_shutterLabel = NewValueLabel(1070, initial);
  m_shutter = NewSlider(1072, 1929, 2855, 40, 54);
  FramedRows shutter(this);
  shutter.AddRow(QStringLiteral("SHUTTER"), QStringLiteral("MODE"),
                 {shutterAuto, shutterManual, shutterOff, m_shutterTimeLabel});
  shutter.AddRow({}, QStringLiteral("SHUTTER SPEED"), {m_shutterLabel, m_shutter});
  left->addWidget(shutter.Widget());

  m_autoExposureLabel = NewValueLabel(1085, initial);
  m_autoExposure = NewSlider(1073, 0, 255, 10, 16);
  FramedRows autoExposure(this);
  autoExposure.AddRow(QStringLiteral("AUTO EXPOSURE"), {}, {m_autoExposureLabel, m_autoExposure});
  left->addWidget(autoExposure.Widget());

  m_saturationLabel = NewValueLabel(1086, initial);
  m_saturation = NewSlider(1074, 0, 255, 10, 16);
  FramedRows saturation(this);
  saturation.AddRow(QStringLiteral("SATURATION"), {}, {m_saturationLabel, m_saturation});
  left->addWidget(saturation.Widget());

  QRadioButton* gammaOff = NewRadio(1087, QStringLiteral("OFF"));
  QRadioButton* gamma1 = NewRadio(1088, QStringLiteral("ON(1)"));
  QRadioButton* gamma2 = NewRadio(1089, QStringLiteral("ON(2)"));
  QRadioButton* gamma3 = NewRadio(1090, QStringLiteral("ON(3)"));
  m_gammaGroup = NewRadioGroup({gammaOff, gamma1, gamma2, gamma3}, [this] { OnGamma(); });
  FramedRows gamma(this);
  gamma.AddRow(QStringLiteral("GAMMA"), {}, {gammaOff, gamma1, gamma2, gamma3});
  left->addWidget(gamma.Widget());

  QRadioButton* triggerOff = NewRadio(1091, QStringLiteral("OFF"));
  QRadioButton* triggerMode0 = NewRadio(1092, QStringLiteral("MODE0"));
  QRadioButton* triggerMode1 = NewRadio(1093, QStringLiteral("MODE1"));
  m_triggerGroup = NewRadioGroup({triggerOff, triggerMode0, triggerMode1}, [this] { OnTrigger(); });
  QRadioButton* lowActive = NewRadio(1068, QStringLiteral("LOW ACTIVE"));
  QRadioButton* highActive = NewRadio(1069, QStringLiteral("HIGH ACTIVE"));
  m_polarityGroup = NewRadioGroup({lowActive, highActive}, [this] { OnTrigger(); });
  FramedRows trigger(this);
  trigger.AddRow(QStringLiteral("TRIGGER"), QStringLiteral("MODE"),
                 {triggerOff, triggerMode0, triggerMode1});
  trigger.AddRow({}, QStringLiteral("POLARITY"), {lowActive, highActive});
  left->addWidget(trigger.Widget());

  QRadioButton* narrow = NewRadio(1098, QStringLiteral("NARROW"));
  QRadioButton* middle = NewRadio(1099, QStringLiteral("MIDDLE"));
  QRadioButton* wide = NewRadio(1100, QStringLiteral("WIDE"));
  m_flashGroup = NewRadioGroup({narrow, middle, wide}, [this] { OnFlash(); });
  m_flashStartLabel = NewValueLabel(1095, initial);
  m_flashStart = NewSlider(1096, 0, 3640, 100, 228);
  FramedRows flash(this);
  flash.AddRow(QStringLiteral("FLASH"), QStringLiteral("WIDTH"), {narrow, middle, wide});
  flash.AddRow({}, QStringLiteral("START"), {m_flashStartLabel, m_flashStart});
  left->addWidget(flash.Widget());

  QRadioButton* shadingOff = NewRadio(1081, QStringLiteral("OFF"));
  QRadioButton* shadingColor = NewRadio(1082, QStringLiteral("COLOR"));
  QRadioButton* shadingLuminance = NewRadio(1083, QStringLiteral("LUMINUNCE"));
  QRadioButton* shadingFlat = NewRadio(1084, QStringLiteral("FLAT"));
  m_autoShadingGroup = NewRadioGroup({shadingOff, shadingColor, shadingLuminance, shadingFlat},
                                     [this] { OnAutoShading(); });
  m_adjust = NewButton(1055, QStringLiteral("ADJUST"), [this] { OnAdjust(); });
  FramedRows shading(this);
  shading.AddRow(QStringLiteral("AUTO SHADING"), {},
                 {shadingOff, shadingColor, shadingLuminance, shadingFlat, m_adjust});
  left->addWidget(shading.Widget());

  // Right column: Read, the memory channels, the factory setting, Close.
  auto* right = new QVBoxLayout;
  right->addWidget(ReadButton());
  auto* save = new QGroupBox(QStringLiteral("MEMORY SAVE"), this);
  auto* saveRow = new QHBoxLayout(save);
  for (uint32_t channel = 1; channel <= 4; ++channel) {
    saveRow->addWidget(
        NewButton(1197 + static_cast<int>(channel), QString::number(channel), [this, channel] {
          if (m_camera) m_camera->SaveMemoryChannel(m_cameraIndex, channel);
        }));
  }
  right->addWidget(save);
  auto* load = new QGroupBox(QStringLiteral("MEMORY LOAD"), this);
  auto* loadRows = new QVBoxLayout(load);
  auto* loadRow = new QHBoxLayout;
  constexpr int kLoadIds[] = {1202, 1204, 1205, 1206};
  for (uint32_t channel = 1; channel <= 4; ++channel) {
    loadRow->addWidget(NewButton(kLoadIds[channel - 1], QString::number(channel),
                                 [this, channel] { OnMemoryLoad(channel); }));
  }
  loadRows->addLayout(loadRow);
  m_preset = NewButton(1203, QStringLiteral("PRESET"), [this] { OnMemoryLoad(0); });
  loadRows->addWidget(m_preset);
  right->addWidget(load);
  auto* factory = new QGroupBox(QStringLiteral("FACTORY SETTING"), this);
  auto* factoryRow = new QVBoxLayout(factory);
  m_initialize = NewButton(1075, QStringLiteral("INITIALIZE"), [this] { OnInitialize(); });
  factoryRow->addWidget(m_initialize);
  right->addWidget(factory);
  right->addStretch(1);
  right->addWidget(CloseButton());

  auto* columns = new QHBoxLayout(this);
  columns->addLayout(left, 1);
  columns->addLayout(right, 0);
}

void CStandardCommandDlg::ReadParameters() {
  ControlWord w;
  if (ReadFeature(iidc::kBrightness, &w)) {
    m_brightnessText = DecimalText(w.Field(iidc::kValueByte));
    m_brightness->setValue(static_cast<int>(w.Field(iidc::kValueByte)));
  }
  if (ReadFeature(iidc::kSharpness, &w)) {
    m_sharpnessText = DecimalText(w.Field(iidc::kValueByte));
    m_sharpness->setValue(static_cast<int>(w.Field(iidc::kValueByte)));
  }
  if (ReadFeature(iidc::kWhiteBalance, &w)) {
    const uint32_t red = w.Field(iidc::kValueByte);
    const uint32_t blue = w.Field(iidc::kSecondValueByte);
    m_whiteRedText = DecimalText(red);
    m_whiteRed->setValue(static_cast<int>(red));
    m_whiteBlueText = DecimalText(blue);
    m_whiteBlue->setValue(static_cast<int>(blue));
    m_whiteBalanceMode = w.IsAutomatic() ? kAuto : kManual;
    Enable({m_whiteRedLabel, m_whiteBlueLabel, m_whiteRed, m_whiteBlue},
           m_whiteBalanceMode == kManual);
  }
  if (ReadFeature(iidc::kGain, &w)) {
    m_gainText = DecimalText(w.Field(iidc::kGainValueField));
    m_gain->setValue(static_cast<int>(w.Field(iidc::kGainValueField)));
    m_gainMode = w.IsAutomatic() ? kAuto : kManual;
    Enable({m_gainLabel, m_gain}, m_gainMode == kManual);
  }
  if (ReadFeature(iidc::kShutter, &w)) {
    m_shutterText = HexText(w.Value());
    m_shutter->setValue(static_cast<int>(w.Value()));
    if (!w.IsOn()) {
      m_shutterMode = kShutterOff;
      m_shutter->setEnabled(false);
    } else if (w.IsAutomatic()) {
      m_shutterMode = kAuto;
      Enable({m_shutterLabel, m_shutter}, false);
    } else {
      m_shutterMode = kManual;
      Enable({m_shutterLabel, m_shutter}, true);
    }
    ShowShutterTime(m_shutterMode);
  }
  if (ReadFeature(iidc::kAutoExposure, &w)) {
    m_autoExposureText = DecimalText(w.Field(iidc::kValueByte));
    m_autoExposure->setValue(static_cast<int>(w.Field(iidc::kValueByte)));
  }
  if (ReadFeature(iidc::kSaturation, &w)) {
    m_saturationText = DecimalText(w.Field(iidc::kValueByte));
    m_saturation->setValue(static_cast<int>(w.Field(iidc::kValueByte)));
  }
  if (ReadFeature(iidc::kGamma, &w)) {
    m_gamma = w.IsOn() ? static_cast<int>(w.Field(iidc::kGammaSelectorField)) + 1 : kGammaOff;
  }
  if (ReadFeature(iidc::kTriggerMode, &w)) {
    m_triggerMode =
        !w.IsOn() ? kTriggerOff : 1 + static_cast<int>(w.Field(iidc::kTriggerModeField) & 1);
    m_polarity = w.IsAutomatic() ? kHighActive : 0;
  }
  if (ReadVendor(vendor::kFlash, &w)) {
    m_flashStartText = DecimalText(w.Value());
    m_flashStart->setValue(static_cast<int>(w.Value()));
    m_flashWidth = static_cast<int>(w.Field(vendor::kFlashWidth));
    if (m_flashWidth == kFlashWidthUnused) m_flashWidth = 0;
  }
  if (ReadVendor(vendor::kAutoShading, &w)) {
    m_autoShading = w.IsOn() ? static_cast<int>(w.Field(vendor::kSelector)) + 1 : kShadingOff;
    m_adjust->setEnabled(w.IsOn());
  }
  UpdateControls();
}

void CStandardCommandDlg::ShowShutterTime(int mode) {
  if (mode == kAuto) {
    m_shutterTimeText = kShutterTimeAuto;
  } else if (mode == kManual) {
    m_shutterTimeText = ExposureTimeText(Position(m_shutter));
  } else {
    m_shutterTimeText = kShutterTimeOff;
  }
}

void CStandardCommandDlg::OnHScroll(int code, QSlider* slider) {
  if (slider == m_flashStart) {
    m_flashStartText = DecimalText(Position(m_flashStart));
    UpdateControls();
    OnFlash();
    return;
  }
  WriteSlider(slider);
}

void CStandardCommandDlg::WriteSlider(QSlider* slider) {
  const int p = Position(slider);
  if (slider == m_brightness) {
    m_brightnessText = DecimalText(p);
    WriteFeature(iidc::kBrightness, Manual(p));
  } else if (slider == m_sharpness) {
    m_sharpnessText = DecimalText(p);
    WriteFeature(iidc::kSharpness, Manual(p));
  } else if (slider == m_whiteRed || slider == m_whiteBlue) {
    (slider == m_whiteRed ? m_whiteRedText : m_whiteBlueText) = DecimalText(p);
    WriteFeature(iidc::kWhiteBalance,
                 ControlWord::Manual(static_cast<uint32_t>(Position(m_whiteBlue)),
                                     static_cast<uint32_t>(Position(m_whiteRed))));
  } else if (slider == m_gain) {
    m_gainText = DecimalText(p);
    WriteFeature(iidc::kGain, Manual(p));
  } else if (slider == m_shutter) {
    m_shutterText = HexText(static_cast<uint32_t>(p));
    m_shutterTimeText = ExposureTimeText(p);
    WriteFeature(iidc::kShutter, Manual(p));
  } else if (slider == m_autoExposure) {
    m_autoExposureText = DecimalText(p);
    WriteFeature(iidc::kAutoExposure, Manual(p));
  } else if (slider == m_saturation) {
    m_saturationText = DecimalText(p);
    WriteFeature(iidc::kSaturation, Manual(p));
  } else {
    return;
  }
  UpdateControls();
}

void CStandardCommandDlg::OnWhiteBalanceMode() {
  CollectControls();
  const bool manual = m_whiteBalanceMode != kAuto;
  // A failed read starts from on and manual with both gains 0.
  ControlWord w = ControlWord::Manual(0);
  ReadFeature(iidc::kWhiteBalance, &w);
  Enable({m_whiteRedLabel, m_whiteBlueLabel, m_whiteRed, m_whiteBlue, m_awb}, manual);
  WriteFeature(iidc::kWhiteBalance, w.WithAutomatic(!manual));
}

void CStandardCommandDlg::OnAwb() {
  WriteFeature(iidc::kWhiteBalance, ControlWord::OnePush());
  m_whiteBalanceMode = kManual;
  UpdateControls();
  Enable({m_whiteRedLabel, m_whiteBlueLabel, m_whiteRed, m_whiteBlue}, true);
}

void CStandardCommandDlg::OnGainMode() {
  CollectControls();
  const bool manual = m_gainMode == kManual;
  WriteFeature(iidc::kGain, manual ? Manual(Position(m_gain)) : ControlWord::Automatic());
  Enable({m_gainLabel, m_gain}, manual);
}

void CStandardCommandDlg::OnShutterMode() {
  CollectControls();
  ControlWord w = ControlWord::Off();
  if (m_shutterMode == kAuto) {
    w = ControlWord::Automatic();
  } else if (m_shutterMode == kManual) {
    w = Manual(Position(m_shutter));
  }
  Enable({m_shutterLabel, m_shutter}, m_shutterMode == kManual);
  ShowShutterTime(m_shutterMode);
  UpdateControls();
  WriteFeature(iidc::kShutter, w);
}

void CStandardCommandDlg::OnGamma() {
  CollectControls();
  WriteFeature(iidc::kGamma, m_gamma <= kGammaOff ? ControlWord::Off() : Manual(m_gamma - 1));
}

void CStandardCommandDlg::OnTrigger() {
  CollectControls();
  ControlWord w = ControlWord::Off();  // also with no mode selected
  if (m_triggerMode == 1) w = ControlWord::Manual(0);
  if (m_triggerMode == kTriggerMode1)
    w = ControlWord::Manual(0).WithField(iidc::kTriggerModeField, 1);
  // The polarity is the automatic bit of TRIGGER_MODE, also with OFF.
  if (m_polarity == kHighActive) w = w.WithAutomatic(true);
  WriteFeature(iidc::kTriggerMode, w);
}

void CStandardCommandDlg::OnFlash() {
  CollectControls();
  // With no width selected (a failed read) the field says NARROW rather than
  // letting -1 spill over the register's upper bits.
  const uint32_t width = m_flashWidth > 0 ? static_cast<uint32_t>(m_flashWidth) : 0;
  WriteVendor(vendor::kFlash, Manual(Position(m_flashStart)).WithField(vendor::kFlashWidth, width));
}

void CStandardCommandDlg::OnAutoShading() {
  CollectControls();
  const bool on = m_autoShading > kShadingOff;
  WriteVendor(vendor::kAutoShading, on ? Manual(m_autoShading - 1) : ControlWord::Off());
  m_adjust->setEnabled(on);
}

void CStandardCommandDlg::OnAdjust() {
  CollectControls();
  // Only a selected kind can be adjusted; with none the kind field would be
  // garbage.
  if (m_autoShading <= kShadingOff) return;
  WriteVendor(vendor::kAutoShading, ControlWord::OnePush(static_cast<uint32_t>(m_autoShading - 1)));
}

void CStandardCommandDlg::OnInitialize() {
  RunReload(m_initialize, [this] {
    if (m_camera) m_camera->WriteRegister(m_cameraIndex, iidc::kInitialize, iidc::kInitializeNow);
  });
}

void CStandardCommandDlg::OnMemoryLoad(uint32_t channel) {
  RunReload(m_preset, [this, channel] {
    if (m_camera) m_camera->LoadMemoryChannel(m_cameraIndex, channel);
  });
}

}  // namespace lumoxa
