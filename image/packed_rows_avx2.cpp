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
    if ((16 * j + k) % 3 == channel) {
      return (16 * j + k) / 3;
    }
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
  if (part == 0) {
    return k % 2 == 1 ? kZero : k / 8 * 6 + k411Luma[k / 2 % 4] + early;
  }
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

// RGB 8 and RGB 16 blocks of 32 pixels into 32-bit pixels: the destination
// is cut into 16-byte chunks, each shuffled from one 16-byte source read.
// A lane mask pairs the chunks of lane 0 and lane 1; the masks are built
// here from where each chunk's read starts, so that the read of the last
// chunk can be moved inward and stays inside the block's source.
struct Half {
  int8_t bytes[16];
};

constexpr LaneMask Join(const Half& lane0, const Half& lane1) {
  LaneMask m{};
  for (int k = 0; k < 16; ++k) {
    m.bytes[k] = lane0.bytes[k];
    m.bytes[k + 16] = lane1.bytes[k];
  }
  return m;
}

// Picks byte `want` of the block's source from a read that starts at
// `from`, or gives 0 when the read does not hold it.
constexpr int8_t From(int want, int from) {
  return want >= from && want < from + 16 ? static_cast<int8_t>(want - from) : kZero;
}

// RGB 8 to 32-bit pixels: chunk q holds pixels 4 q to 4 q + 3 from source
// bytes 12 q on; the last chunk reads from 4 bytes earlier.
constexpr int kRgb8Quads = 8;
constexpr int Rgb8QuadRead(int q) { return q == kRgb8Quads - 1 ? 12 * q - 4 : 12 * q; }
constexpr Half Rgb8QuadHalf(int q) {
  Half h{};
  for (int i = 0; i < 16; ++i) {
    const int c = i % 4;
    h.bytes[i] = c == 3 ? kZero : From(3 * (4 * q + i / 4) + 2 - c, Rgb8QuadRead(q));
  }
  return h;
}
// Register i holds chunks 2 i and 2 i + 1, one whole 32-byte store.
constexpr LaneMask kRgb8Quad[4] = {
    Join(Rgb8QuadHalf(0), Rgb8QuadHalf(1)), Join(Rgb8QuadHalf(2), Rgb8QuadHalf(3)),
    Join(Rgb8QuadHalf(4), Rgb8QuadHalf(5)), Join(Rgb8QuadHalf(6), Rgb8QuadHalf(7))};

// RGB 16 to 32-bit pixels in 16-bit lanes: pair t holds pixels 2 t and
// 2 t + 1 as words B G R 0, from source bytes 12 t on; the last pair reads
// from 4 bytes earlier.
constexpr int kRgb16Pairs = 16;
constexpr int Rgb16PairRead(int t) { return t == kRgb16Pairs - 1 ? 12 * t - 4 : 12 * t; }
constexpr Half Rgb16PairHalf(int t) {
  Half h{};
  for (int i = 0; i < 16; ++i) {
    const int c = i / 2 % 4;
    const int pixel = 2 * t + i / 8;
    const int want = 6 * pixel + 2 * (2 - c) + (i % 2 == 0 ? 1 : 0);
    h.bytes[i] = c == 3 ? kZero : From(want, Rgb16PairRead(t));
  }
  return h;
}
constexpr LaneMask Rgb16PairMask(int t) { return Join(Rgb16PairHalf(t), Rgb16PairHalf(t + 2)); }
constexpr LaneMask kRgb16Pair[8] = {Rgb16PairMask(0),  Rgb16PairMask(1), Rgb16PairMask(4),
                                    Rgb16PairMask(5),  Rgb16PairMask(8), Rgb16PairMask(9),
                                    Rgb16PairMask(12), Rgb16PairMask(13)};

// RGB 8 and RGB 16 into BGR in blocks of 32 pixels, two groups of 16 (48
// destination bytes each, group 1 in lane 1). Destination byte p of a group
// is channel 2 - p % 3 of pixel p / 3, the group's source sample Want(p).
// A run of destination bytes is shuffled from two 16-byte reads, the first
// starting at the run's lowest sample and the second ending at its highest,
// so that no read leaves the block's source.
constexpr int Want(int p) { return p + 2 - 2 * (p % 3); }

constexpr int LowestWant(int first, int count) {
  int m = Want(first);
  for (int p = first; p < first + count; ++p) {
    m = Want(p) < m ? Want(p) : m;
  }
  return m;
}
constexpr int HighestWant(int first, int count) {
  int m = Want(first);
  for (int p = first; p < first + count; ++p) {
    m = Want(p) > m ? Want(p) : m;
  }
  return m;
}

// Shuffle of source byte `byte` from the pair of reads at `first` and
// `second`: read 0 takes it when it holds it, read 1 otherwise.
constexpr int FromPair(int byte, int first, int second, int read) {
  const bool inFirst = byte >= first && byte < first + 16;
  if (read == 0) {
    return inFirst ? byte - first : kZero;
  }
  return inFirst ? kZero : byte - second;
}

// RGB 8: destination chunk j (bytes 16 j to 16 j + 15 of a group) spans 18
// source bytes.
struct SwapChunk {
  int first;
  int second;
};
constexpr SwapChunk Rgb8Chunk(int j) {
  return {LowestWant(16 * j, 16), HighestWant(16 * j, 16) + 1 - 16};
}
constexpr LaneMask Rgb8ChunkMask(int j, int read) {
  return MakeMask([j, read](int k) {
    return FromPair(Want(16 * j + k), Rgb8Chunk(j).first, Rgb8Chunk(j).second, read);
  });
}

// RGB 16: half h of chunk j (destination bytes 16 j + 8 h on, 8 of them) in
// 16-bit lanes, each sample's two big-endian bytes swapped into the lane;
// its samples span 24 source bytes.
constexpr SwapChunk Rgb16Half(int j, int h) {
  return {2 * LowestWant(16 * j + 8 * h, 8), 2 * HighestWant(16 * j + 8 * h, 8) + 2 - 16};
}
constexpr LaneMask Rgb16HalfMask(int j, int h, int read) {
  return MakeMask([j, h, read](int k) {
    const int sample = Want(16 * j + 8 * h + k / 2);
    const int byte = 2 * sample + (k % 2 == 0 ? 1 : 0);
    return FromPair(byte, Rgb16Half(j, h).first, Rgb16Half(j, h).second, read);
  });
}

constexpr bool ReadsCoverTheBlock() {
  for (int j = 0; j < 3; ++j) {
    const SwapChunk c = Rgb8Chunk(j);
    if (c.first < 0 || c.second < c.first || c.second > c.first + 16 || c.second + 16 > 48) {
      return false;
    }
    for (int h = 0; h < 2; ++h) {
      const SwapChunk d = Rgb16Half(j, h);
      if (d.first < 0 || d.second < d.first || d.second > d.first + 16 || d.second + 16 > 96) {
        return false;
      }
    }
  }
  return true;
}
static_assert(ReadsCoverTheBlock(), "each run's two reads cover it and stay in its group");

// A block's 96 destination bytes are written as three whole 32-byte stores,
// register m holding the block's chunks 2 m and 2 m + 1 (chunk c is chunk
// c % 3 of group c / 3): whole-register streaming stores that fill a line in
// two consecutive writes, where 16-byte ones split over two lines were
// measured no faster than cached stores.
constexpr LaneMask Lanes(const LaneMask& lane0, const LaneMask& lane1) {
  LaneMask m{};
  for (int k = 0; k < 16; ++k) {
    m.bytes[k] = lane0.bytes[k];
    m.bytes[k + 16] = lane1.bytes[k];
  }
  return m;
}

struct RegisterReads {
  int first[2];  // per lane, from the block's source start
  int second[2];
  LaneMask mask[2];  // per read
};

constexpr RegisterReads Rgb8Register(int m) {
  RegisterReads r{};
  for (int lane = 0; lane < 2; ++lane) {
    const int c = 2 * m + lane;
    r.first[lane] = 48 * (c / 3) + Rgb8Chunk(c % 3).first;
    r.second[lane] = 48 * (c / 3) + Rgb8Chunk(c % 3).second;
  }
  for (int read = 0; read < 2; ++read) {
    r.mask[read] = Lanes(Rgb8ChunkMask(2 * m % 3, read), Rgb8ChunkMask((2 * m + 1) % 3, read));
  }
  return r;
}
constexpr RegisterReads kRgb8Bgr[3] = {Rgb8Register(0), Rgb8Register(1), Rgb8Register(2)};

// For RGB 16, half h of each of the register's two chunks.
constexpr RegisterReads Rgb16Register(int m, int h) {
  RegisterReads r{};
  for (int lane = 0; lane < 2; ++lane) {
    const int c = 2 * m + lane;
    r.first[lane] = 96 * (c / 3) + Rgb16Half(c % 3, h).first;
    r.second[lane] = 96 * (c / 3) + Rgb16Half(c % 3, h).second;
  }
  for (int read = 0; read < 2; ++read) {
    r.mask[read] =
        Lanes(Rgb16HalfMask(2 * m % 3, h, read), Rgb16HalfMask((2 * m + 1) % 3, h, read));
  }
  return r;
}
constexpr RegisterReads kRgb16Bgr[3][2] = {{Rgb16Register(0, 0), Rgb16Register(0, 1)},
                                           {Rgb16Register(1, 0), Rgb16Register(1, 1)},
                                           {Rgb16Register(2, 0), Rgb16Register(2, 1)}};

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

// A whole register at once; streaming needs a 32-byte aligned address.
template <bool kStream>
LUMOXA_AVX2 inline void Store32(uint8_t* d, __m256i v) {
  if constexpr (kStream) {
    _mm256_stream_si256(reinterpret_cast<__m256i*>(d), v);
  } else {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), v);
  }
}

// Writes 32 pixels from B, G, R bytes, pixels 0-15 in lane 0 and 16-31 in
// lane 1: 96 bytes of BGR, or 128 bytes of 32-bit pixels B G R 0xFF.
template <int32_t P, bool kStream>
LUMOXA_AVX2 inline void StorePixels(uint8_t* dst, __m256i b, __m256i g, __m256i r) {
  if constexpr (P == 3) {
    const __m256i bs = _mm256_shuffle_epi8(b, Mask(kSpreadB));
    const __m256i gs = _mm256_shuffle_epi8(g, Mask(kSpreadG));
    const __m256i rs = _mm256_shuffle_epi8(r, Mask(kSpreadR));
    for (int j = 0; j < 3; ++j) {
      const __m256i out =
          _mm256_blendv_epi8(_mm256_blendv_epi8(bs, gs, Mask(kSelectG[j])), rs, Mask(kSelectR[j]));
      Store2<kStream>(dst + 16 * j, dst + 48 + 16 * j, out);
    }
  } else {
    const __m256i opaque = _mm256_set1_epi8(-1);
    const __m256i bgLow = _mm256_unpacklo_epi8(b, g);
    const __m256i bgHigh = _mm256_unpackhi_epi8(b, g);
    const __m256i raLow = _mm256_unpacklo_epi8(r, opaque);
    const __m256i raHigh = _mm256_unpackhi_epi8(r, opaque);
    // Pixels 0-3, 4-7, 8-11, 12-15 in lane 0 and 16 more in lane 1.
    Store2<kStream>(dst, dst + 64, _mm256_unpacklo_epi16(bgLow, raLow));
    Store2<kStream>(dst + 16, dst + 80, _mm256_unpackhi_epi16(bgLow, raLow));
    Store2<kStream>(dst + 32, dst + 96, _mm256_unpacklo_epi16(bgHigh, raHigh));
    Store2<kStream>(dst + 48, dst + 112, _mm256_unpackhi_epi16(bgHigh, raHigh));
  }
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

template <int32_t P, bool kStream>
LUMOXA_AVX2 inline void StoreYuvBlock(uint8_t* dst, const Yuv16& low, const Yuv16& high) {
  const Bgr16 a = ToBgr(low);
  const Bgr16 b = ToBgr(high);
  StorePixels<P, kStream>(dst, _mm256_packus_epi16(a.b, b.b), _mm256_packus_epi16(a.g, b.g),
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

// One block of 32 pixels starting at pixel x, for each coding, into pixels
// of P bytes. Every block reads only its own source bytes and writes only
// its own 32 P bytes.
// 32 grey pixels from their luma bytes, pixels 0-15 in lane 0.
template <int32_t P, bool kStream>
LUMOXA_AVX2 inline void StoreMono(uint8_t* d, __m256i y) {
  if constexpr (P == 3) {
    Store2<kStream>(d, d + 48, _mm256_shuffle_epi8(y, Mask(kMono[0])));
    Store2<kStream>(d + 16, d + 64, _mm256_shuffle_epi8(y, Mask(kMono[1])));
    Store2<kStream>(d + 32, d + 80, _mm256_shuffle_epi8(y, Mask(kMono[2])));
  } else {
    StorePixels<P, kStream>(d, y, y, y);
  }
}

template <int32_t P>
struct Mono8 {
  static constexpr int32_t kGroup = 1;
  static constexpr int32_t kPixelBytes = P;
  template <bool kStream>
  LUMOXA_AVX2 static void Block(const uint8_t* src, uint8_t* dst, int32_t x) {
    StoreMono<P, kStream>(dst + P * x,
                          _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + x)));
  }
};

// Big-endian 16-bit samples: each 16-bit lane byte-swapped, shifted right by
// the sample shift and cut to its low byte, which is the value shown.
constexpr LaneMask kSwap16 = MakeMask([](int k) { return k ^ 1; });

struct Samples16 {
  __m128i shift;
  // Lanes already in the processor's byte order.
  LUMOXA_AVX2 __m256i Cut(__m256i v) const {
    return _mm256_and_si256(_mm256_srl_epi16(v, shift), _mm256_set1_epi16(0xFF));
  }
  LUMOXA_AVX2 __m256i Values(__m256i raw) const {
    return Cut(_mm256_shuffle_epi8(raw, Mask(kSwap16)));
  }
};

template <int32_t P>
struct Mono16 : Samples16 {
  static constexpr int32_t kGroup = 1;
  static constexpr int32_t kPixelBytes = P;
  template <bool kStream>
  LUMOXA_AVX2 void Block(const uint8_t* src, uint8_t* dst, int32_t x) const {
    const uint8_t* s = src + 2 * x;  // 64 bytes
    // Lanes of pixels 0-7 and 16-23, then 8-15 and 24-31: packed to bytes
    // they give pixels 0-15 in lane 0.
    StoreMono<P, kStream>(
        dst + P * x, _mm256_packus_epi16(Values(Load2(s, s + 32)), Values(Load2(s + 16, s + 48))));
  }
};

template <int32_t P>
struct Yuv411 {
  static constexpr int32_t kGroup = 4;
  static constexpr int32_t kPixelBytes = P;
  template <bool kStream>
  LUMOXA_AVX2 static void Block(const uint8_t* src, uint8_t* dst, int32_t x) {
    const uint8_t* s = src + x / 4 * 6;  // 48 bytes
    StoreYuvBlock<P, kStream>(dst + P * x, Load411(s, s + 24), Load411Late(s + 12, s + 32));
  }
};

template <int32_t P>
struct Yuv422 {
  static constexpr int32_t kGroup = 2;
  static constexpr int32_t kPixelBytes = P;
  template <bool kStream>
  LUMOXA_AVX2 static void Block(const uint8_t* src, uint8_t* dst, int32_t x) {
    const uint8_t* s = src + 2 * x;  // 64 bytes
    StoreYuvBlock<P, kStream>(dst + P * x, Load422(s, s + 32), Load422(s + 16, s + 48));
  }
};

template <int32_t P>
struct Yuv444 {
  static constexpr int32_t kGroup = 1;
  static constexpr int32_t kPixelBytes = P;
  template <bool kStream>
  LUMOXA_AVX2 static void Block(const uint8_t* src, uint8_t* dst, int32_t x) {
    const uint8_t* s = src + 3 * x;  // 96 bytes
    StoreYuvBlock<P, kStream>(dst + P * x, Load444(s, s + 48), Load444(s + 24, s + 72));
  }
};

// The RGB kernels ask for their source lines this far ahead. While a set's
// rows came from four parts of the frame, four streams of source lines
// taken a row at a time, the hardware prefetcher followed them too late and
// this brought RGB 8 to BGR from 1.9 - 2.6 x a memcpy to 1.1 - 1.3 x. With
// the rows in order it is worth less (RGB 16 about 5 %); the
// non-temporal hint, which keeps the lines out of the outer caches, was
// measured a little faster than T0 for RGB 16 and even for RGB 8.
constexpr int kPrefetchAhead = 4096;

LUMOXA_AVX2 inline void Prefetch(const uint8_t* s, int bytes) {
  for (int b = 0; b < bytes; b += 64) {
    _mm_prefetch(reinterpret_cast<const char*>(s + kPrefetchAhead + b), _MM_HINT_NTA);
  }
}

// RGB 8 and RGB 16 into 32-bit pixels only: their BGR rows are below.
// The RGB blocks' loops are unrolled by the compiler on request (the GCC
// pragma, which clang honours too): GCC 12 at -O2 kept them rolled, with a
// register pair stored to the stack and read back for each pack and the
// last read's offset chosen at run time, which made RGB 16 to 32-bit pixels
// take twice as long with its frames in the cache.
struct Rgb8 {
  static constexpr int32_t kGroup = 1;
  static constexpr int32_t kPixelBytes = 4;
  static constexpr int32_t kStreamAlign = 32;
  template <bool kStream>
  LUMOXA_AVX2 static void Block(const uint8_t* src, uint8_t* dst, int32_t x) {
    const uint8_t* s = src + 3 * x;  // 96 bytes
    uint8_t* d = dst + 4 * x;
    Prefetch(s, 96);
    const __m256i opaque = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
#pragma GCC unroll 4
    for (int q = 0; q < 4; ++q) {
      const __m256i v = Load2(s + Rgb8QuadRead(2 * q), s + Rgb8QuadRead(2 * q + 1));
      Store32<kStream>(d + 32 * q,
                       _mm256_or_si256(_mm256_shuffle_epi8(v, Mask(kRgb8Quad[q])), opaque));
    }
  }
};

struct Rgb16 : Samples16 {
  static constexpr int32_t kGroup = 1;
  static constexpr int32_t kPixelBytes = 4;
  static constexpr int32_t kStreamAlign = 32;
  template <bool kStream>
  LUMOXA_AVX2 void Block(const uint8_t* src, uint8_t* dst, int32_t x) const {
    const uint8_t* s = src + 6 * x;  // 192 bytes
    uint8_t* d = dst + 4 * x;
    Prefetch(s, 192);
    // Registers of pairs (t, t + 2) and (t + 1, t + 3) pack to the 32
    // destination bytes of pixels 2 t to 2 t + 7.
    const __m256i opaque = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
#pragma GCC unroll 4
    for (int k = 0; k < 4; ++k) {
      __m256i words[2];
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        const int t = 4 * k + h;
        const __m256i v = Load2(s + Rgb16PairRead(t), s + Rgb16PairRead(t + 2));
        words[h] = Cut(_mm256_shuffle_epi8(v, Mask(kRgb16Pair[2 * k + h])));
      }
      const __m256i bytes = _mm256_or_si256(_mm256_packus_epi16(words[0], words[1]), opaque);
      Store32<kStream>(d + 32 * k, bytes);
    }
  }
};

// RGB 8 and RGB 16 into BGR, in whole 32-byte stores.
struct Rgb8Bgr {
  static constexpr int32_t kGroup = 1;
  static constexpr int32_t kPixelBytes = 3;
  static constexpr int32_t kStreamAlign = 32;
  template <bool kStream>
  LUMOXA_AVX2 static void Block(const uint8_t* src, uint8_t* dst, int32_t x) {
    const uint8_t* s = src + 3 * x;  // 96 bytes
    uint8_t* d = dst + 3 * x;
    Prefetch(s, 96);
#pragma GCC unroll 3
    for (int m = 0; m < 3; ++m) {
      const RegisterReads& r = kRgb8Bgr[m];
      const __m256i first = Load2(s + r.first[0], s + r.first[1]);
      const __m256i second = Load2(s + r.second[0], s + r.second[1]);
      Store32<kStream>(d + 32 * m, _mm256_or_si256(_mm256_shuffle_epi8(first, Mask(r.mask[0])),
                                                   _mm256_shuffle_epi8(second, Mask(r.mask[1]))));
    }
  }
};

struct Rgb16Bgr : Samples16 {
  static constexpr int32_t kGroup = 1;
  static constexpr int32_t kPixelBytes = 3;
  static constexpr int32_t kStreamAlign = 32;
  template <bool kStream>
  LUMOXA_AVX2 void Block(const uint8_t* src, uint8_t* dst, int32_t x) const {
    const uint8_t* s = src + 6 * x;  // 192 bytes
    uint8_t* d = dst + 3 * x;
    Prefetch(s, 192);
#pragma GCC unroll 3
    for (int m = 0; m < 3; ++m) {
      __m256i words[2];
#pragma GCC unroll 2
      for (int h = 0; h < 2; ++h) {
        const RegisterReads& r = kRgb16Bgr[m][h];
        const __m256i first = Load2(s + r.first[0], s + r.first[1]);
        const __m256i second = Load2(s + r.second[0], s + r.second[1]);
        words[h] = Cut(_mm256_or_si256(_mm256_shuffle_epi8(first, Mask(r.mask[0])),
                                       _mm256_shuffle_epi8(second, Mask(r.mask[1]))));
      }
      Store32<kStream>(d + 32 * m, _mm256_packus_epi16(words[0], words[1]));
    }
  }
};

// The first pixel up to `last`, a multiple of the group size, whose bytes
// start on a 16-byte boundary; -1 when there is none (a row address that is
// not a multiple of the group size's power of two).
int32_t StreamingStart(const uint8_t* dst, int32_t group, int32_t pixelBytes, int32_t last,
                       int32_t align) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(dst);
  const auto boundary = static_cast<uintptr_t>(align);
  for (int32_t p = 0; p < align * group && p <= last; p += group) {
    if ((address + static_cast<uintptr_t>(pixelBytes) * static_cast<uintptr_t>(p)) % boundary ==
        0) {
      return p;
    }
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

  bool tailDone = false;

  // The boundary a kernel's streaming stores need: 16 bytes unless it
  // writes whole registers.
  static constexpr int32_t Align() {
    if constexpr (requires { Kernel::kStreamAlign; }) {
      return Kernel::kStreamAlign;
    } else {
      return 16;
    }
  }

  // The pixels before the first boundary take ordinary blocks, which may
  // overlap the first streaming one with the same bytes. When the streaming
  // blocks would not end exactly at the row's last whole group, the
  // moved-back last block, an ordinary one, shares lines with streamed
  // bytes. Written after them, each such line is read back from memory
  // (measured: YUV 4:2:2 at 400 pixels wide streamed 2.4 times slower than
  // cached), so the 16-byte kernels do not stream such a row at all; the
  // whole-register kernels write that block first, before the streaming
  // stores overwrite its shared bytes with the same values (a display
  // buffer from the allocator starts 16 bytes past a line, and without this
  // none of its rows would stream).
  LUMOXA_AVX2 void Start(const Kernel& k, int32_t lastStart, bool stream) {
    const int32_t begin =
        stream ? StreamingStart(dst, Kernel::kGroup, Kernel::kPixelBytes, lastStart, Align()) : -1;
    if (begin < 0) {
      return;
    }
    if ((lastStart - begin) % 32 != 0) {
      if (Align() < 32) {
        return;
      }
      k.template Block<false>(src, dst, lastStart);
      tailDone = true;
    }
    for (int32_t head = 0; head < begin; head += 32) {
      k.template Block<false>(src, dst, head);
    }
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
    if (!tailDone && x - 32 < lastStart) {
      k.template Block<false>(src, dst, lastStart);
    }
  }
};

// Covers each row of the set with blocks, one row after the other. Taking
// the rows' blocks in turn was measured slower: the 16-byte streaming stores
// then fill the lines of several rows at once.
template <typename Kernel>
LUMOXA_AVX2 int32_t ConvertBlocks(const Kernel& k, const RowSet& rows, int32_t width, bool stream) {
  if (width < 32) {
    return 0;
  }
  const int32_t lastStart = (width - 32) / Kernel::kGroup * Kernel::kGroup;
  for (int32_t i = 0; i < rows.count; ++i) {
    RowWalk<Kernel> walk{rows.src[i], rows.dst[i]};
    walk.Start(k, lastStart, stream);
    while (walk.x <= lastStart) {
      walk.Step(k);
    }
    walk.Finish(k, lastStart);
  }
  return lastStart + 32;
}

}  // namespace

template <int32_t P>
LUMOXA_AVX2 int32_t Mono8RowsAvx2(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Mono8<P>{}, rows, width, stream);
}

template <int32_t P>
LUMOXA_AVX2 int32_t Yuv411RowsAvx2(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Yuv411<P>{}, rows, width, stream);
}

template <int32_t P>
LUMOXA_AVX2 int32_t Yuv422RowsAvx2(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Yuv422<P>{}, rows, width, stream);
}

template <int32_t P>
LUMOXA_AVX2 int32_t Yuv444RowsAvx2(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Yuv444<P>{}, rows, width, stream);
}

LUMOXA_AVX2 int32_t Rgb8RowsRgb32Avx2(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Rgb8{}, rows, width, stream);
}

template <int32_t P>
LUMOXA_AVX2 int32_t Mono16RowsAvx2(const RowSet& rows, int32_t width, int32_t shift, bool stream) {
  return ConvertBlocks(Mono16<P>{{_mm_cvtsi32_si128(shift)}}, rows, width, stream);
}

LUMOXA_AVX2 int32_t Rgb16RowsRgb32Avx2(const RowSet& rows, int32_t width, int32_t shift,
                                       bool stream) {
  return ConvertBlocks(Rgb16{{_mm_cvtsi32_si128(shift)}}, rows, width, stream);
}

void FinishStreaming() { _mm_sfence(); }

LUMOXA_AVX2 int32_t Rgb8RowsAvx2(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Rgb8Bgr{}, rows, width, stream);
}

LUMOXA_AVX2 int32_t Rgb16RowsAvx2(const RowSet& rows, int32_t width, int32_t shift, bool stream) {
  return ConvertBlocks(Rgb16Bgr{{_mm_cvtsi32_si128(shift)}}, rows, width, stream);
}

#define LUMOXA_AVX2_ROWS(P)                                         \
  template int32_t Mono8RowsAvx2<P>(const RowSet&, int32_t, bool);  \
  template int32_t Yuv411RowsAvx2<P>(const RowSet&, int32_t, bool); \
  template int32_t Yuv422RowsAvx2<P>(const RowSet&, int32_t, bool); \
  template int32_t Yuv444RowsAvx2<P>(const RowSet&, int32_t, bool); \
  template int32_t Mono16RowsAvx2<P>(const RowSet&, int32_t, int32_t, bool);
LUMOXA_AVX2_ROWS(3)
LUMOXA_AVX2_ROWS(4)

}  // namespace lumoxa::packed

#endif
