/*
 * Draws the simulated camera's frames and reads the frame number back out of them. Render keeps
 * the encoded still scene and one encoded row of the moving bar, and calls Rebuild only when the
 * settings differ from those last drawn. Rebuild runs each pixel through Processing, then encodes
 * the pixels group by group. For each frame Render copies the still scene, lays the bar over it
 * and writes the counter last, so the bar cannot hide it. ReadFrameCounter undoes the byte layout
 * and leaves the check of the marks to DecodeFrameCounter.
 */
#include "driver/sim/test_scene.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/byte_order.h"
#include "protocol/iidc_modes.h"

namespace lumoxa::sim {

namespace {

struct Rgb10 {
  int r;
  int g;
  int b;
};

constexpr int kMaxLevel = 1023;
constexpr int kGroupMax = 4;  // pixels of the largest group (YUV 4:1:1)
constexpr uint32_t kCounterPixels = 8;
constexpr uint8_t kCounterLowNibble = 8;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Pixels and bytes of one byte group of a coding.
void GroupShape(int colorCode, uint32_t& pixels, uint32_t& bytes) {
  static constexpr uint32_t kPixels[iidc::kColorCodingCount] = {1, 4, 2, 1, 1, 1, 1};
  static constexpr uint32_t kBytes[iidc::kColorCodingCount] = {1, 6, 4, 3, 3, 2, 6};
  pixels = kPixels[colorCode];
  bytes = kBytes[colorCode];
}

// The weights add up to 256, so a grey comes back exactly: (256 v + 128) >> 8 = v. The frame
// counter relies on this to survive encoding.
int Luma8(int r8, int g8, int b8) { return (77 * r8 + 150 * g8 + 29 * b8 + 128) >> 8; }

// Inverse of the program's full-range BT.601 tables (U: 454/256, V: 359/256),
// in 14-bit fixed point.
uint8_t ChromaU(int b8, int y8) {
  // 9239 / 16384 is about 256 / 454, and adding 8192 rounds to nearest. Pure blue has luma 29, so
  // 226 x 9239 gives 127 after the shift and U = 255.
  return static_cast<uint8_t>(Clamp(128 + (((b8 - y8) * 9239 + 8192) >> 14), 0, 255));
}
uint8_t ChromaV(int r8, int y8) {
  return static_cast<uint8_t>(Clamp(128 + (((r8 - y8) * 11683 + 8192) >> 14), 0, 255));
}

// Encodes one group (m_groupPixels pixels of `px`) of a coding at `out`.
void EncodeGroup(int colorCode, const Rgb10* px, uint8_t* out) {
  // Pixels hold 10-bit levels; the shift by 2 brings them to the 8 bits of these codings.
  auto y8 = [&](int i) {
    return static_cast<uint8_t>(Luma8(px[i].r >> 2, px[i].g >> 2, px[i].b >> 2));
  };
  auto chroma = [&](int count, uint8_t& u, uint8_t& v) {
    int r = 0, g = 0, b = 0;
    for (int i = 0; i < count; ++i) {
      r += px[i].r >> 2;
      g += px[i].g >> 2;
      b += px[i].b >> 2;
    }
    // Adding half the count before dividing rounds the average to nearest. The chroma is then
    // taken against the luma of that average colour, not against the single pixels' lumas.
    r = (r + count / 2) / count;
    g = (g + count / 2) / count;
    b = (b + count / 2) / count;
    int y = Luma8(r, g, b);
    u = ChromaU(b, y);
    v = ChromaV(r, y);
  };
  uint8_t u = 0, v = 0;
  switch (colorCode) {
    case 0:
      out[0] = y8(0);
      break;
    case 1:
      chroma(4, u, v);
      out[0] = u;
      out[1] = y8(0);
      out[2] = y8(1);
      out[3] = v;
      out[4] = y8(2);
      out[5] = y8(3);
      break;
    case 2:
      chroma(2, u, v);
      out[0] = u;
      out[1] = y8(0);
      out[2] = v;
      out[3] = y8(1);
      break;
    case 3:
      chroma(1, u, v);
      out[0] = u;
      out[1] = y8(0);
      out[2] = v;
      break;
    case 4:
      out[0] = static_cast<uint8_t>(px[0].r >> 2);
      out[1] = static_cast<uint8_t>(px[0].g >> 2);
      out[2] = static_cast<uint8_t>(px[0].b >> 2);
      break;
    case 5:
      // The luma formula runs on the 10-bit levels directly, so the sample stays within 0..1023
      // and keeps the two bits the 8-bit codings drop.
      StoreBe16(out, 0,
                static_cast<uint16_t>((77 * px[0].r + 150 * px[0].g + 29 * px[0].b + 128) >> 8));
      break;
    case 6:
      StoreBe16(out, 0, static_cast<uint16_t>(px[0].r));
      StoreBe16(out, 2, static_cast<uint16_t>(px[0].g));
      StoreBe16(out, 4, static_cast<uint16_t>(px[0].b));
      break;
    default:
      break;
  }
}

// Per-channel level tables and the cross-channel steps of the processing.
class Processing {
 public:
  // Steps that act on one channel alone are folded into a table of 256 entries per channel, so
  // Apply needs one lookup for them. Saturation, masking and negative need the pixel's finished
  // levels and are only prepared here. Inputs are clamped to their ranges first.
  explicit Processing(const SceneSettings& s) {
    double exposure = 1.0;
    // The two formulas meet at 2048 with a factor of 1. Below it each step adds a whole exposure:
    // 2047 gives 2 and 1929 gives 120.
    int shutter = Clamp(static_cast<int>(s.shutter), 1929, 2855);
    if (shutter >= 2048) {
      exposure = std::pow(0.99, shutter - 2048);
    } else {
      exposure = 2049 - shutter;
    }
    double gain = 1.0 + std::min<uint32_t>(s.gain, 192) / 192.0;
    double factor[3] = {exposure * gain * std::min<uint32_t>(s.whiteBalanceRed, 4095) / 128.0,
                        exposure * gain,
                        exposure * gain * std::min<uint32_t>(s.whiteBalanceBlue, 4095) / 128.0};
    int offset = 4 * (static_cast<int>(std::min<uint32_t>(s.brightness, 4095)) - 128);
    int black[3] = {static_cast<int>(std::min<uint32_t>(s.blackBalanceRed, 4095)) - 128, 0,
                    static_cast<int>(std::min<uint32_t>(s.blackBalanceBlue, 4095)) - 128};
    const double knee = std::min<uint32_t>(s.kneePoint, kMaxLevel);
    const double gamma = 1.0 + 0.4 * std::min<uint32_t>(s.gamma, 2);
    for (int c = 0; c < 3; ++c) {
      for (int v = 0; v < 256; ++v) {
        // The lower bound keeps a negative level from reaching pow, which gives NaN for a
        // fractional exponent. The upper bound lies so far above 1023 that the result still
        // saturates after the knee has divided it by 4.
        double level = std::clamp(4.0 * v * factor[c] + offset + black[c], 0.0, 1e6);
        if (level > knee) {
          // With the knee at 800, a level of 1000 becomes 800 + 200 / 4 = 850.
          level = knee + (level - knee) / 4;
        }
        level = std::min(level, static_cast<double>(kMaxLevel));
        if (gamma != 1.0) {
          // The level is at most 1023 here, so the curve stays in range. With gamma 1 the exponent
          // is 1 / 1.4 and level 256 rises to about 380.
          level = kMaxLevel * std::pow(level / kMaxLevel, 1.0 / gamma);
        }
        m_lut[c][v] = Clamp(static_cast<int>(std::lround(level)), 0, kMaxLevel);
      }
    }
    m_saturation = static_cast<int>(std::min<uint32_t>(s.saturation, 4095));
    m_negative = s.negative;
    m_masking = s.masking;
    for (size_t axis = 0; axis < kAxes; ++axis) {
      m_maskSaturation[axis] =
          static_cast<double>(std::min<uint32_t>(s.maskingSaturation[axis], 255)) / 128.0;
      // The turn is in units of one axis step: 128 gives 0, 0 gives -0.5 and 255 gives just under
      // 0.5.
      m_maskHue[axis] =
          (static_cast<double>(std::min<uint32_t>(s.maskingHue[axis], 255)) - 128.0) / 256.0;
    }
  }

  // The arguments index the tables directly and must lie in 0..255. The order matters: masking
  // sees the saturated colour, and the negative inverts the finished result.
  Rgb10 Apply(int r8, int g8, int b8) const {
    Rgb10 p{m_lut[0][r8], m_lut[1][g8], m_lut[2][b8]};
    // At 128 the scaling would return the same levels, so it is skipped. At 256, a red of 600
    // around a luma of 500 becomes 700; at 0 all three channels become the luma.
    if (m_saturation != 128) {
      int y = (77 * p.r + 150 * p.g + 29 * p.b + 128) >> 8;
      p.r = Clamp(y + (((p.r - y) * m_saturation) >> 7), 0, kMaxLevel);
      p.g = Clamp(y + (((p.g - y) * m_saturation) >> 7), 0, kMaxLevel);
      p.b = Clamp(y + (((p.b - y) * m_saturation) >> 7), 0, kMaxLevel);
    }
    if (m_masking) {
      p = Mask(p);
    }
    if (m_negative) {
      p = {kMaxLevel - p.r, kMaxLevel - p.g, kMaxLevel - p.b};
    }
    return p;
  }

 private:
  std::array<std::array<int, 256>, 3> m_lut{};
  static constexpr size_t kAxes = 6;  // R, Y, G, C, B, M

  // The colour masking of one pixel (see the header).
  Rgb10 Mask(Rgb10 p) const {
    const int high = std::max({p.r, p.g, p.b});
    const int low = std::min({p.r, p.g, p.b});
    const int chroma = high - low;
    // A grey has no hue, and the divisions below would be by zero.
    if (chroma == 0) {
      return p;
    }
    // The hexagonal hue, 0 (R) .. 6.
    double hue = 0;
    if (high == p.r) {
      hue = static_cast<double>(p.g - p.b) / chroma;
      // Hues between M and R come out negative and wrap to the top of the range: levels 1000, 200,
      // 600 give -400 / 800 = -0.5, hence 5.5.
      if (hue < 0) {
        hue += 6;
      }
    } else if (high == p.g) {
      hue = 2.0 + static_cast<double>(p.b - p.r) / chroma;
    } else {
      hue = 4.0 + static_cast<double>(p.r - p.g) / chroma;
    }
    const auto axis = static_cast<size_t>(hue) % kAxes;
    const size_t next = (axis + 1) % kAxes;
    // The two weights add up to 1. Hue 5.5 lies between axis 5 and axis 0 with 0.5 each; hue 2
    // gives axis 2 the full weight.
    const double near = static_cast<double>(axis + 1) - hue;  // weight of `axis`
    const double far = 1.0 - near;
    // Only the axes that act on this pixel count: one at 128 / 128 with a
    // weight adds nothing, and a pixel on an axis ignores the next one.
    bool changed = false;
    for (const auto& [a, w] : {std::pair{axis, near}, std::pair{next, far}}) {
      if (w <= 0.0) {
        continue;
      }
      if (m_maskSaturation[a] != 1.0 || m_maskHue[a] != 0.0) {
        changed = true;
      }
    }
    if (!changed) {
      return p;
    }
    const double saturation = near * m_maskSaturation[axis] + far * m_maskSaturation[next];
    const double turn = near * m_maskHue[axis] + far * m_maskHue[next];
    // A turn can be as low as -0.5, and fmod keeps the sign of its argument, so 6 is added first:
    // 0.2 - 0.5 becomes 5.7.
    const double h = std::fmod(hue + turn + 6.0, 6.0);
    const double c = chroma * saturation;
    const double mid = (high + low) / 2.0;
    // Back from hue, chroma and the middle level.
    const double x = c * (1.0 - std::fabs(std::fmod(h, 2.0) - 1.0));
    double r = 0, g = 0, b = 0;
    switch (static_cast<int>(h) % 6) {
      case 0:
        r = c, g = x;
        break;
      case 1:
        r = x, g = c;
        break;
      case 2:
        g = c, b = x;
        break;
      case 3:
        g = x, b = c;
        break;
      case 4:
        r = x, b = c;
        break;
      default:
        r = c, b = x;
        break;
    }
    // Placing the lowest level half a chroma under the middle keeps the mean. Levels 800 and 400
    // with saturation 64 give chroma 200 and base 500, so the result spans 500..700 around the
    // same 600. Clamping at either end can shift that mean.
    const double base = mid - c / 2.0;
    auto level = [&](double v) {
      return Clamp(static_cast<int>(std::lround(base + v)), 0, kMaxLevel);
    };
    return Rgb10{level(r), level(g), level(b)};
  }

  int m_saturation = 128;
  bool m_negative = false;
  bool m_masking = false;
  std::array<double, kAxes> m_maskSaturation{1, 1, 1, 1, 1, 1};
  std::array<double, kAxes> m_maskHue{};
};

// Copies `count` bytes to out[offset...] as far as they lie below `limit`.
void CopyClipped(uint8_t* out, uint64_t limit, uint64_t offset, const uint8_t* src,
                 uint64_t count) {
  // Without this return the unsigned difference limit - offset below would wrap and the copy would
  // run past the buffer.
  if (offset >= limit) {
    return;
  }
  std::memcpy(out + offset, src, static_cast<size_t>(std::min(count, limit - offset)));
}

}  // namespace

uint32_t TestScene::MovingBarWidth(uint32_t width) {
  // The width is a multiple of 4, the largest pixel group, unless the image itself is narrower
  // than 4: 640 gives 40, 100 gives 4, and 2 gives 2.
  return std::min(width, std::max(4u, (width / 16) & ~3u));
}

uint32_t TestScene::MovingBarLeft(uint32_t width, uint64_t frame) {
  uint32_t span = width - MovingBarWidth(width);
  uint64_t step = std::max(4u, (width / 64) & ~3u);
  // The + 1 lets the bar reach the right edge and avoids a modulo by zero when it fills the image.
  // For width 640 the span is 600 and the step 8: frame 75 puts the bar at 600, and frame 76 gives
  // 608 % 601 = 7, cut to 4.
  return static_cast<uint32_t>((frame * step) % (static_cast<uint64_t>(span) + 1)) & ~3u;
}

// Redraws everything that does not depend on the frame number: the still scene in m_base and one
// bar row in m_barRow. Settings that cannot be drawn leave m_imageBytes at 0, which makes Render
// output zeros.
void TestScene::Rebuild(const SceneSettings& s) {
  // Recorded before the checks so that undrawable settings are remembered too and are not tried
  // again on each frame.
  m_settings = s;
  m_built = true;
  m_imageBytes = 0;
  m_base.clear();
  m_barRow.clear();
  if (s.colorCode < 0 || s.colorCode >= iidc::kColorCodingCount || s.width == 0 || s.height == 0) {
    return;
  }
  uint64_t imageBytes = iidc::CodingImageBytes(s.colorCode, s.width, s.height);
  // Checked before the buffers are sized, so oversized geometry allocates nothing.
  if (imageBytes > kMaxImageBytes) {
    return;
  }
  GroupShape(s.colorCode, m_groupPixels, m_groupBytes);

  const uint64_t pixels = static_cast<uint64_t>(s.width) * s.height;
  const uint64_t groups = (pixels + m_groupPixels - 1) / m_groupPixels;
  // The buffer holds whole groups: 10 pixels in 4:1:1 take 3 groups, or 18 bytes. The image's own
  // byte count is kept apart in m_imageBytes and limits what Render copies.
  m_base.resize(static_cast<size_t>(groups * m_groupBytes));
  m_imageBytes = imageBytes;

  const Processing processing(s);
  // Red, blue and the bar index depend only on x and green only on y, so each is worked out once
  // per column or row.
  std::vector<uint8_t> columnRed(s.width), columnBlue(s.width), columnBar(s.width),
      rowGreen(s.height);
  for (uint32_t x = 0; x < s.width; ++x) {
    // As x stays below the width, the ramp ends at 191 at most, so red stays within 32..223 and
    // blue within 33..224.
    uint32_t ramp = static_cast<uint32_t>(192ull * x / s.width);
    columnRed[x] = static_cast<uint8_t>(32 + ramp);
    columnBlue[x] = static_cast<uint8_t>(224 - ramp);
    columnBar[x] = static_cast<uint8_t>(8ull * x / s.width);
  }
  for (uint32_t y = 0; y < s.height; ++y) {
    rowGreen[y] = static_cast<uint8_t>(32 + 192ull * y / s.height);
  }

  // The white gate's outline: [left, right) x [top, bottom), 2 pixels wide.
  const uint64_t gateWidth = s.width * std::min<uint64_t>(s.whiteGateH, 255) / 255;
  const uint64_t gateHeight = s.height * std::min<uint64_t>(s.whiteGateV, 255) / 255;
  // For width 640 and H 128 the gate is 321 wide and covers columns 159 to 479. With H or V at 0
  // the rectangle is empty and nothing is drawn.
  const uint64_t gateLeft = (s.width - gateWidth) / 2, gateRight = gateLeft + gateWidth;
  const uint64_t gateTop = (s.height - gateHeight) / 2, gateBottom = gateTop + gateHeight;
  auto onGateOutline = [&](uint64_t x, uint64_t y) {
    if (!s.whiteGateShown || x < gateLeft || x >= gateRight || y < gateTop || y >= gateBottom) {
      return false;
    }
    // The 2 is added to x and y rather than taken from the unsigned right and bottom edges, which
    // could wrap for a tiny gate.
    return x < gateLeft + 2 || x + 2 >= gateRight || y < gateTop + 2 || y + 2 >= gateBottom;
  };

  auto pixelAt = [&](uint64_t p) {
    uint32_t x = static_cast<uint32_t>(p % s.width);
    uint32_t y = static_cast<uint32_t>(p / s.width);
    if (s.colourBars) {
      const uint8_t* c = kBarColours[columnBar[x]];
      return Rgb10{c[0] ? kMaxLevel : 0, c[1] ? kMaxLevel : 0, c[2] ? kMaxLevel : 0};
    }
    if (onGateOutline(x, y)) {
      return Rgb10{kMaxLevel, kMaxLevel, kMaxLevel};
    }
    return processing.Apply(columnRed[x], rowGreen[y], columnBlue[x]);
  };

  Rgb10 group[kGroupMax];
  for (uint64_t g = 0; g < groups; ++g) {
    uint64_t first = g * m_groupPixels;
    for (uint32_t i = 0; i < m_groupPixels; ++i) {
      group[i] =
          pixelAt(std::min(first + i, pixels - 1));  // a last partial group repeats its last pixel
    }
    EncodeGroup(s.colorCode, group, m_base.data() + g * m_groupBytes);
  }

  // The bar is part of the scene, so it passes through the same processing as the background; it
  // has one colour, so a single encoded group is repeated.
  const Rgb10 bar = processing.Apply(224, 224, 224);
  for (uint32_t i = 0; i < m_groupPixels; ++i) {
    group[i] = bar;
  }
  // One row of the bar, a whole number of groups, copied in one piece per row.
  const uint64_t barGroups = MovingBarWidth(s.width) / m_groupPixels + 1;
  // Render copies at most bar width / group pixels groups per row, so this length is always
  // enough.
  m_barRow.resize(static_cast<size_t>(barGroups * m_groupBytes));
  for (uint64_t g = 0; g < barGroups; ++g) {
    EncodeGroup(s.colorCode, group, m_barRow.data() + g * m_groupBytes);
  }
}

void TestScene::Render(const SceneSettings& settings, uint64_t frame, uint8_t* out,
                       uint32_t length) {
  // The frame number is not part of the settings, so consecutive frames with unchanged settings
  // reuse the encoded scene.
  if (!m_built || !(settings == m_settings)) {
    Rebuild(settings);
  }
  const uint64_t limit = std::min<uint64_t>(length, m_imageBytes);
  std::memcpy(out, m_base.data(), static_cast<size_t>(limit));
  std::memset(out + limit, 0, static_cast<size_t>(length - limit));
  if (limit == 0 || settings.colourBars) {
    return;
  }

  const uint64_t width = settings.width;
  const uint64_t barLeft = MovingBarLeft(settings.width, frame);
  const uint64_t barWidth = MovingBarWidth(settings.width);
  for (uint64_t y = 0; y < settings.height; ++y) {
    uint64_t start = y * width + barLeft;
    // The start rounds up and the end down, so only groups lying wholly inside the bar are
    // replaced. In 4:1:1 at width 642, row 1 of frame 0 has the bar on pixels 642..681 of the
    // raster, and groups 161 to 169 cover 644..679.
    uint64_t firstGroup = (start + m_groupPixels - 1) / m_groupPixels;
    uint64_t endGroup = (start + barWidth) / m_groupPixels;
    // Offsets grow from row to row, so no later row can fall below the limit either.
    if (firstGroup * m_groupBytes >= limit) {
      break;
    }
    // A very narrow bar may contain no whole group; the unsigned difference must not be used then.
    if (endGroup > firstGroup) {
      CopyClipped(out, limit, firstGroup * m_groupBytes, m_barRow.data(),
                  (endGroup - firstGroup) * m_groupBytes);
    }
  }

  if (width * settings.height < kCounterPixels) {
    return;
  }
  const uint32_t counter = static_cast<uint32_t>(frame);
  Rgb10 grey[kCounterPixels];
  for (uint32_t i = 0; i < kCounterPixels; ++i) {
    int nibble = static_cast<int>((counter >> (28 - 4 * i)) & 0xF);
    // Nibble 5 gives level 4 x 88 = 352, which the 8-bit codings store as 88, or 0x58. The
    // largest, nibble 15, gives 992 and still fits 10 bits.
    int level = 4 * (16 * nibble + kCounterLowNibble);
    grey[i] = {level, level, level};
  }
  // Six bytes per pixel is the RGB 16 case, the largest of the codings.
  uint8_t encoded[kCounterPixels * 6];
  // Group sizes 1, 2 and 4 all divide 8, so the counter fills whole groups and shares no chroma
  // with the scene.
  for (uint32_t g = 0; g < kCounterPixels / m_groupPixels; ++g) {
    EncodeGroup(settings.colorCode, grey + g * m_groupPixels, encoded + g * m_groupBytes);
  }
  CopyClipped(out, limit, 0, encoded, kCounterPixels / m_groupPixels * m_groupBytes);
}

// The caller must supply at least 7 x step + 1 bytes. The wide return type keeps -1 distinct from
// a counter of 0xFFFFFFFF.
int64_t TestScene::DecodeFrameCounter(const uint8_t* luma, size_t step) {
  uint32_t counter = 0;
  for (uint32_t i = 0; i < kCounterPixels; ++i) {
    uint8_t y = luma[i * step];
    // Each counter pixel ends in nibble 8, which tells it from other content: 0x58 yields 5, while
    // the white of the first colour bar, 0xFF, is refused.
    if ((y & 0xF) != kCounterLowNibble) {
      return -1;
    }
    counter = (counter << 4) | (y >> 4);
  }
  return counter;
}

int64_t TestScene::ReadFrameCounter(int colorCode, const uint8_t* data, size_t length) {
  if (colorCode < 0 || colorCode >= iidc::kColorCodingCount) {
    return -1;
  }
  uint32_t groupPixels = 1, groupBytes = 1;
  GroupShape(colorCode, groupPixels, groupBytes);
  // The 8 pixels must be there as whole groups: 12 bytes in 4:1:1, 48 in RGB 16.
  if (length < kCounterPixels / groupPixels * groupBytes) {
    return -1;
  }
  uint8_t luma[kCounterPixels];
  for (uint32_t i = 0; i < kCounterPixels; ++i) {
    uint32_t sample = 0;
    // The 8-bit cases use continue to go straight to the next pixel; only the 16-bit samples break
    // out to the check below.
    switch (colorCode) {
      case 0:
        luma[i] = data[i];
        continue;
      case 1:
        // Within a group the lumas sit at bytes 1, 2, 4 and 5, stepping over V at 3. Pixel 6 is
        // the third of the second group: 6 + 4 = 10.
        luma[i] = data[6 * (i / 4) + (i % 4 < 2 ? 1 + i % 4 : 2 + i % 4)];
        continue;
      case 2:
        luma[i] = data[4 * (i / 2) + 1 + 2 * (i % 2)];
        continue;
      case 3:  // U Y V: the counter's grey has Y in the middle byte
      case 4:  // R G B: and G is that grey too
        luma[i] = data[3 * i + 1];
        continue;
      case 5:
        sample = LoadBe16(data, 2 * i);
        break;
      default:
        sample = LoadBe16(data, 6 * i + 2);
        break;
    }
    // A counter sample is 4 times an 8-bit luma, so set low bits or a value above 10 bits mean
    // that no counter was drawn here.
    if (sample > 0x3FF || (sample & 3) != 0) {
      return -1;
    }
    luma[i] = static_cast<uint8_t>(sample >> 2);
  }
  return DecodeFrameCounter(luma);
}

}  // namespace lumoxa::sim
