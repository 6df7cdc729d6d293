#pragma once
// Reads a PNG file back for the tests of the PNG stills: its header fields,
// the significant bits of its sBIT chunk and its rows exactly as stored.

#include <png.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace lumoxa::test {

struct PngFile {
  int width = 0;
  int height = 0;
  int bitDepth = 0;
  int channels = 0;
  int significantBits = 0;  // from the sBIT chunk; 0 when there is none
  size_t rowBytes = 0;
  std::vector<uint8_t> bytes;  // rows top first, as stored (16-bit samples big-endian)
};

// False when the file cannot be opened or is not a PNG.
inline bool ReadPngFile(const std::string& path, PngFile* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) {
    return false;
  }
  png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(read);
  if (setjmp(png_jmpbuf(read)) != 0) {
    png_destroy_read_struct(&read, &info, nullptr);
    std::fclose(f);
    return false;
  }
  png_init_io(read, f);
  png_read_png(read, info, PNG_TRANSFORM_IDENTITY, nullptr);
  out->width = static_cast<int>(png_get_image_width(read, info));
  out->height = static_cast<int>(png_get_image_height(read, info));
  out->bitDepth = png_get_bit_depth(read, info);
  out->channels = png_get_channels(read, info);
  png_color_8p bits = nullptr;
  if (png_get_sBIT(read, info, &bits) != 0 && bits != nullptr) {
    out->significantBits = out->channels == 1 ? bits->gray : bits->red;
  }
  out->rowBytes = png_get_rowbytes(read, info);
  png_bytepp rows = png_get_rows(read, info);
  out->bytes.clear();
  for (int y = 0; y < out->height; ++y) {
    out->bytes.insert(out->bytes.end(), rows[y], rows[y] + out->rowBytes);
  }
  png_destroy_read_struct(&read, &info, nullptr);
  std::fclose(f);
  return true;
}

}  // namespace lumoxa::test
