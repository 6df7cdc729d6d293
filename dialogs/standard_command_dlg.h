#pragma once
// CStandardCommandDlg: the Parameters1 dialog, "IIDC Standard Command". The
// camera's standard features (brightness, sharpness, white balance with
// one-push, gain, shutter with its exposure time, auto exposure, saturation,
// gamma, trigger), the vendor FLASH and AUTO_SHADING registers, and the
// camera-wide INITIALIZE, memory save (channels 1 to 4) and memory load
// (channels 1 to 4, PRESET = channel 0).
//
// The sliders and radio groups are rows of the tables in the source; the
// mode groups that enable their sliders, the trigger and flash words, the
// shutter's time text and the camera-wide commands are written here.

#include <QString>

#include "dialogs/parameter_dialog.h"

class QLabel;
class QLayout;
class QPushButton;

namespace lumoxa {

class CStandardCommandDlg : public ParameterDialog {
  Q_OBJECT

 public:
  CStandardCommandDlg();

  void ReadParameters() override;

 private:
  void BuildLayout();
  QLayout* BuildCommandColumn();
  void ShowWhiteBalanceMode(iidc::ControlWord word);
  void ShowGainMode(iidc::ControlWord word);
  void ShowShutterMode(iidc::ControlWord word);
  void ShowTrigger(iidc::ControlWord word);
  void ShowShutterTime(int mode);
  void EnableWhiteBalanceGains(bool enabled);
  void OnWhiteBalanceMode();
  void OnAwb();
  void OnGainMode();
  void OnShutterMode();
  void OnTrigger();
  void OnFlash();
  void OnAdjust();
  void OnInitialize();
  void OnMemoryLoad(uint32_t channel);

  QLabel* m_shutterTime = nullptr;  // the exposure time of the shutter value
  QString m_shutterTimeText;
  QPushButton* m_awb = nullptr;
  QPushButton* m_adjust = nullptr;
  QPushButton* m_preset = nullptr;
  QPushButton* m_initialize = nullptr;
};

}  // namespace lumoxa
