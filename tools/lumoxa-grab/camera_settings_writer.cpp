/*
 * Applies the settings from the command line to one camera and prints its features as the camera
 * holds them. Write takes command registers first, then vendor registers, then features, and stops
 * at the first failure, with the earlier writes left in place. Each feature setting is checked
 * against the CameraOffer passed in, then made by changing the control word just read, so fields
 * the setting does not touch keep their contents. PrintFeatures uses the offer for what exists but
 * reads the control words anew.
 */
#include "tools/lumoxa-grab/camera_settings_writer.h"

#include "camera/c1394_dcam.h"
#include "camera/feature_control.h"
#include "protocol/iidc_registers.h"

namespace lumoxa {

using iidc::ControlWord;

CameraSettingsWriter::CameraSettingsWriter(C1394Dcam& camera, uint32_t cameraIndex,
                                           GrabReport& report)
    : m_camera(camera), m_cameraIndex(cameraIndex), m_report(report) {}

bool CameraSettingsWriter::Write(const GrabOptions& options, const CameraOffer& offer) {
  // The kinds are kept in separate lists, so a register write is done before a feature setting
  // even when it was given after it.
  for (const RegisterWrite& w : options.registerWrites) {
    if (!m_camera.WriteRegister(m_cameraIndex, w.offset, w.value)) {
      m_report.Fail() << "writing command register " << GrabReport::Hex(w.offset) << " failed\n";
      return false;
    }
    m_report.Out() << "register: " << GrabReport::Hex(w.offset) << " = " << GrabReport::Hex(w.value)
                   << "\n";
  }
  for (const RegisterWrite& w : options.vendorWrites) {
    // Tested inside the loop, so a camera without the block is refused only when a vendor write
    // was asked for.
    if (!offer.vendorBlock) {
      m_report.Fail() << "the camera has no vendor register block (--vendor "
                      << GrabReport::Hex(w.offset) << ")\n";
      return false;
    }
    if (!m_camera.WriteAdvancedRegister(m_cameraIndex, w.offset, w.value)) {
      m_report.Fail() << "writing vendor register " << GrabReport::Hex(w.offset) << " failed\n";
      return false;
    }
    m_report.Out() << "vendor register: " << GrabReport::Hex(w.offset) << " = "
                   << GrabReport::Hex(w.value) << "\n";
  }
  for (const FeatureWrite& w : options.featureWrites) {
    if (!WriteFeature(w, offer.features[static_cast<size_t>(w.feature)])) {
      return false;
    }
  }
  return true;
}

// Returns the reason a setting cannot be made, or an empty string when it can. It looks at the
// offer alone, so a refusal costs no bus access.
std::string CameraSettingsWriter::Refusal(const FeatureWrite& w, const FeatureOffer& f) {
  const std::string name = GrabOptionParser::FeatureName(w.feature);
  if (!f.present) {
    return "the camera has no " + name;
  }
  switch (w.setting) {
    case FeatureSetting::kAuto:
      return f.automatic ? "" : name + " has no automatic mode";
    case FeatureSetting::kOnePush:
      return f.onePush ? "" : name + " has no one-push adjustment";
    case FeatureSetting::kOn:
    case FeatureSetting::kOff:
      return f.onOff ? "" : name + " cannot be switched on and off";
    case FeatureSetting::kValue:
      if (!f.manual) {
        return name + " cannot be set by hand";
      }
      // Both ends of the range are allowed, and a second value is held to the same range: with 0
      // to 255, the pair 255 and 256 is refused.
      if (w.value < f.minimum || w.value > f.maximum ||
          (w.hasSecond && (w.second < f.minimum || w.second > f.maximum))) {
        return name + " takes values " + std::to_string(f.minimum) + " to " +
               std::to_string(f.maximum);
      }
      return "";
  }
  return "";
}

// Turns the word read from the camera into the one to write. A feature without a switch keeps its
// ON bit as it was read.
ControlWord CameraSettingsWriter::Apply(ControlWord word, const FeatureWrite& w, bool hasOnOff) {
  // A feature with an ON/OFF switch is switched on by any setting but OFF.
  const bool on = hasOnOff || word.IsOn();
  switch (w.setting) {
    case FeatureSetting::kAuto:
      // Automatic and one-push exclude each other here: setting either clears the other, and a
      // value set by hand clears both.
      return word.WithOnePush(false).WithAutomatic(true).WithOn(on);
    case FeatureSetting::kOnePush:
      return word.WithAutomatic(false).WithOnePush(true).WithOn(on);
    case FeatureSetting::kOn:
      // Switching changes the ON bit alone, so the value and the automatic mode stay as they were
      // read.
      return word.WithOn(true);
    case FeatureSetting::kOff:
      return word.WithOn(false);
    case FeatureSetting::kValue: {
      ControlWord manual =
          word.WithAutomatic(false).WithOnePush(false).WithValue(w.value).WithOn(on);
      // With a single number the second field keeps what was read: for white balance, V/R changes
      // and U/B stays.
      return w.hasSecond ? manual.WithSecondValue(w.second) : manual;
    }
  }
  return word;
}

bool CameraSettingsWriter::WriteFeature(const FeatureWrite& w, const FeatureOffer& f) {
  const char* name = GrabOptionParser::FeatureName(w.feature);
  const std::string refused = Refusal(w, f);
  if (!refused.empty()) {
    m_report.Fail() << "--feature: " << refused << "\n";
    return false;
  }
  ControlWord written;
  const FeatureControl control(&m_camera, m_cameraIndex);
  // Apply runs inside Modify, between its read and its write. The two failures are told apart
  // because after a failed read there is no word to change.
  switch (control.Modify(
      w.feature, [&](ControlWord word) { return Apply(word, w, f.onOff); }, std::nullopt,
      &written)) {
    case FeatureControl::ModifyResult::kReadFailed:
      m_report.Fail() << "reading " << name << " failed\n";
      return false;
    case FeatureControl::ModifyResult::kWriteFailed:
      m_report.Fail() << "writing " << name << " failed\n";
      return false;
    case FeatureControl::ModifyResult::kWritten:
      break;
  }
  // Shows the word that Modify handed back as written, not a fresh reading; a value the camera has
  // since adjusted shows up in PrintFeatures.
  m_report.Out() << "feature: " << name << " = " << GrabReport::Hex(written.Quadlet()) << "\n";
  return true;
}

void CameraSettingsWriter::PrintFeatures(const CameraOffer& offer) {
  const FeatureControl control(&m_camera, m_cameraIndex);
  for (int32_t feature = 0; feature < CameraOffer::kFeatureCount; ++feature) {
    if (!offer.features[static_cast<size_t>(feature)].present) {
      continue;
    }
    const char* name = GrabOptionParser::FeatureName(feature);
    ControlWord word;
    if (!control.Read(feature, &word)) {
      // One unreadable feature does not stop the listing, and no failure is returned to the
      // caller.
      m_report.Out() << "feature." << name << ": unreadable\n";
      continue;
    }
    std::ostream& out = m_report.Out();
    out << "feature." << name << ": " << GrabReport::Hex(word.Quadlet()) << " (";
    // One-push is tested first, so a word with both bits set prints as one-push. Either mode is
    // shown in place of the number.
    if (word.IsOnePush()) {
      out << "one-push";
    } else if (word.IsAutomatic()) {
      out << "auto";
    } else if (feature == iidc::kWhiteBalance) {
      out << word.SecondValue() << "," << word.Value();  // U/B, V/R
    } else {
      out << word.Value();
    }
    // The state is added for features that have a switch, whatever their mode: a value of 200
    // switched on ends as "(200, on)".
    if (offer.features[static_cast<size_t>(feature)].onOff) {
      out << (word.IsOn() ? ", on" : ", off");
    }
    out << ")\n";
  }
}

}  // namespace lumoxa
