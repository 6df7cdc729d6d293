/*
 * Writes an image as an uncompressed 24-bit BMP file. Write checks its arguments and the size,
 * builds both headers in one buffer field by field, and then writes headers and pixels through a
 * StillFile. The file is committed only when all of the writes succeeded.
 */
#include "image/bmp_writer.h"

#include <cstdio>

#include "image/color_converter.h"
#include "image/still_file.h"

namespace lumoxa {

namespace {

// BITMAPFILEHEADER (14 bytes) followed by BITMAPINFOHEADER (40 bytes), all
// fields little-endian.
constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderBytes = 40;
// These offsets count from the start of the file, so the info header's fields begin at 14.
constexpr size_t kOffsetType = 0;
constexpr size_t kOffsetFileSize = 2;
constexpr size_t kOffsetReserved1 = 6;
constexpr size_t kOffsetReserved2 = 8;
constexpr size_t kOffsetPixels = 10;
constexpr size_t kOffsetInfoSize = 14;
constexpr size_t kOffsetWidth = 18;
constexpr size_t kOffsetHeight = 22;
constexpr size_t kOffsetPlanes = 26;
constexpr size_t kOffsetBitCount = 28;
constexpr size_t kOffsetCompression = 30;
constexpr size_t kOffsetImageSize = 34;
constexpr size_t kOffsetXPelsPerMeter = 38;
constexpr size_t kOffsetYPelsPerMeter = 42;
constexpr size_t kOffsetColorsUsed = 46;
constexpr size_t kOffsetColorsImportant = 50;

constexpr uint16_t kTypeBm = 0x4D42;  // "BM"
constexpr uint32_t kCompressionNone = 0;

// Low byte first whatever the machine's byte order: 0x4D42 is stored as 42 4D, the letters B and
// M.
void StoreLe16(uint8_t* p, size_t offset, uint16_t v) {
  p[offset] = static_cast<uint8_t>(v);
  p[offset + 1] = static_cast<uint8_t>(v >> 8);
}

void StoreLe32(uint8_t* p, size_t offset, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) {
    p[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

}  // namespace

// Returns 1 on success and 0 on any failure. The pixels are written as they are, so image must
// already hold bottom-up BGR rows with the stride of BgrStride.
int32_t BmpWriter::Write(const char* path, const uint8_t* image, int32_t width,
                         int32_t height) const {
  if (path == nullptr || image == nullptr || width <= 0 || height <= 0) {
    return 0;
  }
  // Multiplied in 64 bits, so that a large picture cannot wrap round before the limit is checked.
  const uint64_t imageBytes =
      static_cast<uint64_t>(ColorConverter::BgrStride(width)) * static_cast<uint64_t>(height);
  // bfSize is a 32-bit field.
  if (imageBytes > UINT32_MAX - kHeaderBytes) {
    return 0;
  }

  uint8_t header[kHeaderBytes] = {};
  StoreLe16(header, kOffsetType, kTypeBm);
  StoreLe32(header, kOffsetFileSize, static_cast<uint32_t>(kHeaderBytes + imageBytes));
  StoreLe16(header, kOffsetReserved1, 0);
  StoreLe16(header, kOffsetReserved2, 0);
  StoreLe32(header, kOffsetPixels, kHeaderBytes);
  StoreLe32(header, kOffsetInfoSize, kInfoHeaderBytes);
  StoreLe32(header, kOffsetWidth, static_cast<uint32_t>(width));
  // Positive: the rows are stored bottom-up.
  StoreLe32(header, kOffsetHeight, static_cast<uint32_t>(height));
  StoreLe16(header, kOffsetPlanes, 1);
  StoreLe16(header, kOffsetBitCount, 24);
  StoreLe32(header, kOffsetCompression, kCompressionNone);
  StoreLe32(header, kOffsetImageSize, static_cast<uint32_t>(imageBytes));
  StoreLe32(header, kOffsetXPelsPerMeter, 0);
  StoreLe32(header, kOffsetYPelsPerMeter, 0);
  StoreLe32(header, kOffsetColorsUsed, 0);
  StoreLe32(header, kOffsetColorsImportant, 0);

  StillFile file;
  if (!file.Open(path)) {
    return 0;
  }
  std::FILE* stream = file.Stream();
  // Unbuffered, so each of the three writes goes to the file as it is made
  // and a failing one stops the rest.
  std::setvbuf(stream, nullptr, _IONBF, 0);
  bool ok =
      std::fwrite(header, 1, kFileHeaderBytes, stream) == kFileHeaderBytes &&
      std::fwrite(header + kFileHeaderBytes, 1, kInfoHeaderBytes, stream) == kInfoHeaderBytes &&
      std::fwrite(image, 1, imageBytes, stream) == imageBytes;
  // A failed write discards the temporary file when file goes out of scope.
  if (ok) {
    // Commit can fail too, and its result then decides what Write returns.
    ok = file.Commit();
  }
  return ok ? 1 : 0;
}

}  // namespace lumoxa
