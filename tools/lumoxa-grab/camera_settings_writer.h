#pragma once
// The camera settings lumoxa-grab writes before streaming (--register,
// --vendor, --feature) and the features it prints afterwards (--get). The
// feature words are composed and decoded by ControlWord and changed in place
// by FeatureControl, as the viewer's dialogs do.

#include <cstdint>
#include <string>

#include "camera/camera_offer.h"
#include "protocol/control_word.h"
#include "tools/lumoxa-grab/grab_options.h"
#include "tools/lumoxa-grab/grab_report.h"

namespace lumoxa {

class C1394Dcam;

class CameraSettingsWriter {
 public:
  CameraSettingsWriter(C1394Dcam& camera, uint32_t cameraIndex, GrabReport& report);

  // Writes every register and feature asked for, in that order; false (with
  // the failure told) at the first that fails or that the camera refuses.
  bool Write(const GrabOptions& options, const CameraOffer& offer);
  // Every feature the camera has, as its word and what the word says.
  void PrintFeatures(const CameraOffer& offer);

  // Why the camera cannot take the feature setting; "" when it can.
  static std::string Refusal(const FeatureWrite& write, const FeatureOffer& feature);
  // The feature's word with the setting applied, the rest kept.
  static iidc::ControlWord Apply(iidc::ControlWord word, const FeatureWrite& write, bool hasOnOff);

 private:
  bool WriteFeature(const FeatureWrite& write, const FeatureOffer& feature);

  C1394Dcam& m_camera;
  uint32_t m_cameraIndex = 0;
  GrabReport& m_report;
};

}  // namespace lumoxa
