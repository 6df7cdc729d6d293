#pragma once
// One raw frame as the camera sent it: its colour coding, its size and the
// bytes that hold it (rows without padding, 16-bit samples big-endian). The
// readers of a frame never read beyond byteCount, whatever the size says.

#include <cstddef>
#include <cstdint>

namespace lumoxa {

struct FrameView {
  int32_t colorCode = 7;
  int32_t width = 0;
  int32_t height = 0;
  const uint8_t* bytes = nullptr;
  size_t byteCount = 0;
};

}  // namespace lumoxa
