// SSE2 rows, for x86-64 processors without AVX2. SSE2 has no byte shuffle,
// so chroma is spread with shifts and the pixels are built as 32-bit
// B G R x words, made opaque for the 32-bit layout or squeezed to 24 bits
// for BGR. A block is 16 pixels.

#include "image/packed_rows.h"

#if defined(LUMOXA_PACKED_X86)

#include <emmintrin.h>

namespace lumoxa::packed {

namespace {

struct Yuv16 {
  __m128i y;    // luma in the low byte of each 16-bit lane
  __m128i uHi;  // U << 8
  __m128i vHi;  // V << 8
};

struct Bgr16 {
  __m128i b, g, r;
};

// The table arithmetic in 16-bit lanes; see packed_rows.h for why it is exact.
inline Bgr16 ToBgr(const Yuv16& p) {
  const __m128i sign = _mm_set1_epi16(static_cast<int16_t>(0x8000));
  const __m128i u = _mm_xor_si128(p.uHi, sign);
  const __m128i v = _mm_xor_si128(p.vHi, sign);
  const __m128i blue = _mm_mulhi_epi16(u, _mm_set1_epi16(454));
  const __m128i red = _mm_mulhi_epi16(v, _mm_set1_epi16(359));
  const __m128i greenHalf = _mm_add_epi16(_mm_mulhi_epi16(u, _mm_set1_epi16(-44 * 256)),
                                          _mm_mulhi_epi16(v, _mm_set1_epi16(-183 * 128)));
  return {_mm_add_epi16(p.y, blue), _mm_add_epi16(p.y, _mm_srai_epi16(greenHalf, 7)),
          _mm_add_epi16(p.y, red)};
}

// Four 32-bit pixels (the top byte ignored) to 12 bytes at the start of the
// result: each 64-bit half first drops its pixels' top bytes, then the upper
// half's 6 bytes move down next to the lower half's.
inline __m128i Squeeze(__m128i x) {
  const __m128i low3 = _mm_set1_epi64x(0x0000000000FFFFFF);
  const __m128i next3 = _mm_set1_epi64x(0x0000FFFFFF000000);
  const __m128i halves =
      _mm_or_si128(_mm_and_si128(x, low3), _mm_and_si128(_mm_srli_epi64(x, 8), next3));
  const __m128i first6 = _mm_set_epi64x(0, 0x0000FFFFFFFFFFFF);
  const __m128i second6 =
      _mm_set_epi64x(0x00000000FFFFFFFF, static_cast<int64_t>(0xFFFF000000000000));
  return _mm_or_si128(_mm_and_si128(halves, first6),
                      _mm_and_si128(_mm_srli_si128(halves, 2), second6));
}

// Four 32-bit pixels at dst: squeezed to BGR, or made opaque. A squeezed
// 16-byte store carries 12 useful bytes and the next one overwrites the
// other 4, so the last store of a BGR block ends 4 bytes past its 48: such a
// block needs 52 bytes of room in the row.
template <int32_t P>
inline void StoreQuad(uint8_t* dst, int i, __m128i pixels) {
  if constexpr (P == 3) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 12 * i), Squeeze(pixels));
  } else {
    const __m128i opaque = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16 * i), _mm_or_si128(pixels, opaque));
  }
}

// Writes 16 pixels from 16 B, G and R bytes.
template <int32_t P>
inline void StoreBgr(uint8_t* dst, __m128i b, __m128i g, __m128i r) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i bgLow = _mm_unpacklo_epi8(b, g);
  const __m128i bgHigh = _mm_unpackhi_epi8(b, g);
  const __m128i rLow = _mm_unpacklo_epi8(r, zero);
  const __m128i rHigh = _mm_unpackhi_epi8(r, zero);
  const __m128i pixels[4] = {_mm_unpacklo_epi16(bgLow, rLow), _mm_unpackhi_epi16(bgLow, rLow),
                             _mm_unpacklo_epi16(bgHigh, rHigh), _mm_unpackhi_epi16(bgHigh, rHigh)};
  for (int i = 0; i < 4; ++i) {
    StoreQuad<P>(dst, i, pixels[i]);
  }
}

template <int32_t P>
inline void StoreYuvBlock(uint8_t* dst, const Yuv16& low, const Yuv16& high) {
  const Bgr16 a = ToBgr(low);
  const Bgr16 b = ToBgr(high);
  StoreBgr<P>(dst, _mm_packus_epi16(a.b, b.b), _mm_packus_epi16(a.g, b.g),
              _mm_packus_epi16(a.r, b.r));
}

// Copies the high 16 bits of each 32-bit lane into its low 16 bits.
inline __m128i DoubleHigh(__m128i x) { return _mm_or_si128(x, _mm_srli_epi32(x, 16)); }

// 4 groups U Y0 V Y1, one per 32-bit lane, little-endian U | Y0 << 8 | ...
inline Yuv16 Load422(const uint8_t* s) {
  const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  return {_mm_srli_epi16(x, 8), DoubleHigh(_mm_slli_epi32(x, 24)),
          DoubleHigh(_mm_slli_epi32(_mm_srli_epi32(x, 16), 24))};
}

// 2 groups U Y0 Y1 V Y2 Y3 (12 bytes), gathered lane by lane.
inline Yuv16 Load411(const uint8_t* s) {
  const __m128i y = _mm_setr_epi16(s[1], s[2], s[4], s[5], s[7], s[8], s[10], s[11]);
  const __m128i u = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(s[0] << 8)),
                                       _mm_set1_epi16(static_cast<int16_t>(s[6] << 8)));
  const __m128i v = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<int16_t>(s[3] << 8)),
                                       _mm_set1_epi16(static_cast<int16_t>(s[9] << 8)));
  return {y, u, v};
}

// 8 pixels U Y V (24 bytes), gathered lane by lane.
inline Yuv16 Load444(const uint8_t* s) {
  const __m128i y = _mm_setr_epi16(s[1], s[4], s[7], s[10], s[13], s[16], s[19], s[22]);
  const __m128i u =
      _mm_slli_epi16(_mm_setr_epi16(s[0], s[3], s[6], s[9], s[12], s[15], s[18], s[21]), 8);
  const __m128i v =
      _mm_slli_epi16(_mm_setr_epi16(s[2], s[5], s[8], s[11], s[14], s[17], s[20], s[23]), 8);
  return {y, u, v};
}

// Room for a block of 16 pixels starting at pixel x: see StoreQuad.
template <int32_t P>
inline bool BlockFits(int32_t x, int32_t width) {
  if constexpr (P == 4) {
    return x + 16 <= width;
  }
  return 3 * (static_cast<int64_t>(x) + 16) + 4 <= 3 * static_cast<int64_t>(width);
}

// 16 grey pixels from their luma bytes; the same room as StoreBgr.
template <int32_t P>
inline void StoreMono(uint8_t* dst, __m128i y) {
  const __m128i yyLow = _mm_unpacklo_epi8(y, y);
  const __m128i yyHigh = _mm_unpackhi_epi8(y, y);
  const __m128i pixels[4] = {_mm_unpacklo_epi16(yyLow, yyLow), _mm_unpackhi_epi16(yyLow, yyLow),
                             _mm_unpacklo_epi16(yyHigh, yyHigh),
                             _mm_unpackhi_epi16(yyHigh, yyHigh)};
  for (int i = 0; i < 4; ++i) {
    StoreQuad<P>(dst, i, pixels[i]);
  }
}

// 8 big-endian 16-bit samples, byte-swapped, shifted right and cut to their
// low bytes in 16-bit lanes.
inline __m128i Values16(const uint8_t* s, __m128i shift) {
  const __m128i raw = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
  const __m128i swapped = _mm_or_si128(_mm_slli_epi16(raw, 8), _mm_srli_epi16(raw, 8));
  return _mm_and_si128(_mm_srl_epi16(swapped, shift), _mm_set1_epi16(0xFF));
}

}  // namespace

template <int32_t P>
int32_t Mono8RowSse2(const uint8_t* src, uint8_t* dst, int32_t width) {
  int32_t x = 0;
  for (; BlockFits<P>(x, width); x += 16) {
    StoreMono<P>(dst + P * x, _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + x)));
  }
  return x;
}

template <int32_t P>
int32_t Mono16RowSse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t shift) {
  const __m128i count = _mm_cvtsi32_si128(shift);
  int32_t x = 0;
  for (; BlockFits<P>(x, width); x += 16) {
    const uint8_t* s = src + 2 * x;
    StoreMono<P>(dst + P * x, _mm_packus_epi16(Values16(s, count), Values16(s + 16, count)));
  }
  return x;
}

template <int32_t P>
int32_t Yuv411RowSse2(const uint8_t* src, uint8_t* dst, int32_t width) {
  int32_t x = 0;
  for (; BlockFits<P>(x, width); x += 16) {
    const uint8_t* s = src + x / 4 * 6;
    StoreYuvBlock<P>(dst + P * x, Load411(s), Load411(s + 12));
  }
  return x;
}

template <int32_t P>
int32_t Yuv422RowSse2(const uint8_t* src, uint8_t* dst, int32_t width) {
  int32_t x = 0;
  for (; BlockFits<P>(x, width); x += 16) {
    const uint8_t* s = src + 2 * x;
    StoreYuvBlock<P>(dst + P * x, Load422(s), Load422(s + 16));
  }
  return x;
}

template <int32_t P>
int32_t Yuv444RowSse2(const uint8_t* src, uint8_t* dst, int32_t width) {
  int32_t x = 0;
  for (; BlockFits<P>(x, width); x += 16) {
    const uint8_t* s = src + 3 * x;
    StoreYuvBlock<P>(dst + P * x, Load444(s), Load444(s + 24));
  }
  return x;
}

#define LUMOXA_SSE2_ROWS(P)                                                      \
  template int32_t Mono8RowSse2<P>(const uint8_t*, uint8_t*, int32_t);           \
  template int32_t Mono16RowSse2<P>(const uint8_t*, uint8_t*, int32_t, int32_t); \
  template int32_t Yuv411RowSse2<P>(const uint8_t*, uint8_t*, int32_t);          \
  template int32_t Yuv422RowSse2<P>(const uint8_t*, uint8_t*, int32_t);          \
  template int32_t Yuv444RowSse2<P>(const uint8_t*, uint8_t*, int32_t);
LUMOXA_SSE2_ROWS(3)
LUMOXA_SSE2_ROWS(4)

}  // namespace lumoxa::packed

#endif
