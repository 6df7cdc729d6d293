#pragma once
// 24-bit BGR pixels widened to the 32-bit pixels a display shows: bytes
// B G R 0xFF in memory, which is a window's RGB32 (0xFFRRGGBB) on the
// little-endian hosts this builds for.

#include <cstdint>

namespace lumoxa {

class Rgb32Rows {
 public:
  // One row of `width` pixels; src holds 3 x width bytes, out width words.
  static void FromBgr(const uint8_t* src, uint32_t* out, int32_t width);
};

}  // namespace lumoxa
