/*
 * Prints what the cameras on the bus offer, as text lines whose keys number the cameras from 0.
 * The bus-wide lines come first; then each camera's inquiry data is read once into a CameraOffer,
 * and its modes, rates, codings and features are all listed from that one reading. A camera whose
 * inquiry fails is noted and passed over, and the exit code stays kExitOk.
 */
#include "tools/lumoxa-grab/camera_lister.h"

#include <string>

#include "camera/c1394_dcam.h"
#include "camera/camera_offer.h"
#include "driver/driver_install.h"
#include "protocol/iidc_modes.h"
#include "tools/lumoxa-grab/grab_options.h"

namespace lumoxa {

int CameraLister::List(C1394Dcam& camera, GrabReport& report) {
  std::ostream& out = report.Always();
  const uint32_t cameras = camera.GetCameraCount();
  out << "cameras: " << cameras << "\n";
  for (const std::string& node : InstalledDriverNodeReport()) {
    out << "node: " << node << "\n";
  }
  for (uint32_t c = 0; c < cameras; ++c) {
    const std::string key = "camera" + std::to_string(c) + ".";
    out << key << "device: " << camera.CameraDeviceIndex(c) << "\n";
    out << key << "command_base: " << GrabReport::Hex(camera.CameraCommandBase(c)) << "\n";
    const CameraOffer offer = CameraOfferReader::Read(camera, c);
    if (!offer.readable) {
      // The device and command_base lines are already out by now, so an unreadable camera can
      // still be told from the others.
      out << key << "inquiry: unreadable\n";
      continue;
    }
    report.PrintCameraMode(camera, c, key + "current_mode: ");
    out << key << "vendor_block: " << (offer.vendorBlock ? "yes" : "no") << "\n";
    for (int32_t code = 0; code < kFixedModeCount; ++code) {
      if (!offer.FixedModeOffered(code)) {
        continue;
      }
      out << key << "mode" << code << ": " << GrabOptionParser::FixedModeName(code) << " at";
      for (int32_t r = 0; r < kFrameRateCount; ++r) {
        if (offer.FixedRateOffered(code, r)) {
          out << " " << GrabOptionParser::RateName(r);
        }
      }
      out << " fps\n";
    }
    for (int32_t m = 0; m < 8; ++m) {
      const Format7Offer& f7 = offer.format7[static_cast<size_t>(m)];
      if (!f7.offered) {
        continue;
      }
      out << key << "format7_mode" << m << ": up to " << f7.maxWidth << "x" << f7.maxHeight
          << " in steps of " << f7.unitWidth << "x" << f7.unitHeight << ",";
      for (int32_t cc = 0; cc < 7; ++cc) {
        // Bit cc, counted from the least significant, stands for coding cc: a mask of 0x05 lists
        // codings 0 and 2.
        if ((f7.codings & (1u << cc)) != 0) {
          out << " " << GrabOptionParser::CodingName(cc);
        }
      }
      out << "\n";
    }
    std::string features;
    for (int32_t f = 0; f < CameraOffer::kFeatureCount; ++f) {
      if (!offer.features[static_cast<size_t>(f)].present) {
        continue;
      }
      // The space goes between names only; a camera without features still gets its line, with
      // nothing after the key.
      if (!features.empty()) {
        features += " ";
      }
      features += GrabOptionParser::FeatureName(f);
    }
    out << key << "features: " << features << "\n";
  }
  return kExitOk;
}

}  // namespace lumoxa
