// What ConvertToBgr writes for each coding, on every path this processor has.

#include "image/color_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "tests/image/image_test_util.h"

namespace lumoxa {
namespace {

using test::AllPathsHere;
using test::ConverterOn;
using test::ImageBytes;

// Feeds small made-up frames to ConvertToBgr and compares the bytes it writes with worked-out
// values. The ConvertOnPath tests run once for each path the processor has and expect the same
// bytes from all of them, so a packed path may not round or clamp differently from the plain one.
// The other tests cover the shift that BuildColorTables sets for 16-bit samples, the row sizes,
// and the choice of path. Destinations are often filled with this marker beforehand, so that a
// byte the converter should leave alone can be told from one it wrote.
constexpr uint8_t kUntouched = 0xA5;

// The expected colour is listed blue first, in the order of the destination bytes.
struct YuvSample {
  uint8_t y, u, v;
  uint8_t blue, green, red;
};

// Wide enough that a packed path converts whole blocks and the table path the
// tail.
constexpr int32_t kSampleWidth = 76;

// Builds rows without padding, rounding the width up to whole groups: 6 bytes for 4 pixels in
// 4:1:1, 4 bytes for 2 in 4:2:2, 3 bytes for 1 in 4:4:4. At width 76 a row has 19 x 6 = 114, 38 x
// 4 = 152 or 228 bytes. Another coding gives an empty vector, which must not be passed on as a
// frame.
std::vector<uint8_t> FrameOfOneSample(int32_t colorCode, const YuvSample& s, int32_t width,
                                      int32_t height) {
  std::vector<uint8_t> src;
  for (int32_t r = 0; r < height; ++r) {
    switch (colorCode) {
      case kColorYuv411:
        for (int32_t g = 0; g < (width + 3) / 4; ++g) {
          src.insert(src.end(), {s.u, s.y, s.y, s.v, s.y, s.y});
        }
        break;
      case kColorYuv422:
        for (int32_t g = 0; g < (width + 1) / 2; ++g) src.insert(src.end(), {s.u, s.y, s.v, s.y});
        break;
      case kColorYuv444:
        for (int32_t x = 0; x < width; ++x) src.insert(src.end(), {s.u, s.y, s.v});
        break;
      default:
        break;
    }
  }
  return src;
}

class ConvertOnPath : public ::testing::TestWithParam<ConvertPath> {};

// The expected values are rounded down after luma and chroma are combined. For Y 100, U 90, V 200
// the green chroma part is 88 x -38 + 183 x 72 = 9832, and (25600 - 9832) / 256 = 61.6 is stored
// as 61. Rounding the chroma part to 38 first would give 62, so a path that changes the order of
// these steps fails here.
TEST_P(ConvertOnPath, YuvSamplesGiveTheTableResults) {
  const std::array<YuvSample, 6> samples = {{
      {255, 128, 128, 255, 255, 255},  // white
      {16, 128, 128, 16, 16, 16},      // neutral grey
      {0, 255, 128, 225, 0, 0},
      {128, 128, 255, 128, 37, 255},  // red clamped
      {100, 90, 200, 32, 61, 200},
      {0, 0, 0, 0, 135, 0},  // green only: -88 * -128 - 183 * -128 = 34688
  }};
  auto conv = ConverterOn(GetParam());
  for (int32_t code : {kColorYuv411, kColorYuv422, kColorYuv444}) {
    for (const YuvSample& s : samples) {
      // The casts make the samples print as numbers; a uint8_t would be streamed as a character.
      SCOPED_TRACE(testing::Message() << "coding " << code << " Y " << int(s.y) << " U " << int(s.u)
                                      << " V " << int(s.v));
      const std::vector<uint8_t> src = FrameOfOneSample(code, s, kSampleWidth, 2);
      std::vector<uint8_t> dst(ImageBytes(kSampleWidth, 2), kUntouched);
      conv->ConvertToBgr(code, dst.data(), src.data(), kSampleWidth, 2);
      for (int32_t x = 0; x < kSampleWidth * 2; ++x) {
        // The index x runs through both rows, so the quotient is the row and the remainder the
        // column. The whole frame has one colour, so the bottom-up order plays no part here.
        const size_t at =
            (x / kSampleWidth) * ColorConverter::BgrStride(kSampleWidth) + 3 * (x % kSampleWidth);
        ASSERT_EQ(dst[at], s.blue) << "pixel " << x;
        ASSERT_EQ(dst[at + 1], s.green) << "pixel " << x;
        ASSERT_EQ(dst[at + 2], s.red) << "pixel " << x;
      }
    }
  }
}

// One row holds each of the 256 luma values once, so a wrong entry for a single value is caught;
// 768 bytes a row need no padding.
TEST_P(ConvertOnPath, Mono8CopiesLumaToAllThreeChannels) {
  auto conv = ConverterOn(GetParam());
  std::vector<uint8_t> src(256);
  for (int i = 0; i < 256; ++i) src[i] = static_cast<uint8_t>(i);
  std::vector<uint8_t> dst(ImageBytes(256, 1));
  conv->ConvertToBgr(kColorMono8, dst.data(), src.data(), 256, 1);
  for (int i = 0; i < 256; ++i) {
    ASSERT_EQ(dst[3 * i], i);
    ASSERT_EQ(dst[3 * i + 1], i);
    ASSERT_EQ(dst[3 * i + 2], i);
  }
}

// 2 x 2 RGB 8, stride 8: the bottom source row comes first, each pixel turns
// to B G R, and the two row-end bytes keep what they held.
TEST_P(ConvertOnPath, Rgb8TwoByTwoIsBottomUpBgrWithPaddingUntouched) {
  auto conv = ConverterOn(GetParam());
  const std::vector<uint8_t> src = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::vector<uint8_t> dst(16, kUntouched);
  conv->ConvertToBgr(kColorRgb8, dst.data(), src.data(), 2, 2);
  const uint8_t x = kUntouched;
  EXPECT_EQ(dst, (std::vector<uint8_t>{9, 8, 7, 12, 11, 10, x, x, 3, 2, 1, 6, 5, 4, x, x}));
}

TEST_P(ConvertOnPath, FirstSourceRowLandsInTheLastDestinationRow) {
  auto conv = ConverterOn(GetParam());
  const int32_t width = 40;
  const int32_t height = 3;
  std::vector<uint8_t> src(width * height);
  for (int32_t r = 0; r < height; ++r) {
    // The largest value is 10 x 2 + 39 = 59, so nothing wraps. With a stride of 120, source row 0
    // is expected from byte 240 on.
    for (int32_t x = 0; x < width; ++x) src[r * width + x] = static_cast<uint8_t>(10 * r + x);
  }
  std::vector<uint8_t> dst(ImageBytes(width, height));
  conv->ConvertToBgr(kColorMono8, dst.data(), src.data(), width, height);
  const size_t stride = ColorConverter::BgrStride(width);
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t x = 0; x < width; ++x) {
      ASSERT_EQ(dst[(height - 1 - r) * stride + 3 * x], 10 * r + x) << "row " << r;
    }
  }
}

TEST_P(ConvertOnPath, CodingsOutsideZeroToSixAndEmptyFramesLeaveTheDestinationUntouched) {
  auto conv = ConverterOn(GetParam());
  // Six bytes a pixel is the size of the largest coding, RGB 16, so the source is long enough
  // whichever coding a converter might take the number for.
  const std::vector<uint8_t> src(6 * 8 * 8, 0x33);
  for (int32_t code : {int32_t{kColorNone}, 8, 100, -1}) {
    std::vector<uint8_t> dst(ImageBytes(8, 8), kUntouched);
    conv->ConvertToBgr(code, dst.data(), src.data(), 8, 8);
    EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), kUntouched)) << "coding " << code;
  }
  std::vector<uint8_t> dst(ImageBytes(8, 8), kUntouched);
  conv->ConvertToBgr(kColorRgb8, dst.data(), src.data(), 0, 8);
  conv->ConvertToBgr(kColorRgb8, dst.data(), src.data(), 8, 0);
  // A negative width must count as empty, not turn into a huge unsigned size.
  conv->ConvertToBgr(kColorRgb8, dst.data(), src.data(), -4, 8);
  EXPECT_EQ(dst, std::vector<uint8_t>(dst.size(), kUntouched));
}

// A width that is not a whole number of groups: the row still holds the whole
// last group (the buffers here are exactly that big, so a read or write past
// them shows under AddressSanitizer); only the pixels that fit are drawn, and
// the padding keeps its bytes.
TEST_P(ConvertOnPath, CutLastGroupDrawsOnlyThePixelsThatFit) {
  auto conv = ConverterOn(GetParam());
  struct Case {
    int32_t code;
    int32_t width;
  };
  for (const Case c :
       {Case{kColorYuv422, 1}, Case{kColorYuv422, 5}, Case{kColorYuv422, 35},
        Case{kColorYuv422, 67}, Case{kColorYuv411, 1}, Case{kColorYuv411, 2}, Case{kColorYuv411, 7},
        Case{kColorYuv411, 33}, Case{kColorYuv411, 66}, Case{kColorYuv411, 71}}) {
    SCOPED_TRACE(testing::Message() << "coding " << c.code << " width " << c.width);
    const int32_t height = 2;
    // Width 7 in 4:1:1 takes two groups, 12 bytes, with eight luma samples of which the last is
    // not drawn.
    const size_t rowBytes = ColorConverter::SourceRowBytes(c.code, c.width);
    // Neutral chroma and luma counting up, so each pixel shows which luma
    // byte it was drawn from.
    std::vector<uint8_t> src(rowBytes * height);
    const bool is422 = c.code == kColorYuv422;
    const int32_t groupBytes = is422 ? 4 : 6;
    // Positions of the luma bytes inside a group, U Y V Y or U Y Y V Y Y; the remaining bytes are
    // chroma.
    const std::vector<int32_t> lumaAt =
        is422 ? std::vector<int32_t>{1, 3} : std::vector<int32_t>{1, 2, 4, 5};
    const int32_t perGroup = static_cast<int32_t>(lumaAt.size());
    // Chroma 128 adds nothing to any channel, so blue and red come out equal to the luma.
    for (size_t i = 0; i < src.size(); ++i) src[i] = 128;
    for (int32_t r = 0; r < height; ++r) {
      for (size_t g = 0; g < rowBytes / groupBytes; ++g) {
        for (int32_t i = 0; i < perGroup; ++i) {
          // Row 1 starts at 100 to tell the rows apart; the highest value, at width 71 with its 72
          // samples, is 100 + 71 = 171 and fits a byte.
          src[r * rowBytes + g * groupBytes + lumaAt[i]] =
              static_cast<uint8_t>(r * 100 + g * perGroup + i);
        }
      }
    }
    std::vector<uint8_t> dst(ImageBytes(c.width, height), kUntouched);
    conv->ConvertToBgr(c.code, dst.data(), src.data(), c.width, height);
    const size_t stride = ColorConverter::BgrStride(c.width);
    for (int32_t r = 0; r < height; ++r) {
      const uint8_t* row = dst.data() + (height - 1 - r) * stride;
      for (int32_t x = 0; x < c.width; ++x) {
        ASSERT_EQ(row[3 * x], r * 100 + x) << "row " << r << " pixel " << x;
        ASSERT_EQ(row[3 * x + 2], r * 100 + x) << "row " << r << " pixel " << x;
      }
      // At width 7 the pixels fill 21 of 24 bytes, so a wrongly drawn eighth pixel would land
      // exactly in these three padding bytes.
      for (size_t p = 3 * c.width; p < stride; ++p) ASSERT_EQ(row[p], kUntouched);
    }
  }
}

// GoogleTest allows only letters, digits and underscores in these names and needs them to be
// distinct, which a new path's name must respect too.
std::string PathParamName(const testing::TestParamInfo<ConvertPath>& info) {
  return test::PathName(info.param);
}

// The list is made at run time, so the number of tests depends on the processor; the plain path is
// always in it.
INSTANTIATE_TEST_SUITE_P(Paths, ConvertOnPath, testing::ValuesIn(AllPathsHere()), PathParamName);

// The flag and the bits go to BuildColorTables; the sample is the 16-bit number before it is split
// into bytes.
struct SampleCase {
  int32_t highByteFlag;
  int32_t significantBits;
  uint16_t sample;
  uint8_t shown;
};

TEST(ConvertSixteenBit, Mono16KeepsTheLowEightBitsOfTheShiftedSample) {
  const SampleCase cases[] = {
      {0, 10, 0x03FF, 255},                          // shift 2
      {0, 10, 0x0400, 0},                            // shift 2: bit 8 falls off, no saturation
      {0, 10, 0x0155, 0x55}, {1, 16, 0x1234, 0x12},  // shift 8
      {1, 10, 0x1234, 0x12},                         // the high-byte flag wins over the bits
      {0, 8, 0x01AB, 0xAB},                          // shift 0
      {0, 4, 0x01AB, 0xAB},                          // a negative shift counts as 0
  };
  ColorConverter conv;
  for (const SampleCase& c : cases) {
    // The tables must be rebuilt before each conversion, because the converter keeps the shift of
    // the previous case.
    conv.BuildColorTables(c.highByteFlag, c.significantBits);
    // The high byte goes first, as the converter reads 16-bit samples big-endian.
    const uint8_t src[2] = {static_cast<uint8_t>(c.sample >> 8), static_cast<uint8_t>(c.sample)};
    // One pixel has a stride of 4, so the fourth byte is padding and must keep the marker.
    uint8_t dst[4] = {0, 0, 0, kUntouched};
    conv.ConvertToBgr(kColorMono16, dst, src, 1, 1);
    EXPECT_EQ(dst[0], c.shown) << std::hex << c.sample;
    EXPECT_EQ(dst[1], c.shown) << std::hex << c.sample;
    EXPECT_EQ(dst[2], c.shown) << std::hex << c.sample;
    EXPECT_EQ(dst[3], kUntouched);
  }
}

TEST(ConvertSixteenBit, Rgb16ShiftsEachChannelAndStoresBlueGreenRed) {
  ColorConverter conv;
  conv.BuildColorTables(0, 10);
  // R 0x03FF, G 0x0400, B 0x0155 (big-endian samples).
  const uint8_t src[6] = {0x03, 0xFF, 0x04, 0x00, 0x01, 0x55};
  uint8_t dst[4] = {0, 0, 0, kUntouched};
  conv.ConvertToBgr(kColorRgb16, dst, src, 1, 1);
  EXPECT_EQ(dst[0], 0x55);
  EXPECT_EQ(dst[1], 0x00);
  EXPECT_EQ(dst[2], 0xFF);
  EXPECT_EQ(dst[3], kUntouched);
  // With a shift of 8 the same source gives just the high bytes, 0x03, 0x04 and 0x01, which shows
  // that rebuilding replaces the earlier shift of 2.
  conv.BuildColorTables(1, 16);
  conv.ConvertToBgr(kColorRgb16, dst, src, 1, 1);
  EXPECT_EQ(dst[0], 0x01);
  EXPECT_EQ(dst[1], 0x04);
  EXPECT_EQ(dst[2], 0x03);
}

TEST(ConvertSixteenBit, SampleShiftFollowsTheFlagAndTheSignificantBits) {
  struct Case {
    int32_t flag, bits, shift;
  };
  ColorConverter conv;
  EXPECT_EQ(conv.SampleShift(), 8);  // built with high byte kept
  // A nonzero flag gives 8 whatever the bits say. Otherwise the shift is the bits less 8, held
  // between 0 and 16: 12 bits give 4, 0 bits give 0, and 40 bits give 16 rather than 32.
  for (const Case c : {Case{1, 16, 8}, Case{5, 0, 8}, Case{0, 10, 2}, Case{0, 16, 8}, Case{0, 8, 0},
                       Case{0, 0, 0}, Case{0, 12, 4}, Case{0, 40, 16}}) {
    conv.BuildColorTables(c.flag, c.bits);
    EXPECT_EQ(conv.SampleShift(), c.shift) << c.flag << " " << c.bits;
  }
}

// The stride is 3 bytes a pixel rounded up to a multiple of 4, so width 5 gives 15 and then 16.
// Source rows are rounded up to whole groups instead: width 5 in 4:1:1 needs two groups of 6
// bytes.
TEST(ConvertGeometry, StrideAndSourceRowSizes) {
  EXPECT_EQ(ColorConverter::BgrStride(1), 4u);
  EXPECT_EQ(ColorConverter::BgrStride(2), 8u);
  EXPECT_EQ(ColorConverter::BgrStride(4), 12u);
  EXPECT_EQ(ColorConverter::BgrStride(5), 16u);
  EXPECT_EQ(ColorConverter::BgrStride(640), 1920u);
  EXPECT_EQ(ColorConverter::BgrStride(0), 0u);
  struct Case {
    int32_t code, width;
    size_t bytes;
  };
  for (const Case c : {Case{kColorMono8, 5, 5}, Case{kColorYuv411, 4, 6}, Case{kColorYuv411, 5, 12},
                       Case{kColorYuv422, 2, 4}, Case{kColorYuv422, 3, 8}, Case{kColorYuv444, 3, 9},
                       Case{kColorRgb8, 3, 9}, Case{kColorMono16, 3, 6}, Case{kColorRgb16, 3, 18},
                       Case{kColorNone, 3, 0}, Case{kColorRgb8, 0, 0}}) {
    EXPECT_EQ(ColorConverter::SourceRowBytes(c.code, c.width), c.bytes)
        << "coding " << c.code << " width " << c.width;
  }
}

TEST(ConvertPathChoice, HasMmxTellsWhetherAPackedPathIsInUse) {
  ColorConverter conv;
  EXPECT_EQ(conv.Path(), ColorConverter::BestPath());
  EXPECT_EQ(conv.HasMmx(), ColorConverter::BestPath() != ConvertPath::kPlain);
  EXPECT_EQ(conv.SetPath(ConvertPath::kPlain), ConvertPath::kPlain);
  EXPECT_FALSE(conv.HasMmx());
  // Asking for more than the processor has gives the best it has.
  EXPECT_EQ(conv.SetPath(ConvertPath::kAvx512), ColorConverter::BestPath());
  // Taking the minimum relies on the enum listing the paths from least to most capable, which
  // AllPathsHere in the test helpers needs as well.
  EXPECT_EQ(conv.SetPath(ConvertPath::kSse2), std::min(ConvertPath::kSse2, conv.BestPath()));
#if defined(__x86_64__)
  // Both extensions are required; a processor with only one of them is expected to fall back to
  // AVX2 or SSE2.
  const bool avx512 = __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
  const bool avx2 = __builtin_cpu_supports("avx2");
  // SSE2 belongs to every x86-64 processor, so the plain path is never the best one here.
  const ConvertPath expected = avx512 ? ConvertPath::kAvx512
                               : avx2 ? ConvertPath::kAvx2
                                      : ConvertPath::kSse2;
  EXPECT_EQ(ColorConverter::BestPath(), expected);
#endif
}

}  // namespace
}  // namespace lumoxa
