// lumoxa-grab run as a program on the simulated camera.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

// jpeglib.h uses FILE without including <stdio.h> itself.
#include <jpeglib.h>

#include "driver/sim/test_scene.h"
#include "platform/byte_order.h"
#include "tests/tools/grab_program.h"

namespace lumoxa {
namespace {

// Colour at the middle of bar i of a W-wide row, as (red, green, blue).
struct Rgb {
  int r, g, b;
};

// The readers below return fewer than eight bars when they fail, so the size is asserted before
// indexing. That assertion leaves only this helper; the calling test carries on with its own
// checks.
void ExpectBars(const std::vector<Rgb>& barCentres, int tolerance, const char* what) {
  ASSERT_EQ(barCentres.size(), 8u);
  for (int i = 0; i < 8; ++i) {
    const uint8_t* want = sim::TestScene::kBarColours[i];
    EXPECT_NEAR(barCentres[i].r, want[0], tolerance) << what << " bar " << i;
    EXPECT_NEAR(barCentres[i].g, want[1], tolerance) << what << " bar " << i;
    EXPECT_NEAR(barCentres[i].b, want[2], tolerance) << what << " bar " << i;
  }
}

// Reads the pixels straight from the file bytes, taking them as uncompressed 24-bit. The bars are
// vertical, so one middle row is enough, and it does not matter whether rows are stored bottom up
// or top down.
std::vector<Rgb> BmpBarCentres(const std::string& file, int* width, int* height) {
  std::vector<Rgb> bars;
  // 54 bytes are the 14-byte file header plus the 40-byte info header, so the fixed offsets read
  // below stay inside the file.
  if (file.size() < 54) return bars;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(file.data());
  *width = static_cast<int>(LoadLe32(bytes, 18));
  *height = static_cast<int>(LoadLe32(bytes, 22));
  const uint32_t offBits = LoadLe32(bytes, 10);
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16, while
  // 640 needs 1920 and gets no padding.
  const int stride = (3 * *width + 3) & ~3;
  const size_t row = static_cast<size_t>(*height / 2);
  for (int i = 0; i < 8; ++i) {
    // The middle of bar i is (2i + 1) sixteenths of the width: at 640 that is x = 40 for the first
    // bar and 600 for the last.
    const size_t x = static_cast<size_t>((2 * i + 1) * *width / 16);
    const size_t at = offBits + row * stride + 3 * x;
    // A file cut short before this pixel gives no bars at all, which ExpectBars then reports.
    if (at + 3 > file.size()) return {};
    // BMP stores blue, green, red, so the bytes are taken in reverse.
    bars.push_back({bytes[at + 2], bytes[at + 1], bytes[at]});
  }
  return bars;
}

// Decodes the file with libjpeg and samples the same eight points of the middle row as
// BmpBarCentres.
std::vector<Rgb> JpegBarCentres(const std::filesystem::path& path, int* width, int* height) {
  std::vector<Rgb> bars;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return bars;
  jpeg_decompress_struct info;
  jpeg_error_mgr errors;
  // The error handler has to be in place before jpeg_create_decompress, which already reports its
  // errors through it.
  info.err = jpeg_std_error(&errors);
  jpeg_create_decompress(&info);
  jpeg_stdio_src(&info, f);
  jpeg_read_header(&info, TRUE);
  // Set between reading the header, which picks a default output colour space, and starting the
  // decompression, which fixes it. RGB output gives the three bytes per pixel that the row buffer
  // and the sampling rely on.
  info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&info);
  *width = static_cast<int>(info.output_width);
  *height = static_cast<int>(info.output_height);
  std::vector<uint8_t> rowBytes(static_cast<size_t>(info.output_width) * 3);
  JSAMPROW row = rowBytes.data();
  while (info.output_scanline < info.output_height) {
    // Taken before the read, because jpeg_read_scanlines advances output_scanline.
    const unsigned y = info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
    // The loop goes on after this row, since jpeg_finish_decompress expects every scanline to have
    // been read.
    if (y == info.output_height / 2) {
      for (int i = 0; i < 8; ++i) {
        const size_t x = static_cast<size_t>((2 * i + 1) * *width / 16);
        bars.push_back({rowBytes[3 * x], rowBytes[3 * x + 1], rowBytes[3 * x + 2]});
      }
    }
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  std::fclose(f);
  return bars;
}

// One run writes both files, so the two formats are checked against the same bar colours.
TEST_F(GrabProgram, SavesBmpAndJpegWhoseColourBarsHaveTheirColours) {
  const auto bmp = m_dir / "bars.bmp";
  const auto jpeg = m_dir / "bars.jpg";
  const RunResult run = Run("--vendor 0xDC=0x82000000 --frames 10 --bmp " + bmp.string() +
                            " --jpeg " + jpeg.string());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("camera mode before: Format_0 Mode_3 at 15 fps"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("camera mode now: Format_0 Mode_3 at 30 fps"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("frames received: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("frame rate: "), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("bmp written: " + bmp.string()), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("jpeg written: " + jpeg.string()), std::string::npos) << run.out;

  int width = 0, height = 0;
  // JPEG is lossy, so its colours get a tolerance of 12 per channel where the BMP gets 4.
  ExpectBars(BmpBarCentres(ReadFile(bmp), &width, &height), 4, "bmp");
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
  ExpectBars(JpegBarCentres(jpeg, &width, &height), 12, "jpeg");
  EXPECT_EQ(width, 640);
  EXPECT_EQ(height, 480);
}

// Asks for 30 fps in a mode where the rate is not used, and checks both the report and the saved
// picture. The BMP goes through the same 24-bit reader, so the rgb16 samples must have been
// reduced to 8 bits per channel on saving.
TEST_F(GrabProgram, RgbSixteenRunsAtTheRateTheDialogForcesAndSaves) {
  const auto bmp = m_dir / "f7.bmp";
  const RunResult run =
      Run("--size 800x600 --color rgb16 --rate 30 --vendor 0xDC=0x82000000 "
          "--frames 3 --bmp " +
          bmp.string());
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // A Format_7 camera ignores the rate register: the line says so, with the
  // rate code that the dialog stored.
  EXPECT_NE(run.out.find("rate: Format_7, the frame rate follows from the packet size"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("(rate code stored: 2 = 7.5 fps, not used)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("camera mode now: Format_7 Mode_2"), std::string::npos) << run.out;
  int width = 0, height = 0;
  ExpectBars(BmpBarCentres(ReadFile(bmp), &width, &height), 4, "bmp");
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
}

}  // namespace
}  // namespace lumoxa
