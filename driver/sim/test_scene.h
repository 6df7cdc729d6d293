#pragma once
// The picture the simulated camera sends: a deterministic test scene drawn in
// any of the seven IIDC colour codings, changed by the camera's settings.
//
// The scene, before the camera's processing (8-bit RGB, x and y from the
// top-left corner of a W x H image):
//   red = 32 + 192 x / W, green = 32 + 192 y / H, blue = 224 - 192 x / W,
// with a moving block on top: a vertical bar (RGB 224, 224, 224) over the
// full height, MovingBarWidth(W) pixels wide, whose left edge is
// MovingBarLeft(W, frame) for frame number `frame`.
//
// The camera's processing, per colour channel in 10-bit levels
// (level = 4 x scene value):
//   level x exposure x gain x white balance + brightness + black balance,
// then the knee (above the knee point the level rises at a quarter of the
// slope), the gamma curve (1023 x (level / 1023)^(1 / g)), saturation (chroma
// around the luma Y = (77 R + 150 G + 29 B) / 256 scaled by saturation /
// 128), the colour masking (below), then the negative (1023 - level),
// clamped to 0..1023 at each step.
// See SceneSettings for the factors.
//
// Colour masking (vendor MASKING on): each pixel's hue lies on the hexagon
// of the six colour axes R, Y, G, C, B, M (hue h in 0..6, R at 0, Y at 1 ...,
// from the largest and smallest of its levels); it takes the masking
// saturation and hue of the two axes around it, weighted by how near it is
// to each (a pixel on an axis only that axis's). Its chroma (largest minus
// smallest level) is scaled by saturation / 128 and its hue turned by
// (hue - 128) / 256 of the way to a neighbouring axis (up to half way, 30
// degrees), keeping the mean of the largest and smallest level. A pixel whose
// two axes are both at 128 / 128, and every grey, stays exactly as it was; so
// a change to the R axis changes the pixels with hues between M and Y and no
// others.
//
// The white gate, when displayed, is the
// outline (2 pixels wide, full white) of a rectangle centred in the image,
// H / 255 of its width and V / 255 of its height, drawn over the processed
// picture and under the moving bar.
//
// Frame counter: the first 8 pixels of the image (raster order) carry the
// low 32 bits of the frame number, most significant nibble first: pixel i is
// grey with 8-bit luma 16 x nibble_i + 8 (Mono 16 and RGB 16: the 10-bit
// sample 4 x that). Chroma is neutral (U = V = 128) in the YUV codings, so
// the program's conversion gives blue = green = red = that luma, and
// DecodeFrameCounter reads it back from converted pixels as well. The counter
// is drawn after processing: no setting changes it. Images of fewer than 8
// pixels carry no counter.
//
// Colour bars (the vendor BAR switch): the whole image is eight equal vertical
// bars, left to right white, yellow, cyan, green, magenta, red, blue, black,
// at full level (8-bit 255 / 0, 16-bit samples 1023 / 0). Bar i covers the
// columns x with 8 x / W = i. Under BAR no processing applies (not even the
// negative, brightness, saturation or masking: a reference picture), nothing moves and there is no
// frame counter; ReadFrameCounter answers -1 for such a frame.
//
// Byte layouts as the program reads them: Mono 8 Y; YUV 4:1:1 U Y0 Y1 V Y2
// Y3; YUV 4:2:2 U Y0 V Y1; YUV 4:4:4 U Y V; RGB 8 R G B; Mono 16 Y and
// RGB 16 R G B as big-endian 16-bit samples with 10 significant bits in the
// low bits. Pixel groups follow each other in raster order with no row
// padding; the chroma of a 4:1:1 or 4:2:2 group is that of its pixels'
// average colour. Frame bytes past the image (Format_7 padding) are zero.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumoxa::sim {

// What the picture depends on, taken from the camera's registers. Features
// that are off or automatic are passed with their neutral value.
struct SceneSettings {
  int colorCode = 7;  // 0..6; anything else draws nothing
  uint32_t width = 0;
  uint32_t height = 0;
  bool colourBars = false;          // vendor BAR on
  bool negative = false;            // vendor NEGA on
  uint32_t brightness = 128;        // adds 4 x (brightness - 128) levels
  uint32_t gain = 0;                // 0..192: x (1 + gain / 192)
  uint32_t shutter = 2048;          // 1929..2855: exposure relative to 1/30 s:
                                    // 0.99^(shutter - 2048) from 2048 up, 2049 - shutter below
  uint32_t whiteBalanceRed = 128;   // red x value / 128
  uint32_t whiteBalanceBlue = 128;  // blue x value / 128
  uint32_t saturation = 128;        // chroma x value / 128
  uint32_t blackBalanceRed = 128;   // adds (value - 128) levels to red
  uint32_t blackBalanceBlue = 128;  // adds (value - 128) levels to blue
  uint32_t gamma = 0;               // GAMMA value while on, 0..2: g = 1 + 0.4 x value
  uint32_t kneePoint = 1023;        // 10-bit level where the knee starts (1023: none)
  bool whiteGateShown = false;      // WHITE_GATE on and WHITE_GATE_DISP 1
  uint32_t whiteGateH = 128;        // 0..255
  uint32_t whiteGateV = 128;        // 0..255
  bool masking = false;             // vendor MASKING on
  // MASKING_SAT_R .. _M and MASKING_HUE_R .. _M values, 0..255 (128: no change).
  std::array<uint32_t, 6> maskingSaturation{128, 128, 128, 128, 128, 128};
  std::array<uint32_t, 6> maskingHue{128, 128, 128, 128, 128, 128};

  bool operator==(const SceneSettings&) const = default;
};

class TestScene {
 public:
  // Fills `length` bytes with frame number `frame`: the image (cut at
  // `length`), then zeros. Not thread-safe: one caller at a time.
  void Render(const SceneSettings& settings, uint64_t frame, uint8_t* out, uint32_t length);

  // The frame counter of a raw frame in a coding, or -1 when the data holds
  // none (too short, colour bars, not drawn by this scene).
  static int64_t ReadFrameCounter(int colorCode, const uint8_t* data, size_t length);
  // The counter from the 8-bit luma of the first 8 pixels, luma[i x step]
  // for pixel i (e.g. step 3 over a BGR row); -1 when they hold none.
  static int64_t DecodeFrameCounter(const uint8_t* luma, size_t step = 1);

  static uint32_t MovingBarWidth(uint32_t width);
  static uint32_t MovingBarLeft(uint32_t width, uint64_t frame);

  // The eight colour bars, left to right, as 8-bit R, G, B.
  static constexpr uint8_t kBarColours[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255},
                                                {0, 255, 0},     {255, 0, 255}, {255, 0, 0},
                                                {0, 0, 255},     {0, 0, 0}};

  // Largest image the scene draws; larger geometry renders as zeros.
  static constexpr uint64_t kMaxImageBytes = 64ull << 20;

 private:
  void Rebuild(const SceneSettings& settings);

  SceneSettings m_settings;  // what m_base was drawn for
  bool m_built = false;
  uint64_t m_imageBytes = 0;      // bytes of the image in its coding
  uint32_t m_groupPixels = 1;     // pixels per byte group of the coding
  uint32_t m_groupBytes = 1;      // bytes per group
  std::vector<uint8_t> m_base;    // the processed scene without bar and counter
  std::vector<uint8_t> m_barRow;  // moving-bar pixels of one row, encoded
};

}  // namespace lumoxa::sim
