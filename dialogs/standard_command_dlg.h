#pragma once
// CStandardCommandDlg: the Parameters1 dialog, "IIDC Standard Command". The
// camera's standard features (brightness, sharpness, white balance with
// one-push, gain, shutter with its exposure time, auto exposure, saturation,
// gamma, trigger), the vendor FLASH and AUTO_SHADING registers, and the
// camera-wide INITIALIZE, memory save (channels 1 to 4) and memory load
// (channels 1 to 4, PRESET = channel 0).

#include <QString>

#include "dialogs/parameter_dialog.h"

class QButtonGroup;
class QLabel;
class QPushButton;
class QSlider;

namespace lumoxa {

class CStandardCommandDlg : public ParameterDialog {
  Q_OBJECT

 public:
  CStandardCommandDlg();

  void ReadParameters() override;

 protected:
  void OnHScroll(int code, QSlider* slider) override;

 private:
  void BuildLayout();
  void WriteSlider(QSlider* slider);
  void ShowShutterTime(int mode);
  void OnWhiteBalanceMode();
  void OnAwb();
  void OnGainMode();
  void OnShutterMode();
  void OnGamma();
  void OnTrigger();
  void OnFlash();
  void OnAutoShading();
  void OnAdjust();
  void OnInitialize();
  void OnMemoryLoad(uint32_t channel);

  // Sliders and their value labels.
  QSlider* m_brightness;
  QSlider* m_sharpness;
  QSlider* m_whiteRed;
  QSlider* m_whiteBlue;
  QSlider* m_gain;
  QSlider* m_shutter;
  QSlider* m_autoExposure;
  QSlider* m_saturation;
  QSlider* m_flashStart;
  QLabel* m_brightnessLabel;
  QLabel* m_sharpnessLabel;
  QLabel* m_whiteRedLabel;
  QLabel* m_whiteBlueLabel;
  QLabel* m_gainLabel;
  QLabel* m_shutterLabel;
  QLabel* m_shutterTimeLabel;
  QLabel* m_autoExposureLabel;
  QLabel* m_saturationLabel;
  QLabel* m_flashStartLabel;
  QPushButton* m_preset;
  QPushButton* m_adjust;
  QPushButton* m_initialize;
  QPushButton* m_awb;

  // Radio indices (-1 = no button); the labels' strings.
  int m_whiteBalanceMode = -1;  // 0 AUTO, 1 MANUAL
  int m_gainMode = -1;          // 0 AUTO, 1 MANUAL
  int m_shutterMode = -1;       // 0 AUTO, 1 MANUAL, 2 OFF
  int m_gamma = -1;             // 0 OFF, 1..3 ON(1)..ON(3)
  int m_triggerMode = -1;       // 0 OFF, 1 MODE0, 2 MODE1
  int m_polarity = 0;           // 0 LOW ACTIVE, 1 HIGH ACTIVE
  int m_flashWidth = -1;        // 0 NARROW, 1 MIDDLE, 2 WIDE
  int m_autoShading = -1;       // 0 OFF, 1 COLOR, 2 LUMINUNCE, 3 FLAT
  QString m_brightnessText;
  QString m_sharpnessText;
  QString m_whiteRedText;
  QString m_whiteBlueText;
  QString m_gainText;
  QString m_shutterText;
  QString m_shutterTimeText;
  QString m_autoExposureText;
  QString m_saturationText;
  QString m_flashStartText;

  QButtonGroup* m_whiteBalanceGroup;
  QButtonGroup* m_gainGroup;
  QButtonGroup* m_shutterGroup;
  QButtonGroup* m_gammaGroup;
  QButtonGroup* m_triggerGroup;
  QButtonGroup* m_polarityGroup;
  QButtonGroup* m_flashGroup;
  QButtonGroup* m_autoShadingGroup;
};

}  // namespace lumoxa
