/*
 * Turns the text of element properties into camera requests, and a feature request into the
 * control word to write. For a feature, ParseFeature checks the syntax and the 12-bit limit,
 * Refuse compares the request with what the camera offers, and Compose edits the current word.
 * Compose tests nothing itself, so Refuse has to come before it. ParseRegisters stands apart and
 * handles raw register writes. Both parsers fill their output only when the whole text is good.
 */
#include "gst/camera_setting_text.h"

#include "platform/number_text.h"
#include "protocol/iidc_registers.h"

namespace lumoxa::gstsrc {

namespace {

// Indexed by feature number, in step with kFeatureNames below; an entry moved in one table must
// move in the other.
constexpr const char* kPropertyNames[CameraSettingText::kFeatureCount] = {
    "brightness", "auto-exposure", "sharpness", "white-balance", "hue",           "saturation",
    "gamma",      "shutter",       "gain",      "iris",          "focus",         "temperature",
    "trigger",    "zoom",          "pan",       "tilt",          "optical-filter"};
constexpr const char* kFeatureNames[CameraSettingText::kFeatureCount] = {
    "brightness", "auto_exposure", "sharpness", "white_balance", "hue",           "saturation",
    "gamma",      "shutter",       "gain",      "iris",          "focus",         "temperature",
    "trigger",    "zoom",          "pan",       "tilt",          "optical_filter"};

// Both values of a control word are 12 bits wide.
constexpr uint32_t kValueMax = iidc::kControlValue;

bool InRange(int32_t feature) { return feature >= 0 && feature < CameraSettingText::kFeatureCount; }

// Strips spaces only, so tabs stay and later fail as part of a number or word. Text of nothing but
// spaces gives an empty string before substr could be called with npos.
std::string Trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) {
    return "";
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

}  // namespace

const char* CameraSettingText::PropertyName(int32_t feature) {
  return InRange(feature) ? kPropertyNames[feature] : nullptr;
}

// Returns "?" rather than null for an unknown feature, because callers here build a std::string
// from the result.
const char* CameraSettingText::FeatureName(int32_t feature) {
  return InRange(feature) ? kFeatureNames[feature] : "?";
}

// The four words must match exactly, in lower case; anything else is taken as a number or a pair.
// On failure *request keeps its old contents.
bool CameraSettingText::ParseFeature(int32_t feature, const std::string& text,
                                     FeatureRequest* request, std::string* why) {
  if (!InRange(feature)) {
    *why = "unknown feature";
    return false;
  }
  FeatureRequest r;
  r.feature = feature;
  const std::string value = Trim(text);
  if (value == "auto") {
    r.mode = FeatureMode::kAuto;
  } else if (value == "one-push") {
    r.mode = FeatureMode::kOnePush;
  } else if (value == "on") {
    r.mode = FeatureMode::kOn;
  } else if (value == "off") {
    r.mode = FeatureMode::kOff;
  } else {
    r.mode = FeatureMode::kValue;
    const size_t comma = value.find(',');
    bool ok = false;
    if (comma == std::string::npos) {
      ok = ParseNumber32(value, &r.value);
    } else {
      r.hasSecond = true;
      // The part before the comma is the second value and the part after it the main one:
      // "100,200" gives second 100 and value 200. The limit on second is tested here because the
      // check below covers only value.
      ok = ParseNumber32(Trim(value.substr(0, comma)), &r.second) &&
           ParseNumber32(Trim(value.substr(comma + 1)), &r.value) && r.second <= kValueMax;
    }
    if (!ok || r.value > kValueMax) {
      *why = std::string(FeatureName(feature)) + " takes a number 0 to 4095" +
             (feature == static_cast<int32_t>(iidc::kWhiteBalance) ? " (or U/B,V/R)" : "") +
             ", auto, one-push, on or off, not \"" + text + "\"";
      return false;
    }
  }
  *request = r;
  return true;
}

// Reads a comma-separated list with both numbers in hex: "10=ff" is offset 16, value 255. Empty
// items are skipped, so a trailing comma is accepted and empty text succeeds with an empty list.
// One bad item rejects the whole text and leaves *requests as it was.
bool CameraSettingText::ParseRegisters(const std::string& text,
                                       std::vector<RegisterRequest>* requests, std::string* why) {
  std::vector<RegisterRequest> parsed;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string item = Trim(text.substr(start, end - start));
    start = end + 1;
    if (item.empty()) {
      if (end == text.size()) {
        break;
      }
      continue;
    }
    const size_t equals = item.find('=');
    RegisterRequest r;
    // The offset must fall on a quadlet boundary: 8 passes, while 6 leaves a remainder of 2 and is
    // refused.
    if (equals == std::string::npos ||
        !ParseNumber32(Trim(item.substr(0, equals)), &r.offset, Digits::kHex) ||
        !ParseNumber32(Trim(item.substr(equals + 1)), &r.value, Digits::kHex) ||
        r.offset % 4 != 0) {
      *why = "\"" + item + "\" is not OFFSET=VALUE (hex, the offset a multiple of 4)";
      return false;
    }
    parsed.push_back(r);
  }
  *requests = std::move(parsed);
  return true;
}

// An empty result means the request is allowed; otherwise it is the message for the user. Presence
// is tested first, since the other fields describe a feature that exists.
std::string CameraSettingText::Refuse(const FeatureRequest& r, const FeatureOffer& f) {
  const std::string name = FeatureName(r.feature);
  if (!f.present) {
    return "the camera has no " + name;
  }
  switch (r.mode) {
    case FeatureMode::kAuto:
      return f.automatic ? "" : name + " has no automatic mode";
    case FeatureMode::kOnePush:
      return f.onePush ? "" : name + " has no one-push adjustment";
    case FeatureMode::kOn:
    case FeatureMode::kOff:
      return f.onOff ? "" : name + " cannot be switched on and off";
    case FeatureMode::kValue:
      if (!f.manual) {
        return name + " cannot be set by hand";
      }
      // This is the camera's own range, which can be narrower than the 0 to 4095 that ParseFeature
      // allows. Both values of a pair are held to the same limits.
      if (r.value < f.minimum || r.value > f.maximum ||
          (r.hasSecond && (r.second < f.minimum || r.second > f.maximum))) {
        return name + " takes values " + std::to_string(f.minimum) + " to " +
               std::to_string(f.maximum);
      }
      return "";
  }
  return "";
}

// Starts from the word passed in, so settings that the request does not touch carry over; pass the
// feature's current word, not a blank one.
iidc::ControlWord CameraSettingText::Compose(const FeatureRequest& r, const FeatureOffer& f,
                                             iidc::ControlWord word) {
  // A feature that can be switched is switched on by every setting but off.
  const bool on = f.onOff || word.IsOn();
  // Automatic and one-push exclude each other, so setting either clears the other and a plain
  // value clears both. On and off leave both as they were. For a feature without a switch, the
  // other modes keep the on state the word already had.
  switch (r.mode) {
    case FeatureMode::kAuto:
      return word.WithOnePush(false).WithAutomatic(true).WithOn(on);
    case FeatureMode::kOnePush:
      return word.WithAutomatic(false).WithOnePush(true).WithOn(on);
    case FeatureMode::kOn:
      return word.WithOn(true);
    case FeatureMode::kOff:
      return word.WithOn(false);
    case FeatureMode::kValue:
      word = word.WithAutomatic(false).WithOnePush(false).WithValue(r.value).WithOn(on);
      // Without a pair, the second value already in the word is kept.
      return r.hasSecond ? word.WithSecondValue(r.second) : word;
  }
  return word;
}

}  // namespace lumoxa::gstsrc
