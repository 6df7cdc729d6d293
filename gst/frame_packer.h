#pragma once
// Lays a camera frame out as the element's buffers hold it. The camera sends
// rows without padding; GStreamer rows may be padded (to 4 bytes), and RGB 16
// has no 48-bit raw format there, so its pixels become RGBA with 16-bit
// big-endian samples and an opaque alpha. The camera's 16-bit samples (Mono
// 16, RGB 16) carry kSampleBits significant bits in their low bits, where
// GStreamer's 16-bit formats mean the whole range: with a shift they move to
// the top, so that white is white. Everything else is the camera's bytes
// unchanged. Nothing here reads beyond the source bytes given.

#include <cstddef>
#include <cstdint>

#include "protocol/iidc_modes.h"

namespace lumoxa::gstsrc {

class FramePacker {
 public:
  // Significant bits of the camera's 16-bit samples (the viewer converts
  // them with the same width).
  static constexpr uint32_t kSampleBits = iidc::kSampleSignificantBits;
  static constexpr uint32_t kFullRangeShift = 16 - kSampleBits;

  // Bytes of one camera row (whole pixel groups); 0 for an unknown coding.
  static uint64_t SourceRowBytes(int32_t colorCode, uint32_t width);
  // Bytes of one buffer row before padding.
  static uint64_t DestinationRowBytes(int32_t colorCode, uint32_t width);
  // True when the camera's frame is the buffer's image byte for byte (same
  // rows, no conversion), so a frame can be read straight into a buffer.
  // shift: bits the 16-bit samples move up (0 or kFullRangeShift).
  static bool SameLayout(int32_t colorCode, uint32_t width, uint64_t destinationStride,
                         uint32_t shift);
  // Writes height rows into destination (rows of destinationStride bytes),
  // 16-bit samples shifted up by `shift` bits.
  // False, with nothing written, when the source is shorter than the image
  // or a destination row is shorter than the image's row.
  static bool Pack(int32_t colorCode, uint32_t width, uint32_t height, const uint8_t* source,
                   size_t sourceBytes, uint8_t* destination, size_t destinationStride,
                   size_t destinationBytes, uint32_t shift);
};

}  // namespace lumoxa::gstsrc
