#pragma once
// What the simulated camera knows of the IIDC video modes: the fixed modes of
// Formats 0 to 2 with their packet sizes per frame rate, the frame periods of
// the rates, and the bits per pixel of the Format_7 colour codings.

#include <cstdint>

namespace lumoxa::sim {

struct FixedMode {
  uint32_t width;
  uint32_t height;
  uint32_t bitsPerPixel;
  int colorCode;         // 7 = none (the reserved Format_0 Mode_7)
  uint32_t quadlets[6];  // quadlets per packet at frame-rate code 0..5; 0 = rate not offered
};

inline constexpr int kFixedModeCount = 24;  // format x 8 + mode, formats 0 to 2
inline constexpr int kRateCount = 6;        // 1.875, 3.75, 7.5, 15, 30, 60 frames per second
inline constexpr int kColorCodeCount =
    7;  // Mono 8, YUV 4:1:1, 4:2:2, 4:4:4, RGB 8, Mono 16, RGB 16

inline constexpr FixedMode kFixedModes[kFixedModeCount] = {
    {160, 120, 24, 3, {0, 0, 15, 30, 60, 0}},       {320, 240, 16, 2, {0, 20, 40, 80, 160, 0}},
    {640, 480, 12, 1, {0, 60, 120, 240, 480, 0}},   {640, 480, 16, 2, {0, 80, 160, 320, 640, 0}},
    {640, 480, 24, 4, {0, 120, 240, 480, 960, 0}},  {640, 480, 8, 0, {0, 40, 80, 160, 320, 640}},
    {640, 480, 16, 5, {0, 80, 160, 320, 640, 0}},   {0, 0, 0, 7, {0, 0, 0, 0, 0, 0}},
    {800, 600, 16, 2, {0, 125, 250, 500, 1000, 0}}, {800, 600, 24, 4, {0, 0, 375, 750, 0, 0}},
    {800, 600, 8, 0, {0, 0, 125, 250, 500, 1000}},  {1024, 768, 16, 2, {96, 192, 384, 768, 0, 0}},
    {1024, 768, 24, 4, {144, 288, 576, 0, 0, 0}},   {1024, 768, 8, 0, {48, 96, 192, 384, 768, 0}},
    {800, 600, 16, 5, {0, 125, 250, 500, 1000, 0}}, {1024, 768, 16, 5, {96, 192, 384, 768, 0, 0}},
    {1280, 960, 16, 2, {160, 320, 640, 0, 0, 0}},   {1280, 960, 24, 4, {240, 480, 960, 0, 0, 0}},
    {1280, 960, 8, 0, {80, 160, 320, 640, 0, 0}},   {1600, 1200, 16, 2, {250, 500, 1000, 0, 0, 0}},
    {1600, 1200, 24, 4, {375, 750, 0, 0, 0, 0}},    {1600, 1200, 8, 0, {125, 250, 500, 1000, 0, 0}},
    {1280, 960, 16, 5, {160, 320, 640, 0, 0, 0}},   {1600, 1200, 16, 5, {250, 500, 1000, 0, 0, 0}},
};

// Frame period of frame-rate code 0..5: 1.875 fps is 8/15 s, each code doubles the rate.
inline constexpr uint64_t FramePeriodNs(int rate) { return 8'000'000'000ull / (15ull << rate); }

// Largest payload of one isochronous packet at ISO speed code 0..2 (S100,
// S200, S400); a higher code counts as S400.
inline constexpr uint32_t MaxIsoPayloadBytes(int speedCode) {
  return 1024u << (speedCode < 0 ? 0 : (speedCode > 2 ? 2 : speedCode));
}

// Bits per pixel of a colour coding 0..6; 0 for anything else.
inline constexpr uint32_t CodingBitsPerPixel(int colorCode) {
  constexpr uint32_t kBits[kColorCodeCount] = {8, 12, 16, 24, 24, 16, 48};
  return colorCode >= 0 && colorCode < kColorCodeCount ? kBits[colorCode] : 0;
}

// Image bytes of width x height pixels in a coding.
inline constexpr uint64_t CodingImageBytes(int colorCode, uint32_t width, uint32_t height) {
  return static_cast<uint64_t>(width) * height * CodingBitsPerPixel(colorCode) / 8;
}

}  // namespace lumoxa::sim
