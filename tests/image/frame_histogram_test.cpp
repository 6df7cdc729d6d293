// The histogram of a frame counts what the picture shows, channel by
// channel, with the camera's Y samples as luma for the YUV codings, and the
// shares of clipped pixels; a frame its bytes do not hold is refused.

#include "image/frame_histogram.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/image/image_test_util.h"

namespace lumoxa {
namespace {

struct CodingCase {
  const char* name;
  int32_t colorCode;
  int32_t width;
  int32_t height;
};

void PrintTo(const CodingCase& c, std::ostream* os) { *os << c.name; }

class HistogramCodingTest : public testing::TestWithParam<CodingCase> {};

// Random frames, against counting the whole converted picture; heights that
// are no multiple of the band and odd widths included.
TEST_P(HistogramCodingTest, CountsThePictureAsShown) {
  const CodingCase& c = GetParam();
  ColorConverter converter;
  converter.BuildColorTables(0, 10);
  const size_t rowBytes = ColorConverter::SourceRowBytes(c.colorCode, c.width);
  const std::vector<uint8_t> raw = test::RandomBytes(rowBytes * static_cast<size_t>(c.height), 11);
  std::vector<uint8_t> bgr(test::ImageBytes(c.width, c.height));
  converter.ConvertToBgr(c.colorCode, bgr.data(), raw.data(), c.width, c.height);
  Histogram expected;
  for (int32_t y = 0; y < c.height; ++y) {
    for (int32_t x = 0; x < c.width; ++x) {
      const uint8_t* p = bgr.data() + ColorConverter::BgrStride(c.width) * static_cast<size_t>(y) +
                         3 * static_cast<size_t>(x);
      ++expected.counts[Histogram::kBlue][p[0]];
      ++expected.counts[Histogram::kGreen][p[1]];
      ++expected.counts[Histogram::kRed][p[2]];
    }
  }
  HistogramBuilder builder;
  Histogram h;
  ASSERT_TRUE(builder.Compute(
      converter, FrameView{c.colorCode, c.width, c.height, raw.data(), raw.size()}, &h));
  EXPECT_EQ(h.pixels, static_cast<uint64_t>(c.width) * static_cast<uint64_t>(c.height));
  EXPECT_EQ(h.width, c.width);
  EXPECT_EQ(h.height, c.height);
  for (int32_t ch : {Histogram::kRed, Histogram::kGreen, Histogram::kBlue}) {
    EXPECT_EQ(h.counts[ch], expected.counts[ch]) << "channel " << ch;
  }
  uint64_t lumaTotal = 0;
  for (uint32_t n : h.counts[Histogram::kLuma]) lumaTotal += n;
  EXPECT_EQ(lumaTotal, h.pixels);
}

INSTANTIATE_TEST_SUITE_P(Codings, HistogramCodingTest,
                         testing::Values(CodingCase{"Mono8", kColorMono8, 33, 17},
                                         CodingCase{"Yuv411", kColorYuv411, 30, 17},
                                         CodingCase{"Yuv422", kColorYuv422, 31, 40},
                                         CodingCase{"Yuv444", kColorYuv444, 32, 16},
                                         CodingCase{"Rgb8", kColorRgb8, 17, 33},
                                         CodingCase{"Mono16", kColorMono16, 20, 20},
                                         CodingCase{"Rgb16", kColorRgb16, 9, 18}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(HistogramTest, TheLumaOfYuvIsTheCamerasYSamples) {
  // 4:2:2, U Y0 V Y1: Y 10 and 250 in turn, chroma 200 (a strong colour).
  const int32_t w = 8;
  const int32_t h = 3;
  std::vector<uint8_t> raw;
  for (int32_t i = 0; i < w * h / 2; ++i) raw.insert(raw.end(), {200, 10, 200, 250});
  ColorConverter converter;
  HistogramBuilder builder;
  Histogram hist;
  ASSERT_TRUE(
      builder.Compute(converter, FrameView{kColorYuv422, w, h, raw.data(), raw.size()}, &hist));
  EXPECT_EQ(hist.counts[Histogram::kLuma][10], 12u);
  EXPECT_EQ(hist.counts[Histogram::kLuma][250], 12u);
  EXPECT_EQ(hist.Peak(Histogram::kLuma), 12u);
  EXPECT_FALSE(hist.mono);
}

TEST(HistogramTest, ClippedSharesCountThePixelsAtBothEnds) {
  // Mono 8: a quarter black, half white, a quarter grey.
  std::vector<uint8_t> raw = {0, 0, 255, 255, 255, 255, 128, 128};
  ColorConverter converter;
  HistogramBuilder builder;
  Histogram h;
  ASSERT_TRUE(builder.Compute(converter, FrameView{kColorMono8, 4, 2, raw.data(), raw.size()}, &h));
  EXPECT_TRUE(h.mono);
  for (int32_t ch = 0; ch < Histogram::kChannels; ++ch) {
    EXPECT_DOUBLE_EQ(h.ClippedLow(ch), 0.25) << ch;
    EXPECT_DOUBLE_EQ(h.ClippedHigh(ch), 0.5) << ch;
  }
  EXPECT_EQ(h.ClippedLow(7), 0.0);
  EXPECT_EQ(Histogram{}.ClippedHigh(Histogram::kRed), 0.0) << "no pixels, no share";
}

TEST(HistogramTest, AFrameItsBytesDoNotHoldIsRefused) {
  const int32_t w = 16;
  const int32_t h = 4;
  const size_t need = ColorConverter::SourceRowBytes(kColorYuv422, w) * h;
  // Exactly one byte short at the end of its own allocation.
  auto bytes = std::make_unique<uint8_t[]>(need - 1);
  ColorConverter converter;
  HistogramBuilder builder;
  Histogram h0;
  h0.width = 99;
  EXPECT_FALSE(
      builder.Compute(converter, FrameView{kColorYuv422, w, h, bytes.get(), need - 1}, &h0));
  EXPECT_EQ(h0.width, 99) << "the result is left as it was";
  EXPECT_FALSE(builder.Compute(converter, FrameView{kColorNone, w, h, bytes.get(), need - 1}, &h0));
  EXPECT_FALSE(
      builder.Compute(converter, FrameView{kColorMono8, 0, h, bytes.get(), need - 1}, &h0));
  EXPECT_FALSE(builder.Compute(converter, FrameView{kColorMono8, w, h, nullptr, need}, &h0));
}

}  // namespace
}  // namespace lumoxa
