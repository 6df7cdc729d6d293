// The JPEG file as libjpeg's own decompressor reads it back, and the
// writer's failures.

#include "image/jpeg_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <vector>

// jpeglib.h uses FILE without including <stdio.h> itself.
#include <jpeglib.h>

#include "image/color_converter.h"
#include "tests/image/image_test_util.h"

namespace lumoxa {
namespace {

using test::ImageBytes;
using test::ReadFile;
using test::TempDir;

// Writes generated pictures with JpegWriter, reads the files back through libjpeg, and compares
// header facts and pixels with the source. Decode prepares the decompressor and its error
// handling, DecodeInto sets the return point for library errors, and ReadAll does the reading. A
// decoding error jumps back to DecodeInto and leaves `ok` false, so the tests assert `ok` before
// they look at the other fields. MakePicture supplies each picture twice, as the writer's input
// and as the reference for the decoded pixels. The failure tests check the return value together
// with LastError, the file's absence or the open descriptors.
struct Decoded {
  bool ok = false;
  int32_t width = 0;
  int32_t height = 0;
  int32_t components = 0;
  J_COLOR_SPACE colorSpace = JCS_UNKNOWN;
  bool jfif = false;
  bool progressive = false;
  std::vector<uint8_t> pixels;  // top row first, `components` bytes a pixel
};

// Pairs libjpeg's error manager with the jump target. The handler finds this struct through the
// decompressor's client_data, so both must outlive every library call made on that decompressor.
struct DecodeErrors {
  jpeg_error_mgr pub;
  std::jmp_buf exit;
};

// libjpeg requires that error_exit does not return; its default handler would end the whole test
// process. The jump makes setjmp in DecodeInto return 1, which is valid only while DecodeInto is
// still on the stack.
[[noreturn]] void DecodeFailed(j_common_ptr cinfo) {
  std::longjmp(static_cast<DecodeErrors*>(cinfo->client_data)->exit, 1);
}

// Kept out of Decode so nothing in Decode changes after setjmp.
void ReadAll(jpeg_decompress_struct* cinfo, Decoded* out) {
  // The header has to be read first: it fills in the colour space and the JFIF flag, and it picks
  // the default output format, RGB for a YCbCr file and one grey channel for a greyscale file.
  jpeg_read_header(cinfo, TRUE);
  out->colorSpace = cinfo->jpeg_color_space;
  out->jfif = cinfo->saw_JFIF_marker != 0;
  // True for any file with more than one scan, so a false result also shows that a sequential file
  // holds all its components in a single scan.
  out->progressive = jpeg_has_multiple_scans(cinfo) != 0;
  jpeg_start_decompress(cinfo);
  out->width = static_cast<int32_t>(cinfo->output_width);
  out->height = static_cast<int32_t>(cinfo->output_height);
  out->components = cinfo->output_components;
  // The vector belongs to Decode, so an error jump out of this function skips no destructor. The
  // cast makes the whole product run in size_t; 160 x 120 x 3 gives 57600 bytes.
  out->pixels.resize(static_cast<size_t>(out->width) * out->height * out->components);
  while (cinfo->output_scanline < cinfo->output_height) {
    // output_scanline counts the rows already delivered and moves on with each read, so it both
    // places the row and ends the loop. At 37 pixels and 3 components, row 2 starts at byte 222.
    JSAMPROW row = out->pixels.data() +
                   static_cast<size_t>(cinfo->output_scanline) * out->width * out->components;
    jpeg_read_scanlines(cinfo, &row, 1);
  }
  // libjpeg raises an error here if rows are still unread. `ok` is set only afterwards, so it
  // stands for a complete decode.
  jpeg_finish_decompress(cinfo);
  out->ok = true;
}

void DecodeInto(std::FILE* file, jpeg_decompress_struct* cinfo, DecodeErrors* errors,
                Decoded* out) {
  // Set before jpeg_create_decompress because that call can raise an error too. The second return,
  // with a nonzero value, leaves through here, and Decode still does the cleanup.
  if (setjmp(errors->exit) != 0) return;
  jpeg_create_decompress(cinfo);
  jpeg_stdio_src(cinfo, file);
  ReadAll(cinfo, out);
}

Decoded Decode(const std::string& path) {
  Decoded out;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return out;
  // Zeroed so that jpeg_destroy_decompress finds a null memory manager, and does nothing, if
  // creation failed before making one.
  jpeg_decompress_struct cinfo{};
  DecodeErrors errors{};
  // jpeg_std_error fills in every handler, so error_exit can be replaced only after it. Both err
  // and client_data are set before creation, which clears the rest of the struct but keeps these
  // two.
  cinfo.err = jpeg_std_error(&errors.pub);
  errors.pub.error_exit = DecodeFailed;
  cinfo.client_data = &errors;
  DecodeInto(file, &cinfo, &errors, &out);
  // Reached after success and after an error jump alike. libjpeg's stdio source does not close the
  // file, so that is done separately.
  jpeg_destroy_decompress(&cinfo);
  std::fclose(file);
  return out;
}

// Looks at every adjacent byte pair without parsing segments. Inside compressed data a 0xFF byte
// is followed by a stuffed 0x00 or a restart marker, so picture data cannot imitate a frame
// header. Writing `i + 1 < size` rather than `i < size - 1` keeps an empty file from wrapping
// around.
bool HasMarker(const std::vector<uint8_t>& file, uint8_t marker) {
  for (size_t i = 0; i + 1 < file.size(); ++i) {
    if (file[i] == 0xFF && file[i + 1] == marker) return true;
  }
  return false;
}

constexpr uint8_t kSof0Baseline = 0xC0;
constexpr uint8_t kSof1Extended = 0xC1;
constexpr uint8_t kSof2Progressive = 0xC2;

// A smooth picture, red rising to the right and green downwards, so that a
// flipped or mirrored file fails; chroma edges would be blurred by the
// default 2 x 2 chroma subsampling.
struct Picture {
  int32_t width, height;
  std::vector<uint8_t> rgb;  // top-down, 3 bytes a pixel, no padding
  std::vector<uint8_t> bgr;  // the converter's bottom-up BGR layout
};

// Red and green run from 30 to below 230 and blue from 130 to below 180, which keeps the samples
// away from clipping at 0 and 255. At width 160 the last column has red 30 + 159 * 200 / 160 =
// 228. A 1 x 1 picture is the single colour 30, 30, 130.
Picture MakePicture(int32_t width, int32_t height) {
  Picture p{width, height, {}, {}};
  for (int32_t r = 0; r < height; ++r) {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t red = static_cast<uint8_t>(30 + x * 200 / width);
      const uint8_t green = static_cast<uint8_t>(30 + r * 200 / height);
      const uint8_t blue = static_cast<uint8_t>(130 + (x + r) * 50 / (width + height));
      p.rgb.insert(p.rgb.end(), {red, green, blue});
    }
  }
  p.bgr.assign(ImageBytes(width, height), 0);
  ColorConverter().ConvertToBgr(kColorRgb8, p.bgr.data(), p.rgb.data(), width, height);
  return p;
}

// Peak signal-to-noise ratio in decibels, higher meaning closer. `a` must not be empty and `b`
// must be at least as long. Equal data would divide by zero, so it returns 99 instead. An error of
// 1 in every sample gives about 48 dB; the 40 dB limit used below allows a mean squared error of
// about 6.5.
double Psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) sum += (a[i] - b[i]) * double(a[i] - b[i]);
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST(JpegWriter, QualityHundredIsABaselineSequentialYcbcrJfifFileOfThePicture) {
  TempDir dir;
  const std::string path = dir.File("a.jpg");
  // 37 x 21 fills no whole number of 8 x 8 blocks in either direction, and 1 x 1 is the smallest
  // picture. Each round writes over the previous file.
  for (const auto& [w, h] : {std::pair{160, 120}, std::pair{37, 21}, std::pair{1, 1}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    const Picture pic = MakePicture(w, h);
    JpegWriter writer;
    // The last three arguments are the quality, the progressive flag and the greyscale flag.
    ASSERT_EQ(writer.Write(path.c_str(), pic.bgr.data(), w, h, 100, 0, 0), 1);
    EXPECT_FALSE(writer.LastError().has_value());
    const Decoded d = Decode(path);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.width, w);
    EXPECT_EQ(d.height, h);
    EXPECT_EQ(d.components, 3);
    EXPECT_EQ(d.colorSpace, JCS_YCbCr);
    EXPECT_TRUE(d.jfif);
    EXPECT_FALSE(d.progressive);
    const std::vector<uint8_t> file = ReadFile(path);
    EXPECT_TRUE(HasMarker(file, kSof0Baseline));
    EXPECT_FALSE(HasMarker(file, kSof1Extended));
    EXPECT_FALSE(HasMarker(file, kSof2Progressive));
    EXPECT_GT(Psnr(d.pixels, pic.rgb), 40.0);
    // Top-left first, bottom-right last.
    for (size_t at : {size_t{0}, d.pixels.size() - 3}) {
      // For the 1 x 1 picture both offsets are 0, since its data is just 3 bytes long.
      for (size_t c = 0; c < 3; ++c) EXPECT_NEAR(d.pixels[at + c], pic.rgb[at + c], 6) << at;
    }
  }
}

TEST(JpegWriter, ProgressiveFlagWritesAProgressiveFile) {
  TempDir dir;
  const std::string path = dir.File("p.jpg");
  const Picture pic = MakePicture(64, 48);
  ASSERT_EQ(JpegWriter().Write(path.c_str(), pic.bgr.data(), 64, 48, 90, 1, 0), 1);
  const Decoded d = Decode(path);
  ASSERT_TRUE(d.ok);
  EXPECT_TRUE(d.progressive);
  EXPECT_TRUE(HasMarker(ReadFile(path), kSof2Progressive));
  EXPECT_EQ(d.components, 3);
  EXPECT_GT(Psnr(d.pixels, pic.rgb), 30.0);
}

TEST(JpegWriter, GreyscaleFlagWritesOneLumaComponent) {
  TempDir dir;
  const std::string path = dir.File("g.jpg");
  const Picture pic = MakePicture(64, 48);
  ASSERT_EQ(JpegWriter().Write(path.c_str(), pic.bgr.data(), 64, 48, 100, 0, 1), 1);
  const Decoded d = Decode(path);
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.components, 1);
  EXPECT_EQ(d.colorSpace, JCS_GRAYSCALE);
  EXPECT_FALSE(d.progressive);
  // Luma of the top-left pixel: 0.299 R + 0.587 G + 0.114 B.
  const double luma = 0.299 * pic.rgb[0] + 0.587 * pic.rgb[1] + 0.114 * pic.rgb[2];
  // The first pixel is 30, 30, 130, so the expected luma is about 41.4.
  EXPECT_NEAR(d.pixels[0], luma, 4);
}

TEST(JpegWriter, APathThatCannotBeOpenedGivesZeroAndNoFile) {
  TempDir dir;
  const std::string path = dir.File("missing-folder/x.jpg");
  const Picture pic = MakePicture(8, 8);
  JpegWriter writer;
  EXPECT_EQ(writer.Write(path.c_str(), pic.bgr.data(), 8, 8, 100, 0, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
  // A failed open is told apart from a libjpeg failure: the return value is 0 in both cases, but
  // only the latter sets LastError.
  EXPECT_FALSE(writer.LastError().has_value());
}

// The library's error exit on a failed write: the writer returns 0, the file
// is closed and (under LeakSanitizer) nothing leaks.
TEST(JpegWriter, AWriteErrorInsideTheLibraryGivesZeroAndReleasesEverything) {
  // /dev/full opens normally but fails every write with a full-device error, so the failure comes
  // after the file is open.
  const size_t fdsBefore = test::OpenFileDescriptors();
  // A small file can stay in buffers until the final flush, while a large one can overflow them
  // during compression, so the two sizes can fail at different stages.
  for (const auto& [w, h] : {std::pair{8, 8}, std::pair{640, 480}}) {
    const Picture pic = MakePicture(w, h);
    JpegWriter writer;
    EXPECT_EQ(writer.Write("/dev/full", pic.bgr.data(), w, h, 100, 0, 0), 0) << w;
    EXPECT_EQ(writer.LastError(), JpegErr::kLibrary) << w;
  }
  EXPECT_EQ(test::OpenFileDescriptors(), fdsBefore);
}

TEST(JpegWriter, APictureTheLibraryRefusesGivesZeroAndNoFile) {
  TempDir dir;
  const std::string path = dir.File("wide.jpg");
  // libjpeg takes at most 65500 pixels a side.
  const int32_t width = 65501;
  const std::vector<uint8_t> image(ImageBytes(width, 1), 0x80);
  JpegWriter writer;
  EXPECT_EQ(writer.Write(path.c_str(), image.data(), width, 1, 100, 0, 0), 0);
  EXPECT_EQ(writer.LastError(), JpegErr::kLibrary);
  EXPECT_FALSE(std::filesystem::exists(path));
  // The same writer is used again after the refusal: it must still work, and a success must clear
  // the earlier error.
  const Picture pic = MakePicture(4, 4);
  EXPECT_EQ(writer.Write(path.c_str(), pic.bgr.data(), 4, 4, 100, 0, 0), 1);
  EXPECT_FALSE(writer.LastError().has_value());
}

TEST(JpegWriter, EmptyPicturesAreRefusedWithoutAFile) {
  TempDir dir;
  const std::string path = dir.File("never.jpg");
  const uint8_t pixel[4] = {};
  // One bad argument at a time: zero width, zero height, no pixels, no path.
  EXPECT_EQ(JpegWriter().Write(path.c_str(), pixel, 0, 1, 100, 0, 0), 0);
  EXPECT_EQ(JpegWriter().Write(path.c_str(), pixel, 1, 0, 100, 0, 0), 0);
  EXPECT_EQ(JpegWriter().Write(path.c_str(), nullptr, 1, 1, 100, 0, 0), 0);
  EXPECT_EQ(JpegWriter().Write(nullptr, pixel, 1, 1, 100, 0, 0), 0);
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace lumoxa
