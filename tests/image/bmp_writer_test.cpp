// The BMP file: its header fields, pixel order and failures.

#include "image/bmp_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "image/color_converter.h"
#include "tests/image/image_test_util.h"

namespace lumoxa {
namespace {

using test::ImageBytes;
using test::ReadFile;
using test::TempDir;

// Writes pictures with BmpWriter into a temporary folder and reads the files back as bytes, to
// check the 54-byte header, the pixel data after it and the results 1 and 0. Le32 and Le16
// assemble header fields from little-endian bytes without a bounds check, so the tests assert the
// file size before they call them. The failure tests also look for what a refused or broken write
// could leave behind: a file or an open descriptor.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

TEST(BmpWriter, HeaderOfA640By480Frame) {
  TempDir dir;
  // A row of 640 pixels takes 1920 bytes, already a multiple of 4, so there is no padding: 1920 x
  // 480 = 921600 bytes, plus 54 of header, gives 921654.
  const std::vector<uint8_t> image(ImageBytes(640, 480), 0x40);
  ASSERT_EQ(BmpWriter().Write(dir.File("a.bmp").c_str(), image.data(), 640, 480), 1);
  const std::vector<uint8_t> file = ReadFile(dir.File("a.bmp"));
  ASSERT_EQ(file.size(), 921654u);
  struct Field {
    const char* name;
    size_t offset;
    int size;
    uint32_t value;
  };
  const Field fields[] = {
      {"bfType", 0, 2, 0x4D42},      {"bfSize", 2, 4, 921654},      {"bfReserved1", 6, 2, 0},
      {"bfReserved2", 8, 2, 0},      {"bfOffBits", 10, 4, 54},      {"biSize", 14, 4, 40},
      {"biWidth", 18, 4, 640},       {"biHeight", 22, 4, 480},      {"biPlanes", 26, 2, 1},
      {"biBitCount", 28, 2, 24},     {"biCompression", 30, 4, 0},   {"biSizeImage", 34, 4, 921600},
      {"biXPelsPerMeter", 38, 4, 0}, {"biYPelsPerMeter", 42, 4, 0}, {"biClrUsed", 46, 4, 0},
      {"biClrImportant", 50, 4, 0},
  };
  for (const Field& f : fields) {
    // The size picks the reader; a two-byte field read with Le32 would take in the field behind it
    // as well.
    EXPECT_EQ(f.size == 2 ? Le16(file, f.offset) : Le32(file, f.offset), f.value) << f.name;
  }
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.end()), image);
}

// The writer takes the converter's output as it is: bottom-left pixel first,
// rows padded with the zeros of the cleared image buffer.
TEST(BmpWriter, TwoByTwoFileStartsWithTheBottomLeftPixelAndHasZeroPadding) {
  TempDir dir;
  const uint8_t rgb[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // The converter leaves row padding alone, so the zeros expected in the file come from this fill.
  std::vector<uint8_t> image(ImageBytes(2, 2), 0);
  ColorConverter().ConvertToBgr(kColorRgb8, image.data(), rgb, 2, 2);
  ASSERT_EQ(BmpWriter().Write(dir.File("small.bmp").c_str(), image.data(), 2, 2), 1);
  const std::vector<uint8_t> file = ReadFile(dir.File("small.bmp"));
  ASSERT_EQ(file.size(), 70u);
  EXPECT_EQ(Le32(file, 2), 70u);
  EXPECT_EQ(Le32(file, 34), 16u);
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 54, file.end()),
            (std::vector<uint8_t>{9, 8, 7, 12, 11, 10, 0, 0, 3, 2, 1, 6, 5, 4, 0, 0}));
  // The rows start at 54 and 62 and hold 6 pixel bytes each, which puts their padding at 60, 61,
  // 68 and 69.
  for (size_t padding : {60, 61, 68, 69}) EXPECT_EQ(file[padding], 0) << padding;
}

TEST(BmpWriter, AnExistingFileIsTruncated) {
  TempDir dir;
  const std::string path = dir.File("again.bmp");
  // The first file has 192 x 64 + 54 = 12342 bytes; if the second write did not truncate it, that
  // size would remain instead of 70.
  const std::vector<uint8_t> big(ImageBytes(64, 64), 1);
  ASSERT_EQ(BmpWriter().Write(path.c_str(), big.data(), 64, 64), 1);
  const std::vector<uint8_t> small(ImageBytes(2, 2), 2);
  ASSERT_EQ(BmpWriter().Write(path.c_str(), small.data(), 2, 2), 1);
  EXPECT_EQ(std::filesystem::file_size(path), 70u);
}

TEST(BmpWriter, APathThatCannotBeCreatedGivesZeroAndNoFile) {
  TempDir dir;
  // The parent folder is not created, so opening the file must fail; the writer is not expected to
  // make folders.
  const std::string path = dir.File("missing-folder/x.bmp");
  const std::vector<uint8_t> image(ImageBytes(4, 4), 0);
  EXPECT_EQ(BmpWriter().Write(path.c_str(), image.data(), 4, 4), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(BmpWriter().Write(nullptr, image.data(), 4, 4), 0);
}

TEST(BmpWriter, AWriteErrorGivesZeroAndClosesTheFile) {
  // Listing the descriptors opens one itself, but it does so in both counts, so the comparison
  // still holds.
  const size_t fdsBefore = test::OpenFileDescriptors();
  // Every write to /dev/full fails for lack of space. A 2 x 2 picture is small enough to wait in a
  // stream buffer, where the error may show only on flush or close, while 921600 bytes are likely
  // to fail during the write.
  for (int32_t side : {2, 640}) {
    const std::vector<uint8_t> image(ImageBytes(side, side), 0);
    EXPECT_EQ(BmpWriter().Write("/dev/full", image.data(), side, side), 0) << side;
  }
  EXPECT_EQ(test::OpenFileDescriptors(), fdsBefore);
}

// The exact pixel total matters in the last case: 196608 bytes a row x 65536 rows is 3 x 2 to the
// 32nd, which wraps to 0 in 32-bit arithmetic, so the size has to be checked in a wider type.
TEST(BmpWriter, EmptyOrOversizedPicturesAreRefusedWithoutAFile) {
  TempDir dir;
  const std::string path = dir.File("never.bmp");
  const uint8_t pixel[4] = {};
  EXPECT_EQ(BmpWriter().Write(path.c_str(), pixel, 0, 1), 0);
  EXPECT_EQ(BmpWriter().Write(path.c_str(), pixel, 1, -1), 0);
  EXPECT_EQ(BmpWriter().Write(path.c_str(), nullptr, 1, 1), 0);
  // 65536 x 65536 pixels would not fit the 32-bit size fields; the image is
  // never read.
  EXPECT_EQ(BmpWriter().Write(path.c_str(), pixel, 65536, 65536), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace lumoxa
