#include "gst/frame_packer.h"

#include <cstring>

#include "camera/video_mode_table.h"
#include "protocol/iidc_modes.h"

namespace lumoxa::gstsrc {

namespace {

constexpr uint64_t kRgb16PixelBytes = 6;   // R G B, 16-bit big-endian each
constexpr uint64_t kRgba64PixelBytes = 8;  // R G B A, 16-bit big-endian each

}  // namespace

uint64_t FramePacker::SourceRowBytes(int32_t colorCode, uint32_t width) {
  return VideoModeTable::ConversionSourceBytes(colorCode, width, 1);
}

uint64_t FramePacker::DestinationRowBytes(int32_t colorCode, uint32_t width) {
  if (colorCode == kColorRgb16) return kRgba64PixelBytes * width;
  return SourceRowBytes(colorCode, width);
}

bool FramePacker::SameLayout(int32_t colorCode, uint32_t width, uint64_t destinationStride) {
  return colorCode != kColorRgb16 && SourceRowBytes(colorCode, width) != 0 &&
         SourceRowBytes(colorCode, width) == destinationStride;
}

bool FramePacker::Pack(int32_t colorCode, uint32_t width, uint32_t height, const uint8_t* source,
                       size_t sourceBytes, uint8_t* destination, size_t destinationStride,
                       size_t destinationBytes) {
  const uint64_t sourceRow = SourceRowBytes(colorCode, width);
  const uint64_t destinationRow = DestinationRowBytes(colorCode, width);
  if (sourceRow == 0 || height == 0 || destinationStride < destinationRow ||
      sourceRow * height > sourceBytes ||
      static_cast<uint64_t>(destinationStride) * (height - 1) + destinationRow > destinationBytes) {
    return false;
  }
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = source + sourceRow * y;
    uint8_t* out = destination + destinationStride * y;
    if (colorCode != kColorRgb16) {
      std::memcpy(out, in, sourceRow);
      continue;
    }
    for (uint32_t x = 0; x < width; ++x) {
      std::memcpy(out, in, kRgb16PixelBytes);
      out[6] = 0xFF;
      out[7] = 0xFF;
      in += kRgb16PixelBytes;
      out += kRgba64PixelBytes;
    }
  }
  return true;
}

}  // namespace lumoxa::gstsrc
