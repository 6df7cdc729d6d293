#pragma once
// The value of one pixel of a raw frame, for the pixel inspector: the
// colour shown (converted exactly as the picture is) and the camera's own
// value: Y, U and V for the YUV codings (the chroma samples the pixel shares
// with its neighbours in 4:1:1 and 4:2:2), the 8-bit sample of Mono 8, the
// 16-bit samples of Mono 16 and RGB 16, R, G and B of RGB 8.

#include <cstdint>
#include <string>

#include "image/frame_view.h"

namespace lumoxa {

struct PixelValue {
  bool valid = false;  // false: outside the image, or the frame is too short to hold the pixel
  int32_t x = 0;
  int32_t y = 0;
  int32_t colorCode = 7;
  uint8_t red = 0;  // as shown
  uint8_t green = 0;
  uint8_t blue = 0;
  int32_t rawCount = 0;         // 1 for the mono codings, 3 for the others
  uint32_t raw[3] = {0, 0, 0};  // Y U V, R G B, or the sample
};

class PixelProbe {
 public:
  // The pixel at (x, y), top row 0. converter is anything with
  // ColorConverter's ConvertToBgr (the camera object converts with the
  // tables the picture uses).
  template <typename Converter>
  static PixelValue Read(const Converter& converter, const FrameView& frame, int32_t x, int32_t y) {
    PixelValue value;
    uint8_t source[kMaxSourceBytes] = {};
    if (!Locate(frame, x, y, &value, source)) {
      return value;
    }
    // The pixel's own bytes as a one-pixel image of its coding.
    uint8_t bgr[4] = {};
    converter.ConvertToBgr(frame.colorCode, bgr, source, 1, 1);
    value.blue = bgr[0];
    value.green = bgr[1];
    value.red = bgr[2];
    return value;
  }

  // The status-bar text, without the locale:
  // "x 123 y 45  RGB 12 34 56  YUV 80 128 128", "... Mono8 80",
  // "... Mono16 1023", "... RGB16 1023 512 0", "... RGB8 12 34 56".
  // "" for a pixel without a value.
  static std::string StatusText(const PixelValue& value);

 private:
  static constexpr int32_t kMaxSourceBytes = 6;
  // Fills the position and raw value and the pixel's one-pixel source bytes;
  // false (value invalid) when the pixel is not inside both image and bytes.
  static bool Locate(const FrameView& frame, int32_t x, int32_t y, PixelValue* value,
                     uint8_t* source);
};

}  // namespace lumoxa
