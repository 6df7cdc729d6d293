/*
 * Counts how often each 8-bit value occurs per channel of a frame, in the converted picture and,
 * for YUV codings, in the raw Y samples. Begin must succeed first, as it checks the frame, sizes
 * the band buffer and clears the partial counts. CountBand then adds each converted band to two
 * partial tables, one for even and one for odd pixels. CountLuma reads YUV luma straight from the
 * source, and Finish merges the partial tables into the result.
 */
#include "image/frame_histogram.h"

#include <new>

#include "protocol/iidc_modes.h"

namespace lumoxa {

namespace {

bool IsYuv(int32_t colorCode) {
  return colorCode == kColorYuv411 || colorCode == kColorYuv422 || colorCode == kColorYuv444;
}
bool IsMono(int32_t colorCode) { return colorCode == kColorMono8 || colorCode == kColorMono16; }

// An empty histogram gives 0 rather than dividing zero by zero.
double Share(uint32_t count, uint64_t pixels) {
  return pixels == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(pixels);
}

}  // namespace

double Histogram::ClippedLow(int32_t channel) const {
  return channel >= 0 && channel < kChannels ? Share(counts[channel][0], pixels) : 0.0;
}

double Histogram::ClippedHigh(int32_t channel) const {
  return channel >= 0 && channel < kChannels ? Share(counts[channel][kBins - 1], pixels) : 0.0;
}

uint32_t Histogram::Peak(int32_t channel) const {
  if (channel < 0 || channel >= kChannels) {
    return 0;
  }
  return *std::max_element(counts[channel].begin(), counts[channel].end());
}

bool HistogramBuilder::Begin(const FrameView& frame, Histogram* h) {
  if (frame.bytes == nullptr || frame.width <= 0 || frame.height <= 0) {
    return false;
  }
  const size_t rowBytes = ColorConverter::SourceRowBytes(frame.colorCode, frame.width);
  // Dividing instead of multiplying rules out overflow, and a cut last row does not count: 39
  // bytes of 10-byte rows hold 3 rows, too few for a height of 4.
  if (rowBytes == 0 || frame.byteCount / rowBytes < static_cast<size_t>(frame.height)) {
    return false;
  }
  const size_t bandBytes = ColorConverter::BgrStride(frame.width) *
                           static_cast<size_t>(std::min(frame.height, kBandRows));
  try {
    // The buffer only grows, so later frames of the same or a smaller size allocate nothing.
    if (m_band.size() < bandBytes) {
      m_band.assign(bandBytes, 0);
    }
  } catch (const std::bad_alloc&) {
    return false;
  }
  h->colorCode = frame.colorCode;
  h->width = frame.width;
  h->height = frame.height;
  h->pixels = static_cast<uint64_t>(frame.width) * static_cast<uint64_t>(frame.height);
  h->mono = IsMono(frame.colorCode);
  // The builder may be used again, and counts left from an earlier frame would be added to this
  // one.
  m_partial = {};
  return true;
}

void HistogramBuilder::CountBand(const FrameView& frame, int32_t rows) {
  const size_t stride = ColorConverter::BgrStride(frame.width);
  auto& even = m_partial[0];
  auto& odd = m_partial[1];
  // Begin has refused unknown codings, so this leaves RGB 8 and RGB 16.
  const bool lumaFromColour = !IsYuv(frame.colorCode) && !IsMono(frame.colorCode);
  const auto width = static_cast<size_t>(frame.width);
  if (IsMono(frame.colorCode)) {
    // Red, green and blue are one grey: it is counted once, as green.
    for (int32_t r = 0; r < rows; ++r) {
      const uint8_t* p = m_band.data() + static_cast<size_t>(r) * stride;
      for (size_t x = 0; x < width; ++x, p += 3) {
        ++m_partial[x & 1][Histogram::kGreen][p[1]];
      }
    }
    return;
  }
  // The band is bottom-up, which does not matter to counts; stepping by stride skips the row
  // padding.
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* p = m_band.data() + static_cast<size_t>(r) * stride;
    size_t x = 0;
    for (; x + 1 < width; x += 2, p += 6) {
      ++even[Histogram::kBlue][p[0]];
      ++even[Histogram::kGreen][p[1]];
      ++even[Histogram::kRed][p[2]];
      ++odd[Histogram::kBlue][p[3]];
      ++odd[Histogram::kGreen][p[4]];
      ++odd[Histogram::kRed][p[5]];
    }
    // The last pixel of an odd width has an even index.
    if (x < width) {
      ++even[Histogram::kBlue][p[0]];
      ++even[Histogram::kGreen][p[1]];
      ++even[Histogram::kRed][p[2]];
    }
    if (lumaFromColour) {
      const uint8_t* q = m_band.data() + static_cast<size_t>(r) * stride;
      for (size_t i = 0; i < width; ++i, q += 3) {
        // BT.601 weights x 256, rounded: 77 R + 150 G + 29 B.
        ++m_partial[i & 1][Histogram::kLuma][(77 * q[2] + 150 * q[1] + 29 * q[0] + 128) >> 8];
      }
    }
  }
}

void HistogramBuilder::Finish(Histogram* h) const {
  for (int32_t ch = 0; ch < Histogram::kChannels; ++ch) {
    for (int32_t b = 0; b < Histogram::kBins; ++b) {
      // Adding keeps the YUV luma that CountLuma has already put in h; the partial luma is zero
      // for those codings.
      h->counts[ch][b] += m_partial[0][ch][b] + m_partial[1][ch][b];
    }
  }
  // The copies have to follow the merge, since green is complete only then.
  if (h->mono) {
    // The grey shown is the sample as the picture shows it.
    h->counts[Histogram::kRed] = h->counts[Histogram::kGreen];
    h->counts[Histogram::kBlue] = h->counts[Histogram::kGreen];
    h->counts[Histogram::kLuma] = h->counts[Histogram::kGreen];
  }
}

void HistogramBuilder::CountLuma(const FrameView& frame, Histogram* h) {
  auto& luma = h->counts[Histogram::kLuma];
  if (!IsYuv(frame.colorCode)) {
    return;
  }
  const size_t rowBytes = ColorConverter::SourceRowBytes(frame.colorCode, frame.width);
  const auto width = static_cast<size_t>(frame.width);
  for (int32_t r = 0; r < frame.height; ++r) {
    const uint8_t* row = frame.bytes + static_cast<size_t>(r) * rowBytes;
    switch (frame.colorCode) {
      case kColorYuv411:  // U Y0 Y1 V Y2 Y3
        for (size_t x = 0; x < width; ++x) {
          static constexpr size_t kLuma[4] = {1, 2, 4, 5};
          // Pixel 6 is the third of group 1: 6 / 4 * 6 + 4 = byte 10.
          ++luma[row[x / 4 * 6 + kLuma[x % 4]]];
        }
        break;
      case kColorYuv422:  // U Y0 V Y1
        for (size_t x = 0; x < width; ++x) {
          // Pixel 5 is the second of group 2: 8 + 1 + 2 = byte 11.
          ++luma[row[x / 2 * 4 + 1 + 2 * (x % 2)]];
        }
        break;
      default:  // U Y V
        for (size_t x = 0; x < width; ++x) {
          ++luma[row[3 * x + 1]];
        }
        break;
    }
  }
}

}  // namespace lumoxa
