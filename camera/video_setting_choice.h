#pragma once
// The picture choices of the video setting dialog: four sizes, three pixel
// formats and four rates, the combinations the camera supports, and the codes
// a connect needs. The dialog and the command-line tools share these rules so
// that both program exactly the same modes.

#include <cstdint>
#include <string>
#include <string_view>

namespace lumoxa {

// Radio indices of the dialog's three groups.
constexpr int32_t kSize320x240 = 0;
constexpr int32_t kSize640x480 = 1;
constexpr int32_t kSize800x600 = 2;
constexpr int32_t kSize1024x768 = 3;
constexpr int32_t kSizeChoiceCount = 4;

constexpr int32_t kColorChoiceYuv422 = 0;
constexpr int32_t kColorChoiceRgb = 1;
constexpr int32_t kColorChoiceRgb16 = 2;
constexpr int32_t kColorChoiceCount = 3;

constexpr int32_t kRate3_75 = 0;
constexpr int32_t kRate7_5 = 1;
constexpr int32_t kRate15 = 2;
constexpr int32_t kRate30 = 3;
constexpr int32_t kRateChoiceCount = 4;

// The selected radio of each group; the initial values are the dialog's
// (640 x 480, YUV4:2:2, 30fps).
struct VideoSettingChoices {
  int32_t size = kSize640x480;
  int32_t color = kColorChoiceYuv422;
  int32_t rate = kRate30;
};

// Which radios the dialog enables after its rules ran.
struct VideoSettingControls {
  bool rateEnabled[kRateChoiceCount] = {true, true, true, true};
  bool yuv422Enabled = true;
  bool rgbEnabled = true;
  bool rgb16Enabled = true;
};

struct VideoSettingResult {
  bool offered = false;  // false: the dialog never produces this combination
  std::string reason;    // why it was refused, or which rate was applied
  int32_t videoModeCode = -1;
  int32_t frameRateCode = -1;  // 1 = 3.75 ... 4 = 30 fps
  int32_t colorCode = -1;      // 2, 4 or 6
  int32_t width = 0;
  int32_t height = 0;
  bool rateForced = false;  // the mode runs at a fixed rate other than the one asked for
};

class VideoSettingChoice {
 public:
  // The dialog's enabling rules: moves a colour or rate choice that the size
  // does not allow to the one the dialog forces, and tells which radios stay
  // enabled.
  static VideoSettingControls ApplyEnablingRules(VideoSettingChoices& choices);

  // The codes of a choice. A combination that the dialog does not offer (or an
  // index outside a group) is refused with a reason; the RGB16 modes, whose
  // rate the dialog fixes, are answered with that rate and rateForced set.
  static VideoSettingResult Choose(const VideoSettingChoices& choices);

  // Command-line forms: "320x240" ("320 x 240"), "yuv422" / "rgb" / "rgb16"
  // ("YUV4:2:2" too), "3.75" / "7.5" / "15" / "30" (with or without "fps").
  static bool ParseSize(std::string_view text, int32_t* size);
  static bool ParseColor(std::string_view text, int32_t* color);
  static bool ParseRate(std::string_view text, int32_t* rate);
  static VideoSettingResult Choose(std::string_view size, std::string_view color,
                                   std::string_view rate);

  // The rate a choice that connects a Format_7 mode (RGB16, and every
  // colour at 320 x 240) runs at with the largest packet of the bus speed
  // (CameraConnection::SpeedCode), as the dialog shows it: "70.8fps" for
  // 320 x 240, "6.9fps" for 1024 x 768 at S400. "" for a fixed mode, whose
  // rate is the rate radio's.
  static std::string Format7RateText(const VideoSettingChoices& choices, uint32_t speedCode);

  static const char* SizeName(int32_t size);
  static const char* ColorName(int32_t color);
  static const char* RateName(int32_t rate);
};

}  // namespace lumoxa
