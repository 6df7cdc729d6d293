#pragma once
// Per-channel histograms of a raw frame as it is shown: red, green and blue
// of the converted picture, and a fourth channel, the luma: the camera's Y
// samples for the YUV codings, the grey shown for Mono 8 and Mono 16, and
// BT.601 luma of the colour shown for RGB 8 and RGB 16. With each, the share
// of clipped pixels (0 and 255).
//
// The frame is converted in bands of a few rows into a small buffer that
// stays in the processor's cache, so the histogram costs about a conversion
// and never needs a whole second image.

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "image/color_converter.h"
#include "image/frame_view.h"

namespace lumoxa {

struct Histogram {
  static constexpr int32_t kBins = 256;
  enum Channel : int32_t { kRed = 0, kGreen = 1, kBlue = 2, kLuma = 3 };
  static constexpr int32_t kChannels = 4;

  int32_t colorCode = 7;
  int32_t width = 0;
  int32_t height = 0;
  int32_t slot = -1;    // the ring slot counted, where there is one
  uint64_t pixels = 0;  // pixels counted (width x height)
  bool mono = false;    // red, green and blue are the same grey
  std::array<std::array<uint32_t, kBins>, kChannels> counts{};

  // Share (0..1) of the pixels at 0 and at 255 in a channel; 0 for none.
  double ClippedLow(int32_t channel) const;
  double ClippedHigh(int32_t channel) const;
  // The largest count of a channel (the scale of a linear plot).
  uint32_t Peak(int32_t channel) const;
};

class HistogramBuilder {
 public:
  static constexpr int32_t kBandRows = 16;

  // Counts the frame into *out. converter is anything with ColorConverter's
  // ConvertToBgr (the camera object, whose tables the picture uses). False,
  // *out untouched, when the frame's size and coding are empty or unknown or
  // its bytes do not hold every row (nothing is read beyond byteCount).
  template <typename Converter>
  bool Compute(const Converter& converter, const FrameView& frame, Histogram* out) {
    Histogram h;
    if (!Begin(frame, &h)) {
      return false;
    }
    const size_t rowBytes = ColorConverter::SourceRowBytes(frame.colorCode, frame.width);
    for (int32_t row = 0; row < frame.height; row += kBandRows) {
      const int32_t rows = std::min(kBandRows, frame.height - row);
      converter.ConvertToBgr(frame.colorCode, m_band.data(),
                             frame.bytes + static_cast<size_t>(row) * rowBytes, frame.width, rows);
      CountBand(frame, rows);
    }
    CountLuma(frame, &h);
    Finish(&h);
    *out = h;
    return true;
  }

 private:
  bool Begin(const FrameView& frame, Histogram* h);
  void CountBand(const FrameView& frame, int32_t rows);
  // Adds the two partial counts into h.
  void Finish(Histogram* h) const;
  // The luma channel where it comes from the source (YUV) or the band sums.
  static void CountLuma(const FrameView& frame, Histogram* h);

  std::vector<uint8_t> m_band;
  // Even and odd pixels are counted apart: neighbours of one colour (most
  // of a real picture) then do not wait for each other's increments.
  using Counts = std::array<std::array<uint32_t, Histogram::kBins>, Histogram::kChannels>;
  std::array<Counts, 2> m_partial{};
};

}  // namespace lumoxa
