/*
 * Checks how a choice of size, colour and frame rate becomes a video mode, either from dialog
 * radio indices or from command line words. The dialog path has two steps: ApplyEnablingRules
 * edits the choices in place and tells which controls stay enabled, then Choose turns the
 * corrected choices into codes. The command line path goes straight to Choose, which refuses a
 * fixed mode's unsuitable rate instead of moving it. Both paths answer with the same result type,
 * whose reason explains a refusal or a forced rate.
 */
#include "camera/video_setting_choice.h"

#include <gtest/gtest.h>

namespace lumoxa {
namespace {

// The first three fields are the radios as selected, before the rules; the other five are the
// result expected after them.
struct OkCase {
  int32_t size;
  int32_t color;
  int32_t rate;
  int32_t videoMode;
  int32_t colorCode;
  int32_t frameRate;
  int32_t width;
  int32_t height;
};

// The dialog's results after its rules ran on the selected radios.
TEST(VideoSettingChoice, DialogResultsFollowTheOkTable) {
  // Several rows select something the rules change. The first asks for 320 x 240 YUV 4:2:2 at 7.5
  // fps and ends as RGB16, mode 24, rate code 4. For RGB16 the size alone decides: modes 24 to 27
  // with rate codes 4, 3, 2 and 1, whatever rate radio was selected.
  const OkCase cases[] = {
      {kSize320x240, kColorChoiceYuv422, kRate7_5, 24, 6, 4, 320, 240},
      {kSize640x480, kColorChoiceYuv422, kRate30, 3, 2, 4, 640, 480},
      {kSize640x480, kColorChoiceRgb, kRate15, 4, 4, 3, 640, 480},
      {kSize640x480, kColorChoiceRgb16, kRate30, 25, 6, 3, 640, 480},
      {kSize800x600, kColorChoiceYuv422, kRate3_75, 8, 2, 1, 800, 600},
      {kSize800x600, kColorChoiceRgb, kRate30, 9, 4, 3, 800, 600},
      {kSize800x600, kColorChoiceRgb16, kRate3_75, 26, 6, 2, 800, 600},
      {kSize1024x768, kColorChoiceYuv422, kRate30, 11, 2, 3, 1024, 768},
      {kSize1024x768, kColorChoiceRgb, kRate30, 12, 4, 2, 1024, 768},
      {kSize1024x768, kColorChoiceRgb16, kRate30, 27, 6, 1, 1024, 768},
  };
  for (const OkCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.size << "/" << c.color << "/" << c.rate);
    VideoSettingChoices choices{c.size, c.color, c.rate};
    // Has to run before Choose, because it writes the corrected colour and rate back into the
    // choices.
    VideoSettingChoice::ApplyEnablingRules(choices);
    const VideoSettingResult r = VideoSettingChoice::Choose(choices);
    ASSERT_TRUE(r.offered) << r.reason;
    EXPECT_EQ(r.videoModeCode, c.videoMode);
    EXPECT_EQ(r.colorCode, c.colorCode);
    EXPECT_EQ(r.frameRateCode, c.frameRate);
    EXPECT_EQ(r.width, c.width);
    EXPECT_EQ(r.height, c.height);
  }
}

// The smallest size exists in RGB16 alone, so the colour is overwritten and not merely greyed. The
// rates are greyed too, since the size fixes the rate.
TEST(VideoSettingChoice, SmallSizeForcesRgb16AndGreysColoursAndRates) {
  VideoSettingChoices choices{kSize320x240, kColorChoiceYuv422, kRate30};
  const VideoSettingControls controls = VideoSettingChoice::ApplyEnablingRules(choices);
  EXPECT_EQ(choices.color, kColorChoiceRgb16);
  EXPECT_FALSE(controls.yuv422Enabled);
  EXPECT_FALSE(controls.rgbEnabled);
  EXPECT_TRUE(controls.rgb16Enabled);
  for (bool enabled : controls.rateEnabled) EXPECT_FALSE(enabled);
}

TEST(VideoSettingChoice, InitialChoicesEnableEveryControl) {
  VideoSettingChoices choices;
  const VideoSettingControls controls = VideoSettingChoice::ApplyEnablingRules(choices);
  EXPECT_EQ(choices.size, kSize640x480);
  EXPECT_EQ(choices.color, kColorChoiceYuv422);
  EXPECT_EQ(choices.rate, kRate30);
  EXPECT_TRUE(controls.yuv422Enabled && controls.rgbEnabled && controls.rgb16Enabled);
  for (bool enabled : controls.rateEnabled) EXPECT_TRUE(enabled);
}

// A rate that the new size and colour lack is replaced as well as greyed, so the selection does
// not rest on a disabled radio. The replacement depends on the pair: 1024 x 768 RGB moves 30 to
// 7.5, 800 x 600 RGB moves 3.75 up to 15, and 1024 x 768 YUV moves 30 to 15.
TEST(VideoSettingChoice, RulesMoveADisallowedRateAndGreyIt) {
  VideoSettingChoices rgb1024{kSize1024x768, kColorChoiceRgb, kRate30};
  VideoSettingControls c = VideoSettingChoice::ApplyEnablingRules(rgb1024);
  EXPECT_EQ(rgb1024.rate, kRate7_5);
  EXPECT_TRUE(c.rateEnabled[kRate3_75] && c.rateEnabled[kRate7_5]);
  EXPECT_FALSE(c.rateEnabled[kRate15] || c.rateEnabled[kRate30]);

  VideoSettingChoices rgb800{kSize800x600, kColorChoiceRgb, kRate3_75};
  c = VideoSettingChoice::ApplyEnablingRules(rgb800);
  EXPECT_EQ(rgb800.rate, kRate15);
  EXPECT_FALSE(c.rateEnabled[kRate3_75] || c.rateEnabled[kRate30]);

  VideoSettingChoices yuv1024{kSize1024x768, kColorChoiceYuv422, kRate30};
  c = VideoSettingChoice::ApplyEnablingRules(yuv1024);
  EXPECT_EQ(yuv1024.rate, kRate15);
  EXPECT_FALSE(c.rateEnabled[kRate30]);
  EXPECT_TRUE(c.rateEnabled[kRate15]);
}

// The rules keep no memory of the colour they overwrote. Going back to 640 x 480 enables YUV and
// RGB again, but RGB16 stays selected, and with it the greyed rates.
TEST(VideoSettingChoice, BackFromSmallSizeKeepsRgb16) {
  VideoSettingChoices choices{kSize320x240, kColorChoiceRgb, kRate30};
  VideoSettingChoice::ApplyEnablingRules(choices);
  choices.size = kSize640x480;
  const VideoSettingControls controls = VideoSettingChoice::ApplyEnablingRules(choices);
  EXPECT_EQ(choices.color, kColorChoiceRgb16);
  for (bool enabled : controls.rateEnabled) EXPECT_FALSE(enabled);
  EXPECT_TRUE(controls.yuv422Enabled && controls.rgbEnabled);
}

TEST(VideoSettingChoice, CommandLineRefusesWhatTheDialogDoesNotOffer) {
  // The dialog would turn the first row into 7.5 fps; typed words are refused instead, with a
  // reason and mode code -1.
  const char* const refused[][3] = {
      {"1024x768", "rgb", "30"},
      {"1024x768", "rgb", "15"},
      {"1024x768", "yuv422", "30"},
      {"800x600", "rgb", "3.75"},
      {"800x600", "rgb", "30"},
      {"320x240", "yuv422", "30"},
      {"320x240", "rgb", "15"},
      {"1280x960", "rgb", "15"},
      {"640x480", "mono8", "15"},
      {"640x480", "rgb", "60"},
      {"", "", ""},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(testing::Message() << r[0] << " " << r[1] << " " << r[2]);
    const VideoSettingResult result = VideoSettingChoice::Choose(r[0], r[1], r[2]);
    EXPECT_FALSE(result.offered);
    EXPECT_FALSE(result.reason.empty());
    EXPECT_EQ(result.videoModeCode, -1);
  }
  EXPECT_EQ(VideoSettingChoice::Choose("1024x768", "rgb", "30").reason,
            "1024 x 768 RGB is offered at 3.75fps, 7.5fps only");
}

// RGB16 is the exception to refusing: the request is accepted at the rate its size gives, and
// rateForced is set when that differs from the one asked for. 800 x 600 at 30 becomes 7.5 fps, and
// the reason names it.
TEST(VideoSettingChoice, CommandLineReportsTheRateThatRgb16Forces) {
  VideoSettingResult r = VideoSettingChoice::Choose("800x600", "rgb16", "30");
  ASSERT_TRUE(r.offered);
  EXPECT_TRUE(r.rateForced);
  EXPECT_EQ(r.frameRateCode, 2);
  EXPECT_EQ(r.videoModeCode, 26);
  EXPECT_NE(r.reason.find("7.5fps"), std::string::npos);

  // 30 fps is what this size gives anyway, so nothing is forced. Spaces, capitals and the fps
  // suffix are accepted too.
  r = VideoSettingChoice::Choose("320 x 240", "RGB16", "30fps");
  ASSERT_TRUE(r.offered);
  EXPECT_FALSE(r.rateForced);
  EXPECT_EQ(r.videoModeCode, 24);

  r = VideoSettingChoice::Choose("640x480", "YUV4:2:2", "7.5");
  ASSERT_TRUE(r.offered);
  EXPECT_FALSE(r.rateForced);
  EXPECT_EQ(r.videoModeCode, 3);
  EXPECT_EQ(r.frameRateCode, 2);
}

// The bad values lie just outside the four sizes, three colours and four rates. The rules run on
// them first, so they too must cope with an index that is out of range, not just Choose.
TEST(VideoSettingChoice, IndicesOutsideTheGroupsAreRefused) {
  for (VideoSettingChoices c : {VideoSettingChoices{-1, 0, 0}, VideoSettingChoices{4, 0, 0},
                                VideoSettingChoices{1, 3, 0}, VideoSettingChoices{1, 0, 4}}) {
    VideoSettingChoices ruled = c;
    VideoSettingChoice::ApplyEnablingRules(ruled);
    EXPECT_FALSE(VideoSettingChoice::Choose(ruled).offered);
  }
}

// The rate follows from whole packets at 8000 a second. 320 x 240 RGB16 is 460800 bytes; in
// packets of 4096 that is 112.5, rounded up to 113, and 8000 / 113 is 70.8. The speed 0 row fits
// 1024-byte packets: 4608 of them give 1.7.
TEST(VideoSettingChoice, TheFormat7ChoicesShowTheRateTheirPacketsGive) {
  struct Row {
    int32_t size;
    int32_t color;
    uint32_t speed;
    const char* text;
  };
  const Row rows[] = {
      {kSize320x240, kColorChoiceRgb16, 2, "70.8fps"},
      {kSize320x240, kColorChoiceYuv422, 2, "70.8fps"},  // 320 x 240 is RGB16 in any colour
      {kSize640x480, kColorChoiceRgb16, 2, "17.8fps"},
      {kSize800x600, kColorChoiceRgb16, 2, "11.4fps"},
      {kSize1024x768, kColorChoiceRgb16, 2, "6.9fps"},
      {kSize1024x768, kColorChoiceRgb16, 0, "1.7fps"},
      {kSize640x480, kColorChoiceYuv422, 2, ""},  // a fixed mode: the rate radio's
      {kSize1024x768, kColorChoiceRgb, 2, ""},
  };
  for (const Row& r : rows) {
    VideoSettingChoices choices;
    choices.size = r.size;
    choices.color = r.color;
    // The same radio for every row, which shows that the text does not follow it.
    choices.rate = kRate7_5;
    EXPECT_EQ(VideoSettingChoice::Format7RateText(choices, r.speed), r.text)
        << VideoSettingChoice::SizeName(r.size) << " " << VideoSettingChoice::ColorName(r.color);
  }
}

}  // namespace
}  // namespace lumoxa
