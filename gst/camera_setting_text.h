#pragma once
// The camera settings the element takes as property texts, in the words
// lumoxa-grab's --feature, --register and --vendor use: a feature's value
// ("128", "80,96" for white balance's U/B and V/R), "auto", "one-push",
// "on" or "off"; register writes as "OFFSET=VALUE" items in hex, separated
// by commas. Each text is judged once, when it is set, and turned into a
// control word against what the camera offers and what it holds now, so a
// camera answer never decides which bits beyond the control word's change.

#include <cstdint>
#include <string>
#include <vector>

#include "camera/camera_offer.h"
#include "protocol/control_word.h"

namespace lumoxa::gstsrc {

enum class FeatureMode { kValue, kAuto, kOnePush, kOn, kOff };

struct FeatureRequest {
  int32_t feature = -1;  // FeatureIndex 0..16
  FeatureMode mode = FeatureMode::kValue;
  uint32_t value = 0;      // bits 0-11 (white balance: V/R)
  uint32_t second = 0;     // bits 12-23 (white balance: U/B)
  bool hasSecond = false;  // "A,B" was given
};

struct RegisterRequest {
  uint32_t offset = 0;
  uint32_t value = 0;
};

class CameraSettingText {
 public:
  static constexpr int32_t kFeatureCount = CameraOffer::kFeatureCount;

  // The property name of a feature ("white-balance"); nullptr outside 0..16.
  static const char* PropertyName(int32_t feature);
  // The feature's name in messages, as lumoxa-grab writes it ("white_balance").
  static const char* FeatureName(int32_t feature);

  // A feature's setting; false with *why for a text that is none of the forms.
  static bool ParseFeature(int32_t feature, const std::string& text, FeatureRequest* request,
                           std::string* why);
  // "OFFSET=VALUE[,OFFSET=VALUE...]", both hex with or without 0x; an empty
  // text is no write. False with *why naming the bad item.
  static bool ParseRegisters(const std::string& text, std::vector<RegisterRequest>* requests,
                             std::string* why);

  // Why the camera cannot take the setting ("" when it can), as lumoxa-grab
  // refuses it.
  static std::string Refuse(const FeatureRequest& request, const FeatureOffer& offer);
  // The control word to write, from the camera's current one.
  static iidc::ControlWord Compose(const FeatureRequest& request, const FeatureOffer& offer,
                                   iidc::ControlWord current);
};

}  // namespace lumoxa::gstsrc
