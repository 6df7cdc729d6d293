// The title of a connection names every coding for what it is, keeps the
// dialog's three names, and gives a Format_7 mode the rate its packets give.

#include "camera/connection_title.h"

#include <gtest/gtest.h>

#include <string>

namespace lumoxa {
namespace {

struct TitleCase {
  const char* name;
  int32_t videoMode;
  int32_t colorCode;
  // Codes 1 to 5 give 3.75, 7.5, 15, 30 and 60 fps. Outside them, as with 6 or -1, the title shows
  // "?fps" instead of reading past the known names.
  int32_t frameRate;
  int32_t width;
  int32_t height;
  // Matters for the Format_7 cases, modes 24 and up, where the rate code is ignored. A value of 0
  // means the rate is unknown and drops that part of the title.
  double format7Fps;
  const char* suffix;
};

void PrintTo(const TitleCase& c, std::ostream* os) { *os << c.name; }

class ConnectionTitleTest : public testing::TestWithParam<TitleCase> {};

TEST_P(ConnectionTitleTest, NamesTheConnection) {
  const TitleCase& c = GetParam();
  EXPECT_EQ(ConnectionTitle::Suffix(c.videoMode, c.colorCode, c.frameRate, c.width, c.height,
                                    c.format7Fps),
            c.suffix);
}

// Format_7 rates are rounded to one decimal: 70.796 becomes 70.8 and 6.944 becomes 6.9. Fixed
// rates keep their exact names, so 3.75 stays as it is. An unknown coding shows as "?" but does
// not disturb the size or the rate beside it.
INSTANTIATE_TEST_SUITE_P(
    Titles, ConnectionTitleTest,
    testing::Values(
        TitleCase{"DialogYuv422", 3, 2, 4, 640, 480, 0, " [640x480/YUV4:2:2/30fps]"},
        TitleCase{"DialogRgb", 12, 4, 2, 1024, 768, 0, " [1024x768/RGB/7.5fps]"},
        TitleCase{"DialogRgb16RateUnknown", 24, 6, 4, 320, 240, 0, " [320x240/RGB16]"},
        TitleCase{"DialogRgb16WithItsRate", 24, 6, 4, 320, 240, 70.796, " [320x240/RGB16/70.8fps]"},
        TitleCase{"Rgb16LargeWithItsRate", 27, 6, 1, 1024, 768, 6.944, " [1024x768/RGB16/6.9fps]"},
        TitleCase{"Mono8", 5, 0, 4, 640, 480, 0, " [640x480/Mono8/30fps]"},
        TitleCase{"Mono8At60", 10, 0, 5, 800, 600, 0, " [800x600/Mono8/60fps]"},
        TitleCase{"Mono16", 15, 5, 3, 1024, 768, 0, " [1024x768/Mono16/15fps]"},
        TitleCase{"Yuv411", 2, 1, 1, 640, 480, 0, " [640x480/YUV4:1:1/3.75fps]"},
        TitleCase{"Yuv444", 0, 3, 2, 160, 120, 0, " [160x120/YUV4:4:4/7.5fps]"},
        TitleCase{"Format7Mono16IgnoresTheRateCode", 25, 5, 4, 640, 480, 0, " [640x480/Mono16]"},
        TitleCase{"Format7Mono8WithItsRate", 28, 0, 4, 1600, 1200, 4.2,
                  " [1600x1200/Mono8/4.2fps]"},
        TitleCase{"UnknownCoding", 3, 9, 4, 640, 480, 0, " [640x480/?/30fps]"},
        TitleCase{"UnknownRate", 3, 2, 6, 640, 480, 0, " [640x480/YUV4:2:2/?fps]"},
        TitleCase{"NegativeRate", 3, 2, -1, 640, 480, 0, " [640x480/YUV4:2:2/?fps]"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace lumoxa
