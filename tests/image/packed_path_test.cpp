// The packed paths give the table path's bytes exactly, as BGR bitmaps and
// as the 32-bit pixels of a window, which are the table path's BGR widened.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "image/color_converter.h"
#include "tests/image/image_test_util.h"

namespace lumoxa {
namespace {

using test::ConverterOn;
using test::ImageBytes;

class PackedPath : public ::testing::TestWithParam<ConvertPath> {
 protected:
  void SetUp() override {
    m_packed = ConverterOn(GetParam());
    m_plain = ConverterOn(ConvertPath::kPlain);
    ASSERT_EQ(m_packed->Path(), GetParam());
    ASSERT_TRUE(m_packed->HasMmx());
  }

  // Converts src on both paths into buffers of exactly the frame's size
  // (so AddressSanitizer sees any stray access) and compares every byte,
  // the untouched padding included; then into 32-bit rows, packed and
  // plain, once without padding and once with padding left untouched, which
  // must be the plain BGR widened.
  void ExpectSameAsPlain(int32_t code, const std::vector<uint8_t>& src, int32_t width,
                         int32_t height) {
    std::vector<uint8_t> packed(ImageBytes(width, height), 0xA5);
    std::vector<uint8_t> plain(packed);
    m_packed->ConvertToBgr(code, packed.data(), src.data(), width, height);
    m_plain->ConvertToBgr(code, plain.data(), src.data(), width, height);
    ExpectSameBytes("BGR", code, width, height, ColorConverter::BgrStride(width), packed, plain);
    for (const size_t pad : {size_t{0}, size_t{12}}) {
      const size_t stride = 4 * static_cast<size_t>(width) + pad;
      const std::vector<uint8_t> widened = test::WidenedBgr(plain, width, height, stride, 0x5A);
      for (ColorConverter* conv : {m_packed.get(), m_plain.get()}) {
        std::vector<uint8_t> rgb32(widened.size(), 0x5A);
        conv->ConvertToRgb32(code, rgb32.data(), stride, src.data(), width, height);
        ExpectSameBytes(conv == m_plain.get() ? "RGB32 plain" : "RGB32", code, width, height,
                        stride, rgb32, widened);
      }
    }
  }

  void ExpectSameBytes(const char* what, int32_t code, int32_t width, int32_t height, size_t stride,
                       const std::vector<uint8_t>& got, const std::vector<uint8_t>& want) {
    if (got == want) return;
    size_t at = 0;
    while (got[at] == want[at]) ++at;
    ADD_FAILURE() << what << " coding " << code << " " << width << " x " << height << ": byte "
                  << at << " (destination row " << at / stride << ", byte " << at % stride
                  << ") got " << int(got[at]) << " want " << int(want[at]);
  }

  std::unique_ptr<ColorConverter> m_packed;
  std::unique_ptr<ColorConverter> m_plain;
};

TEST_P(PackedPath, MatchesPlainOnRandomFramesOfManyWidths) {
  const int32_t widths[] = {1,  2,  3,  4,   5,   7,   8,   9,   10,  11,  12,  15,  16,
                            17, 18, 20, 21,  26,  27,  31,  32,  33,  34,  35,  36,  40,
                            43, 47, 48, 52,  53,  63,  64,  65,  66,  67,  68,  70,  95,
                            96, 97, 99, 100, 127, 128, 129, 130, 131, 160, 641, 1600};
  uint32_t seed = 1;
  for (int32_t code = kColorMono8; code <= kColorRgb16; ++code) {
    for (int32_t width : widths) {
      for (int32_t height : {1, 3, 5, 8}) {
        const std::vector<uint8_t> src =
            test::RandomBytes(ColorConverter::SourceRowBytes(code, width) * height, seed++);
        ExpectSameAsPlain(code, src, width, height);
      }
    }
  }
}

// Frames this large take the streaming stores, which start at the first
// 16-byte boundary of each row; rows and buffers at every 4-byte offset move
// that boundary around.
TEST_P(PackedPath, MatchesPlainOnFramesLargeEnoughForStreamingStores) {
  struct Size {
    int32_t width, height;
  };
  uint32_t seed = 99;
  for (const Size size : {Size{1024, 700}, Size{1031, 700}, Size{1600, 1200}}) {
    ASSERT_GE(ImageBytes(size.width, size.height), ColorConverter::kStreamingBytes);
    for (int32_t code = kColorMono8; code <= kColorRgb16; ++code) {
      const std::vector<uint8_t> src =
          test::RandomBytes(ColorConverter::SourceRowBytes(code, size.width) * size.height, seed++);
      std::vector<uint8_t> plain(ImageBytes(size.width, size.height), 0xA5);
      m_plain->ConvertToBgr(code, plain.data(), src.data(), size.width, size.height);
      for (size_t offset : {0, 4, 8, 12}) {
        std::vector<uint8_t> buffer(offset + plain.size(), 0xA5);
        m_packed->ConvertToBgr(code, buffer.data() + offset, src.data(), size.width, size.height);
        EXPECT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin() + offset))
            << "coding " << code << " " << size.width << " x " << size.height << " offset "
            << offset;
        EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + offset, 0xA5), offset);
      }
      const size_t stride = 4 * static_cast<size_t>(size.width);
      const std::vector<uint8_t> widened =
          test::WidenedBgr(plain, size.width, size.height, stride, 0xA5);
      for (size_t offset : {0, 4, 8, 12, 32}) {
        std::vector<uint8_t> buffer(offset + widened.size(), 0xA5);
        m_packed->ConvertToRgb32(code, buffer.data() + offset, stride, src.data(), size.width,
                                 size.height);
        EXPECT_TRUE(std::equal(widened.begin(), widened.end(), buffer.begin() + offset))
            << "RGB32 coding " << code << " " << size.width << " x " << size.height << " offset "
            << offset;
        EXPECT_EQ(std::count(buffer.begin(), buffer.begin() + offset, 0xA5), offset);
      }
    }
  }
}

// Streaming forced on every coding, with each row's first 64-byte boundary
// moved around by the destination's offset, and the source at odd and even
// places in its 64-byte lines; the bytes around the image stay as they were.
TEST_P(PackedPath, MatchesPlainWithStreamingStoresAtEveryOffset) {
  if (GetParam() < ConvertPath::kAvx2) GTEST_SKIP() << "SSE2 never streams";
  m_packed->SetStreamingBytes(0);
  uint32_t seed = 7;
  for (int32_t code = kColorMono8; code <= kColorRgb16; ++code) {
    for (int32_t width : {64, 67, 130, 197, 643}) {
      const int32_t height = 5;
      const size_t srcBytes = ColorConverter::SourceRowBytes(code, width) * height;
      const std::vector<uint8_t> frame = test::RandomBytes(srcBytes + 48, seed++);
      std::vector<uint8_t> plain(ImageBytes(width, height), 0xA5);
      for (size_t srcOffset : {0, 1, 3, 16, 33, 48}) {
        const std::vector<uint8_t> src(frame.begin() + srcOffset, frame.end());
        m_plain->ConvertToBgr(code, plain.data(), src.data(), width, height);
        for (size_t offset = 0; offset < 64; offset += 4) {
          std::vector<uint8_t> buffer(offset + plain.size() + 64, 0xA5);
          m_packed->ConvertToBgr(code, buffer.data() + offset, src.data(), width, height);
          ASSERT_TRUE(std::equal(plain.begin(), plain.end(), buffer.begin() + offset))
              << "coding " << code << " width " << width << " destination offset " << offset
              << " source offset " << srcOffset;
          ASSERT_EQ(std::count(buffer.begin(), buffer.begin() + offset, 0xA5), offset);
          ASSERT_EQ(std::count(buffer.end() - 64, buffer.end(), 0xA5), 64);
        }
        // The 32-bit rows, with 4 bytes of padding so that each row's first
        // 64-byte boundary moves too.
        const size_t stride = 4 * static_cast<size_t>(width) + 4;
        const std::vector<uint8_t> widened = test::WidenedBgr(plain, width, height, stride, 0xA5);
        for (size_t offset = 0; offset < 64; offset += 4) {
          std::vector<uint8_t> buffer(offset + widened.size() + 64, 0xA5);
          m_packed->ConvertToRgb32(code, buffer.data() + offset, stride, src.data(), width, height);
          ASSERT_TRUE(std::equal(widened.begin(), widened.end(), buffer.begin() + offset))
              << "RGB32 coding " << code << " width " << width << " destination offset " << offset
              << " source offset " << srcOffset;
          ASSERT_EQ(std::count(buffer.begin(), buffer.begin() + offset, 0xA5), offset);
          ASSERT_EQ(std::count(buffer.end() - 64, buffer.end(), 0xA5), 64);
        }
      }
    }
  }
}

// Every 16-bit sample value in every channel, at each sample shift the
// tables can set (0 up to the capped 16), in frames whose width leaves a
// tail after the whole blocks.
TEST_P(PackedPath, MatchesPlainForEverySixteenBitSampleAtEachShift) {
  constexpr int32_t kWidth = 269;
  constexpr int32_t kHeight = (65536 + kWidth - 1) / kWidth;
  std::vector<uint8_t> mono(2 * kWidth * kHeight);
  std::vector<uint8_t> rgb(6 * kWidth * kHeight);
  for (int32_t i = 0; i < kWidth * kHeight; ++i) {
    const uint16_t samples[3] = {static_cast<uint16_t>(i), static_cast<uint16_t>(i * 7 + 3),
                                 static_cast<uint16_t>(~i)};
    mono[2 * i] = static_cast<uint8_t>(samples[0] >> 8);
    mono[2 * i + 1] = static_cast<uint8_t>(samples[0]);
    for (int c = 0; c < 3; ++c) {
      rgb[6 * i + 2 * c] = static_cast<uint8_t>(samples[c] >> 8);
      rgb[6 * i + 2 * c + 1] = static_cast<uint8_t>(samples[c]);
    }
  }
  struct Setting {
    int32_t highByteFlag, significantBits, shift;
  };
  for (const Setting s :
       {Setting{1, 16, 8}, Setting{0, 8, 0}, Setting{0, 9, 1}, Setting{0, 10, 2}, Setting{0, 12, 4},
        Setting{0, 15, 7}, Setting{0, 16, 8}, Setting{0, 21, 13}, Setting{0, 30, 16}}) {
    m_packed->BuildColorTables(s.highByteFlag, s.significantBits);
    m_plain->BuildColorTables(s.highByteFlag, s.significantBits);
    ASSERT_EQ(m_packed->SampleShift(), s.shift);
    SCOPED_TRACE(testing::Message() << "shift " << s.shift);
    ExpectSameAsPlain(kColorMono16, mono, kWidth, kHeight);
    ExpectSameAsPlain(kColorRgb16, rgb, kWidth, kHeight);
    if (HasFailure()) return;
  }
}

// Every (Y, U, V) triple once, in frames of one U each: the frame's rows are
// the 256 V values and each row carries all 256 Y values (in 4:2:2 and 4:1:1
// as the first luma of a group, the others scrambled).
TEST_P(PackedPath, MatchesPlainForEveryYuv444Triple) {
  std::vector<uint8_t> src(256 * 256 * 3);
  for (int u = 0; u < 256; ++u) {
    for (int v = 0; v < 256; ++v) {
      for (int y = 0; y < 256; ++y) {
        uint8_t* p = &src[(v * 256 + y) * 3];
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(y);
        p[2] = static_cast<uint8_t>(v);
      }
    }
    ExpectSameAsPlain(kColorYuv444, src, 256, 256);
    if (HasFailure()) return;
  }
}

TEST_P(PackedPath, MatchesPlainForEveryYuv422Triple) {
  std::vector<uint8_t> src(256 * 256 * 4);
  for (int u = 0; u < 256; ++u) {
    for (int v = 0; v < 256; ++v) {
      for (int y = 0; y < 256; ++y) {
        uint8_t* p = &src[(v * 256 + y) * 4];
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(y);
        p[2] = static_cast<uint8_t>(v);
        p[3] = static_cast<uint8_t>(y * 7 + v);
      }
    }
    ExpectSameAsPlain(kColorYuv422, src, 512, 256);
    if (HasFailure()) return;
  }
}

TEST_P(PackedPath, MatchesPlainForEveryYuv411Triple) {
  std::vector<uint8_t> src(256 * 256 * 6);
  for (int u = 0; u < 256; ++u) {
    for (int v = 0; v < 256; ++v) {
      for (int y = 0; y < 256; ++y) {
        uint8_t* p = &src[(v * 256 + y) * 6];
        p[0] = static_cast<uint8_t>(u);
        p[1] = static_cast<uint8_t>(y);
        p[2] = static_cast<uint8_t>(255 - y);
        p[3] = static_cast<uint8_t>(v);
        p[4] = static_cast<uint8_t>(y * 3 + u);
        p[5] = static_cast<uint8_t>(y ^ 0x5A);
      }
    }
    ExpectSameAsPlain(kColorYuv411, src, 1024, 256);
    if (HasFailure()) return;
  }
}

std::string PathParamName(const testing::TestParamInfo<ConvertPath>& info) {
  return test::PathName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Paths, PackedPath, testing::ValuesIn(test::PackedPathsHere()),
                         PathParamName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(PackedPath);

}  // namespace
}  // namespace lumoxa
