#pragma once
// Writes a 24-bit uncompressed BMP file from a bottom-up BGR image, the
// output of ColorConverter::ConvertToBgr.

#include <cstdint>

namespace lumoxa {

class BmpWriter {
 public:
  static constexpr int32_t kHeaderBytes = 54;

  // image holds ColorConverter::BgrStride(width) * height bytes, the last
  // picture row first; they are written unchanged after the header.
  // Returns 1 when the whole file was written; 0 when the file cannot be
  // created, when width or height is below 1 or too large for the header, or
  // when a write fails. A failure leaves an earlier file of that name as it
  // was (StillFile).
  int32_t Write(const char* path, const uint8_t* image, int32_t width, int32_t height) const;
};

}  // namespace lumoxa
