// AVX2 rows. Built for baseline x86-64: every function here carries the avx2
// target attribute, and ColorConverter calls them only when CPUID reports
// AVX2. A block is 32 pixels: two 16-pixel halves whose 128-bit lanes hold
// pixels 0-7 and 16-23 ("low") and 8-15 and 24-31 ("high"), so that packing
// the halves to bytes gives pixels 0-15 in lane 0 and 16-31 in lane 1.

#include "image/packed_rows.h"

#if defined(LUMOXA_PACKED_X86)

#include <immintrin.h>

#define LUMOXA_AVX2 __attribute__((target("avx2")))

namespace lumoxa::packed {

namespace {

constexpr int8_t kZero = -128;  // a shuffle index that yields 0

// One shuffle pattern repeated in both 128-bit lanes.
struct LaneMask {
  alignas(32) int8_t bytes[32];
};

template <typename F>
constexpr LaneMask MakeMask(F indexAt) {
  LaneMask m{};
  for (int k = 0; k < 16; ++k) {
    m.bytes[k] = static_cast<int8_t>(indexAt(k));
    m.bytes[k + 16] = m.bytes[k];
  }
  return m;
}

// The 48 BGR bytes of 16 pixels are three 16-byte outputs; output j byte k
// is channel (16 j + k) % 3 of pixel (16 j + k) / 3. A byte position k is a
// given channel in exactly one output, so one shuffle per channel serves all
// three outputs and the outputs differ only in which channel they select.
constexpr int PixelOfChannel(int channel, int k) {
  for (int j = 0; j < 3; ++j) {
    if ((16 * j + k) % 3 == channel) return (16 * j + k) / 3;
  }
  return kZero;
}

constexpr LaneMask kSpreadB = MakeMask([](int k) { return PixelOfChannel(0, k); });
constexpr LaneMask kSpreadG = MakeMask([](int k) { return PixelOfChannel(1, k); });
constexpr LaneMask kSpreadR = MakeMask([](int k) { return PixelOfChannel(2, k); });

constexpr LaneMask SelectMask(int j, int channel) {
  return MakeMask([j, channel](int k) { return (16 * j + k) % 3 == channel ? -1 : 0; });
}
constexpr LaneMask kSelectG[3] = {SelectMask(0, 1), SelectMask(1, 1), SelectMask(2, 1)};
constexpr LaneMask kSelectR[3] = {SelectMask(0, 2), SelectMask(1, 2), SelectMask(2, 2)};

// Mono 8: output j byte k is the luma of pixel (16 j + k) / 3.
constexpr LaneMask MonoMask(int j) {
  return MakeMask([j](int k) { return (16 * j + k) / 3; });
}
constexpr LaneMask kMono[3] = {MonoMask(0), MonoMask(1), MonoMask(2)};

// YUV 4:2:2 lane: 4 groups U Y0 V Y1 = 8 pixels. Chroma goes to the high
// byte of each pixel's 16-bit lane.
constexpr LaneMask k422U = MakeMask([](int k) { return k % 2 == 0 ? kZero : k / 4 * 4; });
constexpr LaneMask k422V = MakeMask([](int k) { return k % 2 == 0 ? kZero : k / 4 * 4 + 2; });

// YUV 4:1:1 lane: 2 groups U Y0 Y1 V Y2 Y3 = 8 pixels; luma in the low byte.
// The "late" masks read a lane loaded 4 bytes early, so that the last lane
// of a block ends at the block's last source byte.
template <typename F0, typename F1>
constexpr LaneMask MakeMask2(F0 lane0, F1 lane1) {
  LaneMask m{};
  for (int k = 0; k < 16; ++k) {
    m.bytes[k] = static_cast<int8_t>(lane0(k));
    m.bytes[k + 16] = static_cast<int8_t>(lane1(k));
  }
  return m;
}
constexpr int k411Luma[4] = {1, 2, 4, 5};
constexpr int Offset411(int k, int part, int early) {
  if (part == 0) return k % 2 == 1 ? kZero : k / 8 * 6 + k411Luma[k / 2 % 4] + early;
  return k % 2 == 0 ? kZero : k / 8 * 6 + (part == 1 ? 0 : 3) + early;
}
constexpr LaneMask Mask411(int part, int lane1Early) {
  return MakeMask2([part](int k) { return Offset411(k, part, 0); },
                   [part, lane1Early](int k) { return Offset411(k, part, lane1Early); });
}
constexpr LaneMask k411Y = Mask411(0, 0);
constexpr LaneMask k411U = Mask411(1, 0);
constexpr LaneMask k411V = Mask411(2, 0);
constexpr LaneMask k411YLate = Mask411(0, 4);
constexpr LaneMask k411ULate = Mask411(1, 4);
constexpr LaneMask k411VLate = Mask411(2, 4);

// YUV 4:4:4 lane: 8 pixels U Y V = 24 bytes, read as bytes 0-15 ("A") and
// 8-23 ("B"). Byte `part` of a pixel comes from A when below 16.
constexpr int FromA(int offset) { return offset < 16 ? offset : kZero; }
constexpr int FromB(int offset) { return offset < 16 ? kZero : offset - 8; }
constexpr LaneMask k444A(int part, bool high) {
  return MakeMask(
      [part, high](int k) { return (k % 2 == 1) == high ? FromA(k / 2 * 3 + part) : kZero; });
}
constexpr LaneMask k444B(int part, bool high) {
  return MakeMask(
      [part, high](int k) { return (k % 2 == 1) == high ? FromB(k / 2 * 3 + part) : kZero; });
}
constexpr LaneMask k444YA = k444A(1, false);
constexpr LaneMask k444YB = k444B(1, false);
constexpr LaneMask k444UA = k444A(0, true);
constexpr LaneMask k444UB = k444B(0, true);
constexpr LaneMask k444VA = k444A(2, true);
constexpr LaneMask k444VB = k444B(2, true);

// RGB 8 lane: 5 pixels R G B become B G R; byte 15 is junk, overwritten by
// the next store.
constexpr LaneMask kRgbSwap =
    MakeMask([](int k) { return k < 15 ? k / 3 * 3 + 2 - k % 3 : kZero; });

LUMOXA_AVX2 inline __m256i Mask(const LaneMask& m) {
  return _mm256_load_si256(reinterpret_cast<const __m256i*>(m.bytes));
}

LUMOXA_AVX2 inline __m256i Load2(const uint8_t* lane0, const uint8_t* lane1) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane0));
  const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane1));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
}

// Streaming stores need 16-byte aligned addresses.
template <bool kStream>
LUMOXA_AVX2 inline void Store2(uint8_t* lane0, uint8_t* lane1, __m256i v) {
  if constexpr (kStream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(lane0), _mm256_castsi256_si128(v));
    _mm_stream_si128(reinterpret_cast<__m128i*>(lane1), _mm256_extracti128_si256(v, 1));
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane0), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lane1), _mm256_extracti128_si256(v, 1));
  }
}

// Writes 32 pixels (96 bytes) from B, G, R bytes: pixels 0-15 in lane 0,
// 16-31 in lane 1.
template <bool kStream>
LUMOXA_AVX2 inline void StoreBgr(uint8_t* dst, __m256i b, __m256i g, __m256i r) {
  const __m256i bs = _mm256_shuffle_epi8(b, Mask(kSpreadB));
  const __m256i gs = _mm256_shuffle_epi8(g, Mask(kSpreadG));
  const __m256i rs = _mm256_shuffle_epi8(r, Mask(kSpreadR));
  const __m256i out0 =
      _mm256_blendv_epi8(_mm256_blendv_epi8(bs, gs, Mask(kSelectG[0])), rs, Mask(kSelectR[0]));
  const __m256i out1 =
      _mm256_blendv_epi8(_mm256_blendv_epi8(bs, gs, Mask(kSelectG[1])), rs, Mask(kSelectR[1]));
  const __m256i out2 =
      _mm256_blendv_epi8(_mm256_blendv_epi8(bs, gs, Mask(kSelectG[2])), rs, Mask(kSelectR[2]));
  Store2<kStream>(dst, dst + 48, out0);
  Store2<kStream>(dst + 16, dst + 64, out1);
  Store2<kStream>(dst + 32, dst + 80, out2);
}

struct Yuv16 {
  __m256i y;    // luma in the low byte of each 16-bit lane
  __m256i uHi;  // U << 8
  __m256i vHi;  // V << 8
};

struct Bgr16 {
  __m256i b, g, r;
};

// The table arithmetic in 16-bit lanes; see packed_rows.h for why it is exact.
LUMOXA_AVX2 inline Bgr16 ToBgr(const Yuv16& p) {
  const __m256i sign = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  const __m256i u = _mm256_xor_si256(p.uHi, sign);
  const __m256i v = _mm256_xor_si256(p.vHi, sign);
  const __m256i blue = _mm256_mulhi_epi16(u, _mm256_set1_epi16(454));
  const __m256i red = _mm256_mulhi_epi16(v, _mm256_set1_epi16(359));
  const __m256i greenHalf = _mm256_add_epi16(_mm256_mulhi_epi16(u, _mm256_set1_epi16(-44 * 256)),
                                             _mm256_mulhi_epi16(v, _mm256_set1_epi16(-183 * 128)));
  return {_mm256_add_epi16(p.y, blue), _mm256_add_epi16(p.y, _mm256_srai_epi16(greenHalf, 7)),
          _mm256_add_epi16(p.y, red)};
}

template <bool kStream>
LUMOXA_AVX2 inline void StoreYuvBlock(uint8_t* dst, const Yuv16& low, const Yuv16& high) {
  const Bgr16 a = ToBgr(low);
  const Bgr16 b = ToBgr(high);
  StoreBgr<kStream>(dst, _mm256_packus_epi16(a.b, b.b), _mm256_packus_epi16(a.g, b.g),
                    _mm256_packus_epi16(a.r, b.r));
}

LUMOXA_AVX2 inline Yuv16 Load422(const uint8_t* lane0, const uint8_t* lane1) {
  const __m256i x = Load2(lane0, lane1);
  return {_mm256_srli_epi16(x, 8), _mm256_shuffle_epi8(x, Mask(k422U)),
          _mm256_shuffle_epi8(x, Mask(k422V))};
}

LUMOXA_AVX2 inline Yuv16 Load411(const uint8_t* lane0, const uint8_t* lane1) {
  const __m256i x = Load2(lane0, lane1);
  return {_mm256_shuffle_epi8(x, Mask(k411Y)), _mm256_shuffle_epi8(x, Mask(k411U)),
          _mm256_shuffle_epi8(x, Mask(k411V))};
}

// As Load411, with lane 1 read from 4 bytes before its groups.
LUMOXA_AVX2 inline Yuv16 Load411Late(const uint8_t* lane0, const uint8_t* lane1Early) {
  const __m256i x = Load2(lane0, lane1Early);
  return {_mm256_shuffle_epi8(x, Mask(k411YLate)), _mm256_shuffle_epi8(x, Mask(k411ULate)),
          _mm256_shuffle_epi8(x, Mask(k411VLate))};
}

LUMOXA_AVX2 inline __m256i Pick2(__m256i a, __m256i b, const LaneMask& ma, const LaneMask& mb) {
  return _mm256_or_si256(_mm256_shuffle_epi8(a, Mask(ma)), _mm256_shuffle_epi8(b, Mask(mb)));
}

LUMOXA_AVX2 inline Yuv16 Load444(const uint8_t* lane0, const uint8_t* lane1) {
  const __m256i a = Load2(lane0, lane1);
  const __m256i b = Load2(lane0 + 8, lane1 + 8);
  return {Pick2(a, b, k444YA, k444YB), Pick2(a, b, k444UA, k444UB), Pick2(a, b, k444VA, k444VB)};
}

// One block of 32 pixels starting at pixel x, for each coding. Every block
// reads only its own source bytes and writes only its own 96 bytes.
// 32 grey pixels from their luma bytes, pixels 0-15 in lane 0.
template <bool kStream>
LUMOXA_AVX2 inline void StoreMono(uint8_t* d, __m256i y) {
  Store2<kStream>(d, d + 48, _mm256_shuffle_epi8(y, Mask(kMono[0])));
  Store2<kStream>(d + 16, d + 64, _mm256_shuffle_epi8(y, Mask(kMono[1])));
  Store2<kStream>(d + 32, d + 80, _mm256_shuffle_epi8(y, Mask(kMono[2])));
}

struct Mono8 {
  static constexpr int32_t kGroup = 1;
  template <bool kStream>
  LUMOXA_AVX2 static void Block(const uint8_t* src, uint8_t* dst, int32_t x) {
    StoreMono<kStream>(dst + 3 * x, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x)));
  }
};

// Big-endian 16-bit samples: each 16-bit lane byte-swapped, shifted right by
// the sample shift and cut to its low byte, which is the value shown.
constexpr LaneMask kSwap16 = MakeMask([](int k) { return k ^ 1; });

struct Samples16 {
  __m128i shift;
  LUMOXA_AVX2 __m256i Values(__m256i raw) const {
    const __m256i v = _mm256_srl_epi16(_mm256_shuffle_epi8(raw, Mask(kSwap16)), shift);
    return _mm256_and_si256(v, _mm256_set1_epi16(0xFF));
  }
};

struct Mono16 : Samples16 {
  static constexpr int32_t kGroup = 1;
  template <bool kStream>
  LUMOXA_AVX2 void Block(const uint8_t* src, uint8_t* dst, int32_t x) const {
    const uint8_t* s = src + 2 * x;  // 64 bytes
    // Lanes of pixels 0-7 and 16-23, then 8-15 and 24-31: packed to bytes
    // they give pixels 0-15 in lane 0.
    StoreMono<kStream>(
        dst + 3 * x, _mm256_packus_epi16(Values(Load2(s, s + 32)), Values(Load2(s + 16, s + 48))));
  }
};

struct Yuv411 {
  static constexpr int32_t kGroup = 4;
  template <bool kStream>
  LUMOXA_AVX2 static void Block(const uint8_t* src, uint8_t* dst, int32_t x) {
    const uint8_t* s = src + x / 4 * 6;  // 48 bytes
    StoreYuvBlock<kStream>(dst + 3 * x, Load411(s, s + 24), Load411Late(s + 12, s + 32));
  }
};

struct Yuv422 {
  static constexpr int32_t kGroup = 2;
  template <bool kStream>
  LUMOXA_AVX2 static void Block(const uint8_t* src, uint8_t* dst, int32_t x) {
    const uint8_t* s = src + 2 * x;  // 64 bytes
    StoreYuvBlock<kStream>(dst + 3 * x, Load422(s, s + 32), Load422(s + 16, s + 48));
  }
};

struct Yuv444 {
  static constexpr int32_t kGroup = 1;
  template <bool kStream>
  LUMOXA_AVX2 static void Block(const uint8_t* src, uint8_t* dst, int32_t x) {
    const uint8_t* s = src + 3 * x;  // 96 bytes
    StoreYuvBlock<kStream>(dst + 3 * x, Load444(s, s + 48), Load444(s + 24, s + 72));
  }
};

// The first pixel up to `last`, a multiple of the group size, whose bytes
// start on a 16-byte boundary; -1 when there is none (a row address that is
// not a multiple of the group size's power of two).
int32_t StreamingStart(const uint8_t* dst, int32_t group, int32_t last) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(dst);
  for (int32_t p = 0; p < 16 * group && p <= last; p += group) {
    if ((address + 3 * static_cast<uintptr_t>(p)) % 16 == 0) return p;
  }
  return -1;
}

// One row on its way: blocks from x on, streaming ones from the row's first
// 16-byte boundary when the row streams.
template <typename Kernel>
struct RowWalk {
  const uint8_t* src;
  uint8_t* dst;
  int32_t x = 0;
  int32_t streamEnd = 0;

  // The pixels before the first 16-byte boundary take ordinary blocks,
  // which may overlap the first streaming one with the same bytes. A row
  // whose streaming blocks would not end exactly at its last whole group
  // does not stream at all: its moved-back last block, an ordinary one,
  // would share lines with streamed bytes, and each such line is read back
  // from memory (measured: YUV 4:2:2 at 400 pixels wide streamed 2.4 times
  // slower than cached).
  LUMOXA_AVX2 void Start(const Kernel& k, int32_t lastStart, bool stream) {
    const int32_t begin = stream ? StreamingStart(dst, Kernel::kGroup, lastStart) : -1;
    if (begin < 0 || (lastStart - begin) % 32 != 0) return;
    for (int32_t head = 0; head < begin; head += 32) k.template Block<false>(src, dst, head);
    x = begin;
    streamEnd = lastStart + 1;
  }
  LUMOXA_AVX2 void Step(const Kernel& k) {
    if (x < streamEnd) {
      k.template Block<true>(src, dst, x);
    } else {
      k.template Block<false>(src, dst, x);
    }
    x += 32;
  }
  // The last block moves back to end at the last whole group.
  LUMOXA_AVX2 void Finish(const Kernel& k, int32_t lastStart) {
    if (x - 32 < lastStart) k.template Block<false>(src, dst, lastStart);
  }
};

// Covers each row of the set with blocks, one row after the other. Taking
// the rows' blocks in turn, as the AVX-512 rows of RGB 16 do, was measured
// slower here: the 16-byte streaming stores then fill the lines of several
// rows at once.
template <typename Kernel>
LUMOXA_AVX2 int32_t ConvertBlocks(const Kernel& k, const RowSet& rows, int32_t width, bool stream) {
  if (width < 32) return 0;
  const int32_t lastStart = (width - 32) / Kernel::kGroup * Kernel::kGroup;
  for (int32_t i = 0; i < rows.count; ++i) {
    RowWalk<Kernel> walk{rows.src[i], rows.dst[i]};
    walk.Start(k, lastStart, stream);
    while (walk.x <= lastStart) walk.Step(k);
    walk.Finish(k, lastStart);
  }
  return lastStart + 32;
}

}  // namespace

LUMOXA_AVX2 int32_t Mono8RowsAvx2(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Mono8{}, rows, width, stream);
}

LUMOXA_AVX2 int32_t Yuv411RowsAvx2(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Yuv411{}, rows, width, stream);
}

LUMOXA_AVX2 int32_t Yuv422RowsAvx2(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Yuv422{}, rows, width, stream);
}

LUMOXA_AVX2 int32_t Yuv444RowsAvx2(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Yuv444{}, rows, width, stream);
}

void FinishStreaming() { _mm_sfence(); }

// 10 pixels per step, two overlapping 16-byte reads and writes of 15 useful
// bytes each; the second write ends one byte past the 10 pixels, so a step
// needs 11 pixels of room.
LUMOXA_AVX2 int32_t Rgb8RowAvx2(const uint8_t* src, uint8_t* dst, int32_t width) {
  int32_t x = 0;
  for (; x + 11 <= width; x += 10) {
    const __m256i v = _mm256_shuffle_epi8(Load2(src + 3 * x, src + 3 * x + 15), Mask(kRgbSwap));
    Store2<false>(dst + 3 * x, dst + 3 * x + 15, v);
  }
  return x;
}

LUMOXA_AVX2 int32_t Mono16RowsAvx2(const RowSet& rows, int32_t width, int32_t shift, bool stream) {
  return ConvertBlocks(Mono16{{_mm_cvtsi32_si128(shift)}}, rows, width, stream);
}

// 5 pixels per step: 30 source bytes in a 32-byte read, their 15 values
// packed into one 128-bit lane, swapped to B G R and written in a 16-byte
// store whose last byte the next step overwrites. A step needs 6 pixels of
// room.
constexpr LaneMask kRgb16Swap =
    MakeMask([](int k) { return k < 15 ? k / 3 * 3 + 2 - k % 3 : kZero; });

LUMOXA_AVX2 int32_t Rgb16RowAvx2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t shift) {
  const Samples16 samples{_mm_cvtsi32_si128(shift)};
  const __m128i swap = _mm256_castsi256_si128(Mask(kRgb16Swap));
  int32_t x = 0;
  for (; x + 6 <= width; x += 5) {
    const __m256i v =
        samples.Values(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 6 * x)));
    // Words 0-7 in lane 0 and 8-15 in lane 1, packed and brought together.
    const __m256i bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 3 * x),
                     _mm_shuffle_epi8(_mm256_castsi256_si128(bytes), swap));
  }
  return x;
}

}  // namespace lumoxa::packed

#endif
