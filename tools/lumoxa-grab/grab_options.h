#pragma once
// The command line of lumoxa-grab.

#include <cstdint>
#include <string>
#include <vector>

namespace lumoxa {

struct RegisterWrite {
  uint32_t offset = 0;
  uint32_t value = 0;
};

// How a --feature sets a feature's control register.
enum class FeatureSetting { kValue, kAuto, kOnePush, kOn, kOff };

struct FeatureWrite {
  int32_t feature = -1;  // FeatureIndex 0..16
  FeatureSetting setting = FeatureSetting::kValue;
  uint32_t value = 0;      // bits 0-11 (white balance: V/R)
  uint32_t second = 0;     // bits 12-23 (white balance: U/B)
  bool hasSecond = false;  // "A,B" was given
};

// Exit codes of the program, as --help and the README give them.
constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;  // SIGINT (128 + 2)
constexpr int kExitTerminated = 143;   // SIGTERM (128 + 15)

struct GrabOptions {
  // Picture, as the video setting dialog offers it.
  std::string size = "640x480";
  std::string color = "yuv422";
  std::string rate = "30";
  bool dialogChoiceGiven = false;  // --size, --color or the dialog's --rate was given
  // Any fixed mode of the camera's table: --mode with a FrameRateCode.
  int32_t fixedMode = -1;  // VideoModeCode 0..23
  int32_t fixedRate = -1;  // FrameRateCode 0..5
  std::string rateText;    // --rate as given, judged once the picture is known
  // Format_7: --format7 MODE with a coding, region and packet size.
  int32_t format7Mode = -1;    // 0..7
  int32_t format7Coding = -1;  // ColorCode 0..6; -1 = the first the mode offers
  bool roiGiven = false;
  uint32_t roi[4] = {0, 0, 0, 0};  // left, top, width, height
  uint32_t packetBytes = 0;        // 0 = the largest the camera allows

  // The viewer's five transfer settings, with its defaults.
  int busSpeed = 2;    // 0 = S100, 1 = S200, 2 = S400
  int bufferRate = 4;  // ring share of the free memory: (value + 1) x 10 percent
  int streamMode = 0;  // 1 = packet mode
  int syncSy = 1;      // 0 = no frame synchronisation
  int accessUnit = 0;  // 4 x 2^value bytes per asynchronous request

  uint32_t camera = 0;  // index in the camera table
  bool list = false;
  int frames = 30;
  uint32_t statsEveryMs = 0;  // 0 = statistics at the end only

  std::string bmpPath;
  std::string jpegPath;
  std::string pngPath;
  int quality = 100;
  bool progressive = false;
  bool greyscale = false;
  std::string sequencePattern;  // one file per received frame (or every Nth)
  int every = 1;
  std::string ringPattern;  // the whole ring after the grab

  std::vector<RegisterWrite> registerWrites;  // command registers, before streaming
  std::vector<RegisterWrite> vendorWrites;    // vendor registers, before streaming
  std::vector<FeatureWrite> featureWrites;    // features, before streaming
  bool get = false;                           // print registers and features after programming

  std::string driver;  // the driver backend's name; "" = the default
  std::string simOptions;
  bool simOptionsGiven = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
};

class GrabOptionParser {
 public:
  // Fills *options from argv; false with a message in *error for a bad option
  // or a combination that cannot work.
  static bool Parse(int argc, const char* const* argv, GrabOptions* options, std::string* error);
  static std::string Usage();
  static const char* Version();

  // The names --feature takes (lower case, FeatureIndex order).
  static const char* FeatureName(int32_t feature);
  // Names of the fixed modes ("640x480-yuv422") and colour codings ("rgb16").
  static std::string FixedModeName(int32_t videoMode);
  static const char* CodingName(int32_t colorCode);
  // FrameRateCode as the fps text ("1.875" ... "60").
  static const char* RateName(int32_t frameRateCode);
};

}  // namespace lumoxa
