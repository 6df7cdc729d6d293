#pragma once
// The IIDC fixed video formats 0 to 2: image geometry, pixel format and
// isochronous packet size of every VideoModeCode and FrameRateCode. Lookups
// outside the tables answer 0 (ColorCode: kColorNone) and read nothing
// outside them.

#include <cstdint>

#include "image/color_converter.h"
#include "protocol/iidc_modes.h"

namespace lumoxa {

// FrameRateCode and VideoModeCode, as the protocol numbers them.
using iidc::kFixedModeCount;
using iidc::kFormat7First;
using iidc::kFormat7Last;
using iidc::kFrameRateCount;

// Frame and image sizes are handed on as signed 32-bit byte counts.
constexpr uint64_t kMaxFrameBytes = 0x7FFFFFFF;

class VideoModeTable {
 public:
  static bool IsFixedMode(int32_t videoMode) {
    return videoMode >= 0 && videoMode < kFixedModeCount;
  }
  static bool IsFormat7Mode(int32_t videoMode) {
    return videoMode >= kFormat7First && videoMode <= kFormat7Last;
  }
  static bool IsFrameRate(int32_t frameRate) {
    return frameRate >= 0 && frameRate < kFrameRateCount;
  }

  static int32_t Width(int32_t videoMode);
  static int32_t Height(int32_t videoMode);
  static int32_t BitsPerPixel(int32_t videoMode);
  static int32_t Color(int32_t videoMode);
  // width x height x bits per pixel / 8.
  static int32_t BytesPerFrame(int32_t videoMode);
  // 0 where the rate does not exist for the mode.
  static int32_t QuadletsPerPacket(int32_t videoMode, int32_t frameRate);
  static int32_t BytesPerPacket(int32_t videoMode, int32_t frameRate);

  // Frames per second of a FrameRateCode (0 outside 0 to 5).
  static double FramesPerSecond(int32_t frameRate);
  // Bytes of a width x height source frame that the conversion to BGR reads:
  // whole pixel groups per row (two pixels for YUV 4:2:2, four for YUV 4:1:1),
  // so an odd width reads a little beyond width x bits / 8 per row.
  // 0 for an unknown colour coding.
  static uint64_t ConversionSourceBytes(int32_t colorCode, uint32_t width, uint32_t height);
  // True when frameBytes (a camera's or a ring's frame size) hold every
  // source byte the conversion of width x height pixels reads and fit the
  // signed 32-bit byte counts that frames are handed on with.
  static bool FrameHoldsImage(int32_t colorCode, uint32_t width, uint32_t height,
                              uint64_t frameBytes);
};

}  // namespace lumoxa
