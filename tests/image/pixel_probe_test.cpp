// The pixel inspector's value: the colour shown is the picture's own pixel,
// the raw value is the camera's samples (with the chroma a pixel shares), and
// nothing outside the image or the frame's bytes is ever read.

#include "image/pixel_probe.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "image/color_converter.h"
#include "tests/image/image_test_util.h"

namespace lumoxa {
namespace {

// Checks PixelProbe::Read in three ways: against the whole frame converted by ColorConverter,
// against hand-written samples and status text, and with positions or frames that must yield no
// value. Each test wraps raw camera bytes in a FrameView giving the coding, size, pointer and byte
// count, and passes it to Read with a converter. The colour depends on that converter's tables, so
// tests that compare 16-bit colours build them for 10 significant bits first. StatusText then
// formats the PixelValue that Read returned.
struct CodingCase {
  const char* name;
  int32_t colorCode;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// CodingCase. Without it, failures would print the struct's raw bytes.
void PrintTo(const CodingCase& c, std::ostream* os) { *os << c.name; }

class PixelProbeCodingTest : public testing::TestWithParam<CodingCase> {};

// Every pixel of odd-sized random frames, against the whole frame converted
// as the picture is (10 significant bits for the 16-bit codings).
TEST_P(PixelProbeCodingTest, TheColourIsThePicturesPixelEverywhere) {
  const int32_t code = GetParam().colorCode;
  ColorConverter converter;
  converter.BuildColorTables(0, 10);
  // Width 7 ends in the middle of a chroma group for both 4:2:2 (two pixels) and 4:1:1 (four
  // pixels), width 8 ends on a whole group, and 1 x 1 has only the first pixel of one.
  for (const auto& [w, h] : {std::pair{7, 3}, std::pair{8, 2}, std::pair{1, 1}}) {
    const size_t rowBytes = ColorConverter::SourceRowBytes(code, w);
    // The fixed seed, 7 plus the width, makes a failure repeatable.
    const std::vector<uint8_t> raw =
        test::RandomBytes(rowBytes * static_cast<size_t>(h), 7u + static_cast<uint32_t>(w));
    std::vector<uint8_t> bgr(test::ImageBytes(w, h));
    converter.ConvertToBgr(code, bgr.data(), raw.data(), w, h);
    const FrameView frame{code, w, h, raw.data(), raw.size()};
    for (int32_t y = 0; y < h; ++y) {
      for (int32_t x = 0; x < w; ++x) {
        const PixelValue v = PixelProbe::Read(converter, frame, x, y);
        ASSERT_TRUE(v.valid) << x << "," << y;
        // The converted picture is stored bottom row first, so frame row 0 of a 3-row image is
        // picture row 2. The bytes of a pixel are in the order blue, green, red.
        const uint8_t* shown = bgr.data() +
                               ColorConverter::BgrStride(w) * static_cast<size_t>(h - 1 - y) +
                               3 * static_cast<size_t>(x);
        EXPECT_EQ(v.blue, shown[0]) << w << "x" << h << " at " << x << "," << y;
        EXPECT_EQ(v.green, shown[1]) << w << "x" << h << " at " << x << "," << y;
        EXPECT_EQ(v.red, shown[2]) << w << "x" << h << " at " << x << "," << y;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Codings, PixelProbeCodingTest,
    testing::Values(CodingCase{"Mono8", kColorMono8}, CodingCase{"Yuv411", kColorYuv411},
                    CodingCase{"Yuv422", kColorYuv422}, CodingCase{"Yuv444", kColorYuv444},
                    CodingCase{"Rgb8", kColorRgb8}, CodingCase{"Mono16", kColorMono16},
                    CodingCase{"Rgb16", kColorRgb16}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// One single-row frame, the pixel to probe in it, and the expected result. `raw` lists samples in
// display order, which for the YUV codings is Y, U, V and differs from their order in `row`.
struct RawCase {
  const char* name;
  int32_t colorCode;
  int32_t width;
  std::vector<uint8_t> row;
  int32_t x;
  std::vector<uint32_t> raw;
  const char* text;
};

void PrintTo(const RawCase& c, std::ostream* os) { *os << c.name; }

class PixelProbeRawTest : public testing::TestWithParam<RawCase> {};

TEST_P(PixelProbeRawTest, TheRawValueIsTheCamerasSamples) {
  const RawCase& c = GetParam();
  ColorConverter converter;
  // Ten significant bits shift each 16-bit sample right by 2 for display: 1023 becomes 255, 512
  // becomes 128 and 4 becomes 1. The raw values stay unshifted.
  converter.BuildColorTables(0, 10);
  const FrameView frame{c.colorCode, c.width, 1, c.row.data(), c.row.size()};
  const PixelValue v = PixelProbe::Read(converter, frame, c.x, 0);
  ASSERT_TRUE(v.valid);
  // Asserted, not just expected, because the loop below indexes v.raw by the expected count.
  ASSERT_EQ(v.rawCount, static_cast<int32_t>(c.raw.size()));
  for (size_t i = 0; i < c.raw.size(); ++i) EXPECT_EQ(v.raw[i], c.raw[i]) << i;
  EXPECT_EQ(PixelProbe::StatusText(v), c.text);
}

// A 4:2:2 group is stored as U Y0 V Y1. In 100, 80, 150, 90, pixel 0 has Y 80 and pixel 1 has Y 90
// with the same U 100 and V 150, so each colour channel differs by 10. A 4:1:1 group is U Y0 Y1 V
// Y2 Y3, so V sits between the second and third luma: pixel 2 reads byte 4 (30) and pixel 3 reads
// byte 5 (40). Chroma of 128 is neutral, which makes red, green and blue all equal to Y.
INSTANTIATE_TEST_SUITE_P(
    Samples, PixelProbeRawTest,
    testing::Values(
        RawCase{"Yuv422EvenPixel",
                kColorYuv422,
                4,
                {100, 80, 150, 90, 1, 2, 3, 4},
                0,
                {80, 100, 150},
                "x 0 y 0  RGB 110 73 30  YUV 80 100 150"},
        RawCase{"Yuv422OddPixelSharesTheChroma",
                kColorYuv422,
                4,
                {100, 80, 150, 90, 1, 2, 3, 4},
                1,
                {90, 100, 150},
                "x 1 y 0  RGB 120 83 40  YUV 90 100 150"},
        RawCase{"Yuv422SecondGroup",
                kColorYuv422,
                4,
                {100, 80, 150, 90, 128, 20, 128, 30},
                3,
                {30, 128, 128},
                "x 3 y 0  RGB 30 30 30  YUV 30 128 128"},
        RawCase{"Yuv411FourPixelsShareTheChroma",
                kColorYuv411,
                4,
                {128, 10, 20, 128, 30, 40},
                3,
                {40, 128, 128},
                "x 3 y 0  RGB 40 40 40  YUV 40 128 128"},
        RawCase{"Yuv411ThirdPixelAfterV",
                kColorYuv411,
                4,
                {128, 10, 20, 128, 30, 40},
                2,
                {30, 128, 128},
                "x 2 y 0  RGB 30 30 30  YUV 30 128 128"},
        RawCase{"Yuv444",
                kColorYuv444,
                2,
                {128, 0, 128, 128, 255, 128},
                1,
                {255, 128, 128},
                "x 1 y 0  RGB 255 255 255  YUV 255 128 128"},
        RawCase{"Mono8", kColorMono8, 3, {0, 80, 255}, 1, {80}, "x 1 y 0  RGB 80 80 80  Mono8 80"},
        RawCase{"Mono16BigEndianTenBits",
                kColorMono16,
                2,
                {0x00, 0x01, 0x03, 0xFF},
                1,
                {1023},
                "x 1 y 0  RGB 255 255 255  Mono16 1023"},
        RawCase{"Rgb16",
                kColorRgb16,
                1,
                {0x03, 0xFF, 0x02, 0x00, 0x00, 0x04},
                0,
                {1023, 512, 4},
                "x 0 y 0  RGB 255 128 1  RGB16 1023 512 4"},
        RawCase{"Rgb8",
                kColorRgb8,
                2,
                {1, 2, 3, 12, 34, 56},
                1,
                {12, 34, 56},
                "x 1 y 0  RGB 12 34 56  RGB8 12 34 56"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// A frame description and a position that must give no value, either because the position lies
// outside the image or because the frame itself is unusable.
struct BoundsCase {
  const char* name;
  int32_t colorCode;
  int32_t width;
  int32_t height;
  size_t byteCount;  // of a buffer that holds exactly these bytes
  int32_t x;
  int32_t y;
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class PixelProbeBoundsTest : public testing::TestWithParam<BoundsCase> {};

// The bytes live at the end of an allocation of exactly byteCount, so a read
// beyond them is caught by the address sanitizer too.
TEST_P(PixelProbeBoundsTest, NoValueAndNoReadOutside) {
  const BoundsCase& c = GetParam();
  // An empty frame still gets one byte allocated, so its pointer is valid and the case depends on
  // the byte count alone.
  auto bytes = std::make_unique<uint8_t[]>(c.byteCount == 0 ? 1 : c.byteCount);
  const FrameView frame{c.colorCode, c.width, c.height, bytes.get(), c.byteCount};
  ColorConverter converter;
  const PixelValue v = PixelProbe::Read(converter, frame, c.x, c.y);
  EXPECT_FALSE(v.valid);
  EXPECT_EQ(PixelProbe::StatusText(v), "");
}

// The first four frames are complete, so only the coordinate check can reject them: x = 4 in a
// 4-wide image would otherwise land in the next row. The short frames lack one byte. 4:2:2 at 4 x
// 4 needs 32 bytes, and byte 31 is the luma of pixel (3, 3). 4:1:1 at width 8 needs 12; with 11,
// pixel 4 still has its own Y, U and V at bytes 7, 6 and 9, yet it is refused because its group is
// cut. The second RGB16 pixel lacks the low byte of blue.
INSTANTIATE_TEST_SUITE_P(
    Outside, PixelProbeBoundsTest,
    testing::Values(BoundsCase{"LeftOfTheImage", kColorMono8, 4, 4, 16, -1, 0},
                    BoundsCase{"AboveTheImage", kColorMono8, 4, 4, 16, 0, -1},
                    BoundsCase{"RightOfTheImage", kColorYuv422, 4, 4, 32, 4, 0},
                    BoundsCase{"BelowTheImage", kColorRgb16, 4, 4, 96, 0, 4},
                    BoundsCase{"ShortFrameLastRow", kColorYuv422, 4, 4, 31, 3, 3},
                    BoundsCase{"ShortFrameCutGroup", kColorYuv411, 8, 1, 11, 4, 0},
                    BoundsCase{"ShortRgb16Sample", kColorRgb16, 2, 1, 11, 1, 0},
                    BoundsCase{"EmptyFrame", kColorMono16, 4, 4, 0, 0, 0},
                    BoundsCase{"UnknownCoding", kColorNone, 4, 4, 64, 0, 0},
                    BoundsCase{"NoSize", kColorMono8, 0, 0, 16, 0, 0}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(PixelProbeTest, NoBytesIsNoValue) {
  ColorConverter converter;
  // The byte count of 16 is right for 4 x 4 Mono8, so the null pointer is the only reason to
  // refuse.
  EXPECT_FALSE(PixelProbe::Read(converter, FrameView{kColorMono8, 4, 4, nullptr, 16}, 0, 0).valid);
}

TEST(PixelProbeTest, TheTextIgnoresTheLocale) {
  // Copied into a string because a later setlocale call may overwrite the text that the returned
  // pointer refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  PixelValue v;
  v.valid = true;
  // The coordinates and the sample are above 999, so a locale that groups thousands, as German
  // does with a dot, would show up as 1.234.
  v.x = 1234;
  v.y = 5678;
  v.colorCode = kColorMono16;
  v.rawCount = 1;
  v.raw[0] = 1023;
  EXPECT_EQ(PixelProbe::StatusText(v), "x 1234 y 5678  RGB 0 0 0  Mono16 1023");
  // The locale is shared by the whole process, so it is put back for later tests. The check above
  // is an EXPECT, which lets this line run even after a mismatch.
  std::setlocale(LC_ALL, previous.c_str());
}

}  // namespace
}  // namespace lumoxa
