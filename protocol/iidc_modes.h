#pragma once
// The IIDC video modes: the colour codings, the frame-rate codes, the fixed
// modes of Formats 0 to 2 with their packet sizes. The packet limits of the
// bus speeds are in isoch_bandwidth.h.

#include <cstdint>

namespace lumoxa {

// Colour coding IDs (COLOR_CODING_ID and the fixed modes); kColorNone marks a
// failed query and the reserved Format_0 Mode_7.
enum ColorCode : int32_t {
  kColorMono8 = 0,
  kColorYuv411 = 1,
  kColorYuv422 = 2,
  kColorYuv444 = 3,
  kColorRgb8 = 4,
  kColorMono16 = 5,
  kColorRgb16 = 6,
  kColorNone = 7,
};

namespace iidc {

inline constexpr int32_t kColorCodingCount = 7;

// The camera's 16-bit samples (Mono16, RGB16) are big-endian and carry this
// many significant bits, in their low bits.
inline constexpr int32_t kSampleSignificantBits = 10;

// Bits per pixel of a colour coding; 0 for anything else.
constexpr uint32_t CodingBitsPerPixel(int32_t colorCode) {
  constexpr uint32_t kBits[kColorCodingCount] = {8, 12, 16, 24, 24, 16, 48};
  return colorCode >= 0 && colorCode < kColorCodingCount ? kBits[colorCode] : 0;
}

// Image bytes of width x height pixels in a coding.
constexpr uint64_t CodingImageBytes(int32_t colorCode, uint32_t width, uint32_t height) {
  return static_cast<uint64_t>(width) * height * CodingBitsPerPixel(colorCode) / 8;
}

// FrameRateCode: 0 = 1.875, 1 = 3.75, 2 = 7.5, 3 = 15, 4 = 30, 5 = 60 fps.
inline constexpr int32_t kFrameRateCount = 6;
// 1.875 fps is 8/15 s; each code doubles the rate.
constexpr uint64_t FramePeriodNs(int32_t frameRate) {
  return 8'000'000'000ull / (15ull << frameRate);
}

// VideoModeCode: format x 8 + mode for Formats 0 to 2; 24 + mode for Format_7.
inline constexpr int32_t kFixedModeCount = 24;
inline constexpr int32_t kModesPerFormat = 8;
inline constexpr int32_t kFormat7First = 24;
inline constexpr int32_t kFormat7Last = 31;

struct FixedMode {
  uint32_t width;
  uint32_t height;
  uint32_t bitsPerPixel;
  ColorCode colorCode;
  // Quadlets per isochronous packet at FrameRateCode 0..5; 0: rate not offered.
  uint32_t quadletsPerPacket[kFrameRateCount];
};

inline constexpr FixedMode kFixedModes[kFixedModeCount] = {
    // Format_0
    {160, 120, 24, kColorYuv444, {0, 0, 15, 30, 60, 0}},
    {320, 240, 16, kColorYuv422, {0, 20, 40, 80, 160, 0}},
    {640, 480, 12, kColorYuv411, {0, 60, 120, 240, 480, 0}},
    {640, 480, 16, kColorYuv422, {0, 80, 160, 320, 640, 0}},
    {640, 480, 24, kColorRgb8, {0, 120, 240, 480, 960, 0}},
    {640, 480, 8, kColorMono8, {0, 40, 80, 160, 320, 640}},
    {640, 480, 16, kColorMono16, {0, 80, 160, 320, 640, 0}},
    {0, 0, 0, kColorNone, {0, 0, 0, 0, 0, 0}},
    // Format_1
    {800, 600, 16, kColorYuv422, {0, 125, 250, 500, 1000, 0}},
    {800, 600, 24, kColorRgb8, {0, 0, 375, 750, 0, 0}},
    {800, 600, 8, kColorMono8, {0, 0, 125, 250, 500, 1000}},
    {1024, 768, 16, kColorYuv422, {96, 192, 384, 768, 0, 0}},
    {1024, 768, 24, kColorRgb8, {144, 288, 576, 0, 0, 0}},
    {1024, 768, 8, kColorMono8, {48, 96, 192, 384, 768, 0}},
    {800, 600, 16, kColorMono16, {0, 125, 250, 500, 1000, 0}},
    {1024, 768, 16, kColorMono16, {96, 192, 384, 768, 0, 0}},
    // Format_2
    {1280, 960, 16, kColorYuv422, {160, 320, 640, 0, 0, 0}},
    {1280, 960, 24, kColorRgb8, {240, 480, 960, 0, 0, 0}},
    {1280, 960, 8, kColorMono8, {80, 160, 320, 640, 0, 0}},
    {1600, 1200, 16, kColorYuv422, {250, 500, 1000, 0, 0, 0}},
    {1600, 1200, 24, kColorRgb8, {375, 750, 0, 0, 0, 0}},
    {1600, 1200, 8, kColorMono8, {125, 250, 500, 1000, 0, 0}},
    {1280, 960, 16, kColorMono16, {160, 320, 640, 0, 0, 0}},
    {1600, 1200, 16, kColorMono16, {250, 500, 1000, 0, 0, 0}},
};

}  // namespace iidc
}  // namespace lumoxa
