/*
 * Turns a size, colour and rate choice into the mode, rate and colour codes of a connect, using
 * one table row per size. ApplyEnablingRules moves a selection the way the dialog does, while
 * Choose changes nothing and refuses what the table does not offer. The text form of Choose parses
 * its three words and hands over to the index form; Format7RateText runs the rules first and then
 * Choose. The allowed rates are stated both in the rules and in the table's masks, so the two must
 * change together.
 */
#include "camera/video_setting_choice.h"

#include <cctype>

#include "camera/format7_rate.h"
#include "camera/video_mode_table.h"

namespace lumoxa {

namespace {

// The row is found by the size choice and its arrays are indexed by the colour choice. Since rates
// has no entry for RGB16, that colour must be handled before rates is read.
struct SizeRow {
  int32_t width;
  int32_t height;
  // VideoModeCode by colour choice: YUV4:2:2, RGB, RGB16 (Format_7).
  int32_t videoMode[kColorChoiceCount];
  // Rates offered by colour choice (bit = rate choice); RGB16 has its own fixed rate.
  uint32_t rates[2];
  int32_t rgb16Rate;
};

constexpr uint32_t kAllRates = 0xF;

// Rows stand in the order of the size constants. A mask of 0 means that the colour is not offered
// at that size, as for YUV4:2:2 and RGB at 320 x 240. The YUV4:2:2 mask at 1024 x 768 is 0xF
// without bit 3, so 0x7: 3.75, 7.5 and 15 fps.
constexpr SizeRow kSizes[kSizeChoiceCount] = {
    {320, 240, {24, 24, 24}, {0, 0}, kRate30},
    {640, 480, {3, 4, 25}, {kAllRates, kAllRates}, kRate15},
    {800, 600, {8, 9, 26}, {kAllRates, (1u << kRate7_5) | (1u << kRate15)}, kRate7_5},
    {1024,
     768,
     {11, 12, 27},
     {kAllRates & ~(1u << kRate30), (1u << kRate3_75) | (1u << kRate7_5)},
     kRate3_75},
};

constexpr int32_t kColorCodes[kColorChoiceCount] = {2, 4, 6};

// ParseSize matches against these names too, so a changed text also changes what the command line
// accepts.
constexpr const char* kSizeNames[kSizeChoiceCount] = {"320 x 240", "640 x 480", "800 x 600",
                                                      "1024 x 768"};
constexpr const char* kColorNames[kColorChoiceCount] = {"YUV4:2:2", "RGB", "RGB16"};
constexpr const char* kRateNames[kRateChoiceCount] = {"3.75fps", "7.5fps", "15fps", "30fps"};

bool InGroup(int32_t value, int32_t count) { return value >= 0 && value < count; }

// Drops spaces and lowers the case, so "320 x 240" and "320X240" both become "320x240". Other
// white space is kept. The cast to unsigned char is needed because tolower is undefined for
// negative char values other than EOF.
std::string Normalise(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == ' ') {
      continue;
    }
    out.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  return out;
}

// Lists the set bits from the lowest rate up: a mask of 0x6 gives "7.5fps, 15fps".
std::string RateList(uint32_t rates) {
  std::string out;
  for (int32_t r = 0; r < kRateChoiceCount; ++r) {
    if ((rates & (1u << r)) == 0) {
      continue;
    }
    if (!out.empty()) {
      out += ", ";
    }
    out += kRateNames[r];
  }
  return out;
}

}  // namespace

VideoSettingControls VideoSettingChoice::ApplyEnablingRules(VideoSettingChoices& choices) {
  VideoSettingControls controls;
  // With an index outside its group the choices stay as they are and the default controls, all
  // enabled, are returned.
  if (!InGroup(choices.size, kSizeChoiceCount) || !InGroup(choices.color, kColorChoiceCount) ||
      !InGroup(choices.rate, kRateChoiceCount)) {
    return controls;
  }
  auto disable = [&controls](int32_t rate) { controls.rateEnabled[rate] = false; };
  // This comes first because the branches below depend on the colour: at 320 x 240 they must
  // already see RGB16.
  if (choices.size == kSize320x240) {
    choices.color = kColorChoiceRgb16;
  }
  if (choices.color == kColorChoiceRgb16) {
    // The rate radios are disabled but the selected rate is left alone; Choose substitutes the
    // fixed rate itself.
    for (int32_t r = 0; r < kRateChoiceCount; ++r) {
      disable(r);
    }
  } else if (choices.size == kSize800x600 && choices.color == kColorChoiceRgb) {
    // The selection moves before its radio is disabled, so no disabled rate stays selected. Here
    // both 3.75 and 30 fps become 15 fps.
    if (choices.rate == kRate3_75 || choices.rate == kRate30) {
      choices.rate = kRate15;
    }
    disable(kRate3_75);
    disable(kRate30);
  } else if (choices.size == kSize1024x768 && choices.color == kColorChoiceRgb) {
    if (choices.rate == kRate15 || choices.rate == kRate30) {
      choices.rate = kRate7_5;
    }
    disable(kRate15);
    disable(kRate30);
  } else if (choices.size == kSize1024x768 && choices.color == kColorChoiceYuv422) {
    if (choices.rate == kRate30) {
      choices.rate = kRate15;
    }
    disable(kRate30);
  }
  controls.yuv422Enabled = controls.rgbEnabled = choices.size != kSize320x240;
  return controls;
}

VideoSettingResult VideoSettingChoice::Choose(const VideoSettingChoices& choices) {
  VideoSettingResult result;
  if (!InGroup(choices.size, kSizeChoiceCount)) {
    result.reason = "unknown image size";
    return result;
  }
  if (!InGroup(choices.color, kColorChoiceCount)) {
    result.reason = "unknown pixel format";
    return result;
  }
  if (!InGroup(choices.rate, kRateChoiceCount)) {
    result.reason = "unknown frame rate";
    return result;
  }
  const SizeRow& row = kSizes[choices.size];
  int32_t rate = choices.rate;
  if (choices.color == kColorChoiceRgb16) {
    // The reason is filled in although the choice is offered, to tell which rate applies. For 640
    // x 480 at 30 fps the rate becomes 15 fps and rateForced is true; asked for at 15 fps,
    // rateForced stays false.
    rate = row.rgb16Rate;
    result.rateForced = rate != choices.rate;
    result.reason = std::string(kSizeNames[choices.size]) + " RGB16 runs at " + kRateNames[rate];
  } else {
    const uint32_t rates = row.rates[choices.color];
    // Tested before the single rate, because the message below would otherwise end in an empty
    // list of rates.
    if (rates == 0) {
      result.reason = std::string(kSizeNames[choices.size]) + " is offered in RGB16 only";
      return result;
    }
    if ((rates & (1u << rate)) == 0) {
      result.reason = std::string(kSizeNames[choices.size]) + " " + kColorNames[choices.color] +
                      " is offered at " + RateList(rates) + " only";
      return result;
    }
  }
  result.offered = true;
  result.videoModeCode = row.videoMode[choices.color];
  // Frame rate code 0 is 1.875 fps, which is not among the choices, so the first choice, 3.75 fps,
  // is code 1.
  result.frameRateCode = rate + 1;
  result.colorCode = kColorCodes[choices.color];
  result.width = row.width;
  result.height = row.height;
  return result;
}

// Like the other two parsers, it writes the output only on a match; a refused text leaves the
// caller's value as it was.
bool VideoSettingChoice::ParseSize(std::string_view text, int32_t* size) {
  const std::string t = Normalise(text);
  for (int32_t s = 0; s < kSizeChoiceCount; ++s) {
    if (t == Normalise(kSizeNames[s])) {
      *size = s;
      return true;
    }
  }
  return false;
}

bool VideoSettingChoice::ParseColor(std::string_view text, int32_t* color) {
  const std::string t = Normalise(text);
  if (t == "yuv422" || t == "yuv4:2:2") {
    *color = kColorChoiceYuv422;
  } else if (t == "rgb") {
    *color = kColorChoiceRgb;
  } else if (t == "rgb16") {
    *color = kColorChoiceRgb16;
  } else {
    return false;
  }
  return true;
}

bool VideoSettingChoice::ParseRate(std::string_view text, int32_t* rate) {
  std::string t = Normalise(text);
  // The suffix goes only when something precedes it, so "7.5 fps" becomes "7.5" while a bare "fps"
  // stays and is refused. What remains is compared as text, not as a number: "15.0" does not match
  // "15".
  if (t.size() > 3 && t.compare(t.size() - 3, 3, "fps") == 0) {
    t.resize(t.size() - 3);
  }
  constexpr const char* kPlain[kRateChoiceCount] = {"3.75", "7.5", "15", "30"};
  for (int32_t r = 0; r < kRateChoiceCount; ++r) {
    if (t == kPlain[r]) {
      *rate = r;
      return true;
    }
  }
  return false;
}

// Parsing stops at the first text that fails, so the reason names that one even when later ones
// are wrong too.
VideoSettingResult VideoSettingChoice::Choose(std::string_view size, std::string_view color,
                                              std::string_view rate) {
  VideoSettingChoices choices;
  VideoSettingResult refused;
  if (!ParseSize(size, &choices.size)) {
    refused.reason = "image size must be 320x240, 640x480, 800x600 or 1024x768";
  } else if (!ParseColor(color, &choices.color)) {
    refused.reason = "pixel format must be yuv422, rgb or rgb16";
  } else if (!ParseRate(rate, &choices.rate)) {
    refused.reason = "frame rate must be 3.75, 7.5, 15 or 30";
  } else {
    return Choose(choices);
  }
  return refused;
}

std::string VideoSettingChoice::Format7RateText(const VideoSettingChoices& choices,
                                                uint32_t speedCode) {
  // As the dialog shows it: after its rules moved the colour (320 x 240 is
  // always RGB16).
  VideoSettingChoices shown = choices;
  // The rules work on the copy, so the caller's selection does not move.
  ApplyEnablingRules(shown);
  const VideoSettingResult result = Choose(shown);
  // Once the rules have run, only an index outside its group is still refused.
  if (!result.offered || !VideoModeTable::IsFormat7Mode(result.videoModeCode)) {
    return "";
  }
  return Format7Rate::Text(Format7Rate::Expected(result.colorCode,
                                                 static_cast<uint32_t>(result.width),
                                                 static_cast<uint32_t>(result.height), speedCode));
}

const char* VideoSettingChoice::SizeName(int32_t size) {
  // An unknown index gives an empty string rather than null, so the result can go straight into a
  // std::string.
  return InGroup(size, kSizeChoiceCount) ? kSizeNames[size] : "";
}

const char* VideoSettingChoice::ColorName(int32_t color) {
  return InGroup(color, kColorChoiceCount) ? kColorNames[color] : "";
}

const char* VideoSettingChoice::RateName(int32_t rate) {
  return InGroup(rate, kRateChoiceCount) ? kRateNames[rate] : "";
}

}  // namespace lumoxa
