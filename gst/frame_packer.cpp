/*
 * Copies camera frames row by row into buffers whose rows may be wider, and turns 6-byte RGB
 * pixels into 8-byte RGBA on the way. The two row-size helpers feed both the layout test, which
 * tells whether this copy can be skipped, and the copy itself. Pack checks all sizes before it
 * writes, then copies, zeroes the padding and shifts the samples of each row in turn. Nothing is
 * kept between calls.
 */
#include "gst/frame_packer.h"

#include <algorithm>
#include <cstring>

#include "camera/video_mode_table.h"
#include "platform/byte_order.h"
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
  if (colorCode == kColorRgb16) {
    return kRgba64PixelBytes * width;
  }
  return SourceRowBytes(colorCode, width);
}

bool FramePacker::SameLayout(int32_t colorCode, uint32_t width, uint64_t destinationStride,
                             uint32_t shift) {
  // RGB 16 gains an alpha and a shifted Mono 16 changes its samples, so neither can match. The
  // test against 0 keeps an unknown coding from matching a stride of 0.
  return colorCode != kColorRgb16 && (colorCode != kColorMono16 || shift == 0) &&
         SourceRowBytes(colorCode, width) != 0 &&
         SourceRowBytes(colorCode, width) == destinationStride;
}

bool FramePacker::Pack(int32_t colorCode, uint32_t width, uint32_t height, const uint8_t* source,
                       size_t sourceBytes, uint8_t* destination, size_t destinationStride,
                       size_t destinationBytes, uint32_t shift) {
  const uint64_t sourceRow = SourceRowBytes(colorCode, width);
  const uint64_t destinationRow = DestinationRowBytes(colorCode, width);
  // The last row needs no padding behind it: with 10-byte rows at a stride of 12, 3 rows fit in 2
  // * 12 + 10 = 34 bytes.
  if (sourceRow == 0 || height == 0 || destinationStride < destinationRow ||
      sourceRow * height > sourceBytes ||
      static_cast<uint64_t>(destinationStride) * (height - 1) + destinationRow > destinationBytes) {
    return false;
  }
  const bool sixteen = colorCode == kColorMono16 || colorCode == kColorRgb16;
  shift = sixteen ? shift % 16 : 0;
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* in = source + sourceRow * y;
    uint8_t* out = destination + destinationStride * y;
    if (colorCode != kColorRgb16) {
      std::memcpy(out, in, sourceRow);
    } else {
      for (uint32_t x = 0; x < width; ++x) {
        std::memcpy(out, in, kRgb16PixelBytes);
        out[6] = 0xFF;
        out[7] = 0xFF;
        in += kRgb16PixelBytes;
        out += kRgba64PixelBytes;
      }
    }
    // Padding is zero, never what a pooled buffer held before.
    const size_t rowEnd = std::min<size_t>(destinationStride * (y + 1), destinationBytes);
    if (destinationStride * y + destinationRow < rowEnd) {
      std::memset(destination + destinationStride * y + destinationRow, 0,
                  rowEnd - destinationStride * y - destinationRow);
    }
    if (shift == 0) {
      continue;
    }
    // Every 16-bit sample of the row (alpha, all ones, stays so).
    uint8_t* row = destination + destinationStride * y;
    for (uint64_t i = 0; i + 1 < destinationRow; i += 2) {
      // Alpha is bytes 6 and 7 of each 8-byte pixel; a shift by 6 would turn its 0xFFFF into
      // 0xFFC0.
      if (colorCode == kColorRgb16 && i % kRgba64PixelBytes == 6) {
        continue;
      }
      const auto sample = static_cast<uint32_t>(LoadBe16(row, i)) << shift;
      StoreBe16(row, i, static_cast<uint16_t>(sample));
    }
  }
  return true;
}

}  // namespace lumoxa::gstsrc
