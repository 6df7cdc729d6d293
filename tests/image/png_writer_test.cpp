// PNG stills: 8-bit RGB from the BGR picture, and 16-bit files that keep the
// camera's 10-bit samples exactly.

#include "image/png_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "image/color_converter.h"
#include "tests/image/image_test_util.h"
#include "tests/support/png_file.h"

namespace lumoxa {
namespace {

using test::TempDir;

using Decoded = test::PngFile;

// Writes stills with PngWriter and reads them back through Decode, then compares the format fields
// and the decoded bytes with the input. The 8-bit test covers the change of row order and channel
// order, and the 16-bit tests cover the scaling of camera samples to the full range. The last test
// passes unusable arguments and expects neither success nor a file.
bool Decode(const std::string& path, Decoded* out) { return test::ReadPngFile(path, out); }

TEST(PngWriter, EightBitFileIsTheBgrPictureTopRowFirstInRgb) {
  TempDir dir;
  const int32_t w = 3;
  const int32_t h = 2;
  const size_t stride = ColorConverter::BgrStride(w);
  std::vector<uint8_t> bgr(stride * h, 0);
  // Bottom row first in the BGR picture: row 1 of the file.
  for (int32_t x = 0; x < w; ++x) {
    // Buffer row 0 is the bottom of the picture and blue is a pixel's first byte, so this becomes
    // 0, 0, 10 in the second row of the file. Red is the third byte, so the top row starts with
    // 200, 0, 0. A missed flip or channel swap would change the result.
    bgr[3 * x] = 10;                                          // blue of the bottom row
    bgr[stride + 3 * x + 2] = static_cast<uint8_t>(200 + x);  // red of the top row
  }
  const std::string path = dir.File("rgb.png");
  ASSERT_EQ(PngWriter().WriteBgr(path.c_str(), bgr.data(), w, h), 1);
  Decoded png;
  ASSERT_TRUE(Decode(path, &png));
  EXPECT_EQ(png.bitDepth, 8);
  EXPECT_EQ(png.channels, 3);
  EXPECT_EQ(png.significantBits, 0);
  const std::vector<uint8_t> want = {200, 0, 0, 201, 0, 0, 202, 0, 0, 0, 0, 10, 0, 0, 10, 0, 0, 10};
  EXPECT_EQ(png.bytes, want);
}

struct SixteenCase {
  const char* name;
  int32_t channels;
};

void PrintTo(const SixteenCase& c, std::ostream* os) { *os << c.name; }

class PngSixteen : public testing::TestWithParam<SixteenCase> {};

TEST_P(PngSixteen, EveryTenBitSampleComesBackExactly) {
  TempDir dir;
  const int32_t channels = GetParam().channels;
  // Every 10-bit value once, big-endian, as the camera sends them.
  const int32_t w = 1024 / channels + 1;
  // The extra pixel in the width makes up for the rounding of the division: three channels give
  // 342 pixels and 1026 samples, one channel gives 1025. The samples past 1023 start again at 0.
  const int32_t h = 1;
  std::vector<uint8_t> samples(2 * static_cast<size_t>(w * channels));
  for (size_t i = 0; i < samples.size() / 2; ++i) {
    const uint32_t v = static_cast<uint32_t>(i) % 1024;
    samples[2 * i] = static_cast<uint8_t>(v >> 8);
    samples[2 * i + 1] = static_cast<uint8_t>(v);
  }
  const std::string path = dir.File("s.png");
  ASSERT_EQ(PngWriter().WriteSamples16(path.c_str(), samples.data(), w, h, channels, 10), 1);
  Decoded png;
  ASSERT_TRUE(Decode(path, &png));
  EXPECT_EQ(png.bitDepth, 16);
  EXPECT_EQ(png.channels, channels);
  EXPECT_EQ(png.significantBits, 10);
  // Must hold before the loops below index the decoded bytes by the input's length.
  ASSERT_EQ(png.bytes.size(), samples.size());
  size_t wrong = 0;
  for (size_t i = 0; i < samples.size() / 2; ++i) {
    const uint32_t stored = static_cast<uint32_t>(png.bytes[2 * i]) << 8 | png.bytes[2 * i + 1];
    // The top 10 of the 16 stored bits have to be the original sample. Mismatches are counted so
    // that a broken writer gives one failure, not a thousand.
    wrong += (stored >> 6) != i % 1024 ? 1 : 0;
  }
  EXPECT_EQ(wrong, 0u);
  // The full range: the largest sample is white, not 1023/65535 of it.
  const uint32_t last = static_cast<uint32_t>(png.bytes[2 * 1023]) << 8 | png.bytes[2 * 1023 + 1];
  // Shifting alone would store 1023 << 6 = 65472, so the low 6 bits must be filled as well.
  EXPECT_EQ(last, 65535u);
}

INSTANTIATE_TEST_SUITE_P(Channels, PngSixteen,
                         testing::Values(SixteenCase{"Mono16", 1}, SixteenCase{"Rgb16", 3}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(PngWriter, NothingToWriteIsRefused) {
  TempDir dir;
  const std::string path = dir.File("none.png");
  PngWriter writer;
  EXPECT_EQ(writer.WriteBgr(path.c_str(), nullptr, 4, 4), 0);
  const uint8_t sample[2] = {};
  // Two channels are refused, though one and three are accepted above. The next call asks for 17
  // significant bits, more than a 16-bit sample can hold.
  EXPECT_EQ(writer.WriteSamples16(path.c_str(), sample, 1, 1, 2, 10), 0);
  EXPECT_EQ(writer.WriteSamples16(path.c_str(), sample, 1, 1, 1, 17), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace lumoxa
