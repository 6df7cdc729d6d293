#include "image/color_converter.h"

#include "image/packed_rows.h"

namespace lumoxa {

namespace {

// Table sums are luma and chroma scaled by 256; 65280 is 255 x 256.
inline uint8_t Clamp(int32_t x) {
  if (x < 0) {
    return 0;
  }
  if (x > 65280) {
    return 255;
  }
  return static_cast<uint8_t>(x >> 8);
}

inline int32_t LoadSample16(const uint8_t* p) { return (p[0] << 8) | p[1]; }

// One destination pixel of P bytes; the 32-bit one is opaque.
template <int32_t P>
inline void PutPixel(uint8_t* d, uint8_t b, uint8_t g, uint8_t r) {
  d[0] = b;
  d[1] = g;
  d[2] = r;
  if constexpr (P == 4) {
    d[3] = 0xFF;
  }
}

}  // namespace

ColorConverter::ColorConverter() {
  BuildColorTables(1, 16);
  SetPath(BestPath());
}

void ColorConverter::BuildColorTables(int32_t highByteFlag, int32_t significantBits) {
  for (int32_t i = 0; i < 256; ++i) {
    m_vToRed[i] = 359 * (i - 128);
    m_uToGreen[i] = -88 * (i - 128);
    m_vToGreen[i] = -183 * (i - 128);
    m_uToBlue[i] = 454 * (i - 128);
    m_y[i] = 256 * i;
  }
  m_highByteFlag = highByteFlag;
  m_significantBits = significantBits;
  int32_t shift = highByteFlag != 0 ? 8 : significantBits - 8;
  if (shift < 0) {
    shift = 0;
  }
  // A 16-bit sample shifted by 16 or more is 0 already; capping keeps the
  // shift of a 32-bit int defined for any significantBits.
  if (shift > 16) {
    shift = 16;
  }
  m_sampleShift = shift;
}

void ColorConverter::ConvertToBgr(int32_t colorCode, uint8_t* dst, const uint8_t* src,
                                  int32_t width, int32_t height) const {
  if (colorCode < kColorMono8 || colorCode > kColorRgb16) {
    return;
  }
  if (dst == nullptr || src == nullptr || width <= 0 || height <= 0) {
    return;
  }
  ConvertFrame<3>(colorCode, dst, BgrStride(width), true, src, width, height);
}

void ColorConverter::ConvertToRgb32(int32_t colorCode, uint8_t* dst, size_t dstStride,
                                    const uint8_t* src, int32_t width, int32_t height) const {
  if (colorCode < kColorMono8 || colorCode > kColorRgb16) {
    return;
  }
  if (dst == nullptr || src == nullptr || width <= 0 || height <= 0) {
    return;
  }
  if (dstStride < 4 * static_cast<size_t>(width)) {
    return;
  }
  ConvertFrame<4>(colorCode, dst, dstStride, false, src, width, height);
}

template <int32_t P>
void ColorConverter::ConvertFrame(int32_t colorCode, uint8_t* dst, size_t stride, bool bottomUp,
                                  const uint8_t* src, int32_t width, int32_t height) const {
  const size_t srcRow = SourceRowBytes(colorCode, width);
  const ConvertPath path = m_path.load(std::memory_order_relaxed);
  const bool stream = path >= ConvertPath::kAvx2 && stride * height >= m_streamingBytes;
  // Source row r, the top of the picture first, fills destination row r of
  // the picture. Each row starts at its own stride multiple, so the rows
  // never drift however the last group of a row is cut.
  auto rowOut = [&](int32_t r) {
    return dst + static_cast<size_t>(bottomUp ? height - 1 - r : r) * stride;
  };
  auto rowIn = [&](int32_t r) { return src + static_cast<size_t>(r) * srcRow; };
  // Sets of kMaxRows neighbouring rows, the frame's rows in order: the
  // source and the destination are each read or written as one stream, which
  // the processor's prefetchers follow. Row r of each of four parts of the
  // frame together, four streams from far apart, was measured slower on
  // every coding and wide path (bench_convert with frames from memory:
  // RGB 16 to 32-bit pixels 1.4 x a memcpy against 1.0 x, YUV 4:2:2 to BGR
  // on AVX2 2.5 x against 1.0 x).
  constexpr int32_t kSet = packed::RowSet::kMaxRows;
  for (int32_t r = 0; r < height; r += kSet) {
    packed::RowSet rows{};
    for (int32_t q = r; q < height && rows.count < kSet; ++q) {
      rows.src[rows.count] = rowIn(q);
      rows.dst[rows.count] = rowOut(q);
      ++rows.count;
    }
    const int32_t done = PackedRows<P>(colorCode, path, stream, rows, width);
    for (int32_t i = 0; i < rows.count; ++i) {
      PlainRow<P>(colorCode, rows.dst[i], rows.src[i], done, width);
    }
  }
#if defined(LUMOXA_PACKED_X86)
  // Streaming stores are not ordered with later stores; the fence makes the
  // image complete before whatever tells another thread it is ready.
  if (stream) {
    packed::FinishStreaming();
  }
#endif
}

bool ColorConverter::HasMmx() const { return Path() != ConvertPath::kPlain; }

ConvertPath ColorConverter::Path() const { return m_path.load(std::memory_order_relaxed); }

ConvertPath ColorConverter::SetPath(ConvertPath wanted) {
  const ConvertPath best = BestPath();
  const ConvertPath use = static_cast<int32_t>(wanted) < static_cast<int32_t>(best) ? wanted : best;
  m_path.store(use, std::memory_order_relaxed);
  return use;
}

ConvertPath ColorConverter::BestPath() {
#if defined(LUMOXA_PACKED_X86)
  // Every x86-64 processor has CPUID and SSE2. The AVX2 test also checks that
  // the operating system saves the YMM registers (OSXSAVE and XCR0).
  // The AVX-512 path needs byte permutes across the register (VBMI) beside
  // the byte and word instructions (BW); processors with BW alone take AVX2.
  static const ConvertPath best =
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi")
          ? ConvertPath::kAvx512
      : __builtin_cpu_supports("avx2") ? ConvertPath::kAvx2
                                       : ConvertPath::kSse2;
  return best;
#else
  return ConvertPath::kPlain;
#endif
}

size_t ColorConverter::BgrStride(int32_t width) {
  if (width <= 0) {
    return 0;
  }
  return (3 * static_cast<size_t>(width) + 3) & ~static_cast<size_t>(3);
}

size_t ColorConverter::SourceRowBytes(int32_t colorCode, int32_t width) {
  if (width <= 0) {
    return 0;
  }
  const size_t w = static_cast<size_t>(width);
  switch (colorCode) {
    case kColorMono8:
      return w;
    case kColorYuv411:
      return (w + 3) / 4 * 6;
    case kColorYuv422:
      return (w + 1) / 2 * 4;
    case kColorYuv444:
    case kColorRgb8:
      return 3 * w;
    case kColorMono16:
      return 2 * w;
    case kColorRgb16:
      return 6 * w;
    default:
      return 0;
  }
}

namespace {

#if defined(LUMOXA_PACKED_X86)
// A converter of one row at a time applied to each row of the set; every row
// has the same width, so each converts the same count.
template <typename RowFn>
int32_t EachRow(const packed::RowSet& rows, RowFn convert) {
  int32_t done = 0;
  for (int32_t i = 0; i < rows.count; ++i) {
    done = convert(rows.src[i], rows.dst[i]);
  }
  return done;
}
#endif

}  // namespace

// Converts the rows' leading pixels on a packed path and returns how many,
// always a multiple of the coding's group size; the table path does the rest.
template <int32_t P>
int32_t ColorConverter::PackedRows(int32_t colorCode, ConvertPath path, bool stream,
                                   const packed::RowSet& rows, int32_t width) const {
#if defined(LUMOXA_PACKED_X86)
  const int32_t shift = m_sampleShift;
  switch (path) {
    case ConvertPath::kAvx512:
      switch (colorCode) {
        case kColorMono8:
          return packed::Mono8RowsAvx512<P>(rows, width, stream);
        case kColorYuv411:
          return packed::Yuv411RowsAvx512<P>(rows, width, stream);
        case kColorYuv422:
          return packed::Yuv422RowsAvx512<P>(rows, width, stream);
        case kColorYuv444:
          return packed::Yuv444RowsAvx512<P>(rows, width, stream);
        case kColorRgb8:
          return packed::Rgb8RowsAvx512<P>(rows, width, stream);
        case kColorMono16:
          return packed::Mono16RowsAvx512<P>(rows, width, shift, stream);
        default:
          return packed::Rgb16RowsAvx512<P>(rows, width, shift, stream);
      }
    case ConvertPath::kAvx2:
      switch (colorCode) {
        case kColorMono8:
          return packed::Mono8RowsAvx2<P>(rows, width, stream);
        case kColorYuv411:
          return packed::Yuv411RowsAvx2<P>(rows, width, stream);
        case kColorYuv422:
          return packed::Yuv422RowsAvx2<P>(rows, width, stream);
        case kColorYuv444:
          return packed::Yuv444RowsAvx2<P>(rows, width, stream);
        case kColorRgb8:
          if constexpr (P == 4) {
            return packed::Rgb8RowsRgb32Avx2(rows, width, stream);
          } else {
            return packed::Rgb8RowsAvx2(rows, width, stream);
          }
        case kColorMono16:
          return packed::Mono16RowsAvx2<P>(rows, width, shift, stream);
        default:
          if constexpr (P == 4) {
            return packed::Rgb16RowsRgb32Avx2(rows, width, shift, stream);
          } else {
            return packed::Rgb16RowsAvx2(rows, width, shift, stream);
          }
      }
    case ConvertPath::kSse2:
      switch (colorCode) {
        case kColorMono8:
          return EachRow(rows,
                         [&](auto s, auto d) { return packed::Mono8RowSse2<P>(s, d, width); });
        case kColorYuv411:
          return EachRow(rows,
                         [&](auto s, auto d) { return packed::Yuv411RowSse2<P>(s, d, width); });
        case kColorYuv422:
          return EachRow(rows,
                         [&](auto s, auto d) { return packed::Yuv422RowSse2<P>(s, d, width); });
        case kColorYuv444:
          return EachRow(rows,
                         [&](auto s, auto d) { return packed::Yuv444RowSse2<P>(s, d, width); });
        case kColorMono16:
          return EachRow(
              rows, [&](auto s, auto d) { return packed::Mono16RowSse2<P>(s, d, width, shift); });
        default:
          return 0;
      }
    default:
      return 0;
  }
#else
  (void)colorCode, (void)path, (void)stream, (void)rows, (void)width;
  return 0;
#endif
}

template <int32_t P>
void ColorConverter::PlainRow(int32_t colorCode, uint8_t* dst, const uint8_t* src, int32_t first,
                              int32_t last) const {
  switch (colorCode) {
    case kColorMono8:
      Mono8Row<P>(dst, src, first, last);
      break;
    case kColorYuv411:
      Yuv411Row<P>(dst, src, first, last);
      break;
    case kColorYuv422:
      Yuv422Row<P>(dst, src, first, last);
      break;
    case kColorYuv444:
      Yuv444Row<P>(dst, src, first, last);
      break;
    case kColorRgb8:
      Rgb8Row<P>(dst, src, first, last);
      break;
    case kColorMono16:
      Mono16Row<P>(dst, src, first, last);
      break;
    default:
      Rgb16Row<P>(dst, src, first, last);
      break;
  }
}

template <int32_t P>
void ColorConverter::StoreYuv(uint8_t* dst, int32_t y, int32_t u, int32_t v) const {
  const int32_t luma = m_y[y];
  PutPixel<P>(dst, Clamp(luma + m_uToBlue[u]), Clamp(luma + m_uToGreen[u] + m_vToGreen[v]),
              Clamp(luma + m_vToRed[v]));
}

// The plain rows convert pixels first to last - 1; first is a multiple of the
// group size.
template <int32_t P>
void ColorConverter::Mono8Row(uint8_t* dst, const uint8_t* src, int32_t first, int32_t last) const {
  for (int32_t x = first; x < last; ++x) {
    StoreYuv<P>(dst + P * x, src[x], 128, 128);
  }
}

// Groups U Y0 Y1 V Y2 Y3; a cut last group draws only the pixels that fit.
template <int32_t P>
void ColorConverter::Yuv411Row(uint8_t* dst, const uint8_t* src, int32_t first,
                               int32_t last) const {
  for (int32_t x = first; x < last; x += 4) {
    const uint8_t* g = src + x / 4 * 6;
    const int32_t u = g[0];
    const int32_t v = g[3];
    const uint8_t luma[4] = {g[1], g[2], g[4], g[5]};
    const int32_t n = last - x < 4 ? last - x : 4;
    for (int32_t i = 0; i < n; ++i) {
      StoreYuv<P>(dst + P * (x + i), luma[i], u, v);
    }
  }
}

// Groups U Y0 V Y1; an odd width draws only Y0 of the last group.
template <int32_t P>
void ColorConverter::Yuv422Row(uint8_t* dst, const uint8_t* src, int32_t first,
                               int32_t last) const {
  for (int32_t x = first; x < last; x += 2) {
    const uint8_t* g = src + x * 2;
    StoreYuv<P>(dst + P * x, g[1], g[0], g[2]);
    if (x + 1 < last) {
      StoreYuv<P>(dst + P * (x + 1), g[3], g[0], g[2]);
    }
  }
}

// Pixels U Y V.
template <int32_t P>
void ColorConverter::Yuv444Row(uint8_t* dst, const uint8_t* src, int32_t first,
                               int32_t last) const {
  for (int32_t x = first; x < last; ++x) {
    const uint8_t* p = src + 3 * x;
    StoreYuv<P>(dst + P * x, p[1], p[0], p[2]);
  }
}

template <int32_t P>
void ColorConverter::Rgb8Row(uint8_t* dst, const uint8_t* src, int32_t first, int32_t last) const {
  for (int32_t x = first; x < last; ++x) {
    PutPixel<P>(dst + P * x, src[3 * x + 2], src[3 * x + 1], src[3 * x]);
  }
}

// Only the low 8 bits of the shifted sample remain, so a sample wider than
// the significant bits wraps instead of saturating.
template <int32_t P>
void ColorConverter::Mono16Row(uint8_t* dst, const uint8_t* src, int32_t first,
                               int32_t last) const {
  for (int32_t x = first; x < last; ++x) {
    const int32_t v = (LoadSample16(src + 2 * x) >> m_sampleShift) & 0xFF;
    StoreYuv<P>(dst + P * x, v, 128, 128);
  }
}

template <int32_t P>
void ColorConverter::Rgb16Row(uint8_t* dst, const uint8_t* src, int32_t first, int32_t last) const {
  for (int32_t x = first; x < last; ++x) {
    const uint8_t* p = src + 6 * x;
    PutPixel<P>(dst + P * x, static_cast<uint8_t>(LoadSample16(p + 4) >> m_sampleShift),
                static_cast<uint8_t>(LoadSample16(p + 2) >> m_sampleShift),
                static_cast<uint8_t>(LoadSample16(p) >> m_sampleShift));
  }
}

}  // namespace lumoxa
