// AVX-512 rows, for processors with the BW and VBMI extensions. Built for
// baseline x86-64: every function here carries the target attribute, and
// ColorConverter calls them only when CPUID reports both. A block is 64
// pixels: 192 destination bytes of BGR in three 64-byte stores, or 256 of
// 32-bit pixels in four; byte permutes across the whole register (VBMI) lay
// out the bytes in one or two steps per store. A row's last, shorter block uses masked loads and
// stores, so no block reads or writes past its own bytes.

#include "image/packed_rows.h"

#if defined(LUMOXA_PACKED_X86)

#include <immintrin.h>

// GCC 12's permute and align intrinsics pass an undefined register as the
// unused merge source, which its flow analysis reports as uninitialised
// (as "may be" or, depending on what it inlines where, as "is").
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

#define LUMOXA_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

namespace lumoxa::packed {

namespace {

constexpr int32_t kBlock = 64;

struct ByteTable {
  alignas(64) uint8_t bytes[64];
};

template <typename F>
constexpr ByteTable MakeTable(F indexAt) {
  ByteTable t{};
  for (int i = 0; i < 64; ++i) {
    t.bytes[i] = static_cast<uint8_t>(indexAt(i));
  }
  return t;
}

template <typename F>
constexpr uint64_t MakeMask(F bitAt) {
  uint64_t m = 0;
  for (int i = 0; i < 64; ++i) {
    if (bitAt(i)) {
      m |= uint64_t{1} << i;
    }
  }
  return m;
}

// Byte position of pixel p after packing two registers of 16-bit lanes,
// pixels 0-31 and 32-63, to bytes: each 128-bit lane holds 8 pixels of the
// first register, then 8 of the second.
constexpr int Packed(int p) {
  return p < 32 ? 16 * (p / 8) + p % 8 : 16 * ((p - 32) / 8) + 8 + (p - 32) % 8;
}

// Destination byte 64 j + i is channel (64 j + i) % 3 of pixel (64 j + i) / 3.
constexpr int PixelOf(int j, int i) { return (64 * j + i) / 3; }
constexpr int ChannelOf(int j, int i) { return (64 * j + i) % 3; }

// Store j of packed B, G, R bytes: a two-table permute takes blue (table 0)
// and green (table 1), then a masked one puts red over its bytes.
constexpr ByteTable BgrTable(int j) {
  return MakeTable([j](int i) { return Packed(PixelOf(j, i)) + (ChannelOf(j, i) == 1 ? 64 : 0); });
}
constexpr ByteTable kBgr[3] = {BgrTable(0), BgrTable(1), BgrTable(2)};
constexpr uint64_t RedMask(int j) {
  return MakeMask([j](int i) { return ChannelOf(j, i) == 2; });
}
constexpr uint64_t kRed[3] = {RedMask(0), RedMask(1), RedMask(2)};

// The same for 32-bit pixels: store j holds pixels 16 j to 16 j + 15, byte
// i channel i % 4 of pixel 16 j + i / 4; the fourth byte is made opaque
// afterwards.
constexpr int PixelOf32(int j, int i) { return 16 * j + i / 4; }
constexpr ByteTable BgrxTable(int j) {
  return MakeTable([j](int i) { return Packed(PixelOf32(j, i)) + (i % 4 == 1 ? 64 : 0); });
}
constexpr ByteTable kBgrx[4] = {BgrxTable(0), BgrxTable(1), BgrxTable(2), BgrxTable(3)};
constexpr uint64_t kRedX = MakeMask([](int i) { return i % 4 == 2; });

// Mono: store j repeats the luma of pixel (64 j + i) / 3, pixels in order.
constexpr ByteTable MonoTable(int j) {
  return MakeTable([j](int i) { return PixelOf(j, i); });
}
constexpr ByteTable kMono[3] = {MonoTable(0), MonoTable(1), MonoTable(2)};
constexpr ByteTable MonoxTable(int j) {
  return MakeTable([j](int i) { return PixelOf32(j, i); });
}
constexpr ByteTable kMonox[4] = {MonoxTable(0), MonoxTable(1), MonoxTable(2), MonoxTable(3)};

// Mono 16: the same, picked from the low bytes of 64 16-bit lanes in two
// registers.
constexpr ByteTable Mono16Table(int j) {
  return MakeTable([j](int i) { return 2 * PixelOf(j, i); });
}
constexpr ByteTable kMono16[3] = {Mono16Table(0), Mono16Table(1), Mono16Table(2)};
constexpr ByteTable Mono16xTable(int j) {
  return MakeTable([j](int i) { return 2 * PixelOf32(j, i); });
}
constexpr ByteTable kMono16x[4] = {Mono16xTable(0), Mono16xTable(1), Mono16xTable(2),
                                   Mono16xTable(3)};

// The low bytes of 64 16-bit lanes in two registers, in order.
constexpr ByteTable kLowBytes = MakeTable([](int i) { return 2 * i; });

// Bytes in order, and with the two bytes of every 16-bit lane swapped.
constexpr ByteTable kIota = MakeTable([](int i) { return i; });
constexpr ByteTable kSwap16 = MakeTable([](int i) { return i ^ 1; });

// RGB to BGR over three registers P0 P1 P2 of R G B bytes. Destination byte
// k takes source byte k - c + 2 - c of its pixel, c its channel, so store j
// reads bytes 64 j - 2 to 64 j + 65: store 0 from P0 P1, store 2 from P1 P2,
// store 1 from the registers 32 bytes in (bytes 32-95 and 96-159).
constexpr int SwappedSource(int k) { return k - k % 3 + 2 - k % 3; }
constexpr int kRgbBase[3] = {0, 32, 64};
constexpr ByteTable RgbTable(int j) {
  return MakeTable([j](int i) { return SwappedSource(64 * j + i) - kRgbBase[j]; });
}
constexpr ByteTable kRgb[3] = {RgbTable(0), RgbTable(1), RgbTable(2)};

// RGB to 32-bit pixels: store j (pixels 16 j to 16 j + 15, R G B bytes
// 48 j to 48 j + 47) reads P0 P1 for stores 0 and 1, P1 P2 (from byte 64)
// for stores 2 and 3.
constexpr int kRgbxBase[4] = {0, 0, 64, 64};
constexpr ByteTable RgbxTable(int j) {
  return MakeTable([j](int i) {
    const int c = i % 4 == 3 ? 2 : i % 4;
    return 3 * PixelOf32(j, i) + 2 - c - kRgbxBase[j];
  });
}
constexpr ByteTable kRgbx[4] = {RgbxTable(0), RgbxTable(1), RgbxTable(2), RgbxTable(3)};

// YUV 4:2:2: per 128-bit lane 4 groups U Y0 V Y1; chroma into the high byte
// of each pixel's 16-bit lane (an index with bit 7 set gives 0).
constexpr ByteTable k422U = MakeTable([](int i) { return i % 2 == 0 ? 0x80 : i % 16 / 4 * 4; });
constexpr ByteTable k422V = MakeTable([](int i) { return i % 2 == 0 ? 0x80 : i % 16 / 4 * 4 + 2; });

// YUV 4:1:1 and 4:4:4: two-table permutes over the block's source bytes
// give pixels 0-31 ("a") and 32-63 ("b") in 16-bit lanes; the zero-masked
// byte of each lane is 0. `first` is the pixel of lane 0, `base` the source
// byte of table 0.
constexpr int Luma411(int p) {
  constexpr int kLuma[4] = {1, 2, 4, 5};
  return p / 4 * 6 + kLuma[p % 4];
}
constexpr ByteTable Table411(int part, int first) {
  // part 0 luma, 1 U, 2 V
  return MakeTable([part, first](int i) {
    const int p = first + i / 2;
    return part == 0 ? Luma411(p) : p / 4 * 6 + (part == 1 ? 0 : 3);
  });
}
constexpr ByteTable k411[2][3] = {{Table411(0, 0), Table411(1, 0), Table411(2, 0)},
                                  {Table411(0, 32), Table411(1, 32), Table411(2, 32)}};

constexpr ByteTable Table444(int part, int first, int base) {
  // part 0 U, 1 luma, 2 V, as the bytes of a pixel
  return MakeTable([part, first, base](int i) { return 3 * (first + i / 2) + part - base; });
}
constexpr ByteTable k444[2][3] = {{Table444(1, 0, 0), Table444(0, 0, 0), Table444(2, 0, 0)},
                                  {Table444(1, 32, 64), Table444(0, 32, 64), Table444(2, 32, 64)}};

constexpr uint64_t kLowOfLanes = 0x5555555555555555ull;
constexpr uint64_t kHighOfLanes = 0xAAAAAAAAAAAAAAAAull;

LUMOXA_AVX512 inline __m512i Table(const ByteTable& t) {
  return _mm512_load_si512(reinterpret_cast<const __m512i*>(t.bytes));
}

// The first `count` bytes (none when count <= 0, 64 from count 64 on).
inline __mmask64 Bytes(int64_t count) {
  if (count <= 0) {
    return 0;
  }
  if (count >= 64) {
    return ~__mmask64{0};
  }
  return (__mmask64{1} << count) - 1;
}

// Bytes a to b - 1 of a register (clipped to 0-63).
inline __mmask64 Range(int64_t a, int64_t b) { return Bytes(b) & ~Bytes(a); }

// How a block writes its three stores: whole and streaming (on 64-byte
// boundaries), whole, or a part: only the pixels of its window.
enum class Store { kStream, kWhole, kPart };

// The pixels lo to hi - 1 of a part block, which are in its row; with
// `stream` the block lies on the row's 64-byte boundaries and its stores
// that the window fills stream.
struct Window {
  int32_t lo = 0;
  int32_t hi = kBlock;
  bool stream = false;
};

// The bytes of `mask` at p, the others 0. A masked load or store whose mask
// is empty is not free: skipping them (here and in Put) was measured to make
// rows that are not on 64-byte boundaries 10 to 50 % faster (frames 652 and
// 1031 wide; Mono 8 to 32-bit pixels 1.0 x a memcpy to 0.55 x) and left the
// rows on boundaries as they were.
LUMOXA_AVX512 inline __m512i MaskedLoad(__mmask64 mask, const uint8_t* p) {
  if (mask == 0) {
    return _mm512_setzero_si512();
  }
  return _mm512_maskz_loadu_epi8(mask, p);
}

// The 64 N source bytes at s of a block (its bytes lo to hi - 1 only, the
// others 0), read as the 64-byte lines they lie in and moved into place: the
// rows' sources start where the allocator put them, mostly 16 bytes into a
// line, and reads across two lines were measured slower than a byte permute
// per register (for every coding, by 10 to 30 % with frames from memory).
// With `order` kSwap16 the permute also swaps the two bytes of every 16-bit
// lane, turning big-endian samples into the processor's order.
template <int N>
LUMOXA_AVX512 inline void LoadLines(const uint8_t* s, int64_t lo, int64_t hi, __m512i (&out)[N],
                                    const ByteTable& order = kIota) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(s);
  const int64_t o = static_cast<int64_t>(address & 63);
  const auto* line = reinterpret_cast<const uint8_t*>(address - o);
  const __m512i index = _mm512_add_epi8(Table(order), _mm512_set1_epi8(static_cast<char>(o)));
  __m512i previous = MaskedLoad(Range(lo + o, hi + o), line);
  for (int r = 0; r < N; ++r) {
    const int64_t at = 64 * (r + 1);
    const __m512i next = MaskedLoad(Range(lo + o - at, hi + o - at), line + at);
    out[r] = _mm512_permutex2var_epi8(previous, index, next);
    previous = next;
  }
}

// Store j of a block of P-byte pixels.
template <int32_t P, Store kind>
LUMOXA_AVX512 inline void Put(uint8_t* d, int j, __m512i v, const Window& w) {
  if constexpr (kind == Store::kStream) {
    _mm512_stream_si512(reinterpret_cast<__m512i*>(d + 64 * j), v);
  } else if constexpr (kind == Store::kWhole) {
    _mm512_storeu_si512(d + 64 * j, v);
  } else {
    const int64_t a = P * int64_t{w.lo} - 64 * j;
    const int64_t b = P * int64_t{w.hi} - 64 * j;
    // A store outside the window is skipped, not masked to nothing (see
    // MaskedLoad).
    if (b <= 0 || a >= 64) {
      return;
    }
    if (w.stream && a <= 0 && b >= 64) {
      _mm512_stream_si512(reinterpret_cast<__m512i*>(d + 64 * j), v);
    } else {
      _mm512_mask_storeu_epi8(d + 64 * j, Range(a, b), v);
    }
  }
}

LUMOXA_AVX512 inline __m512i Opaque(__m512i v) {
  return _mm512_or_si512(v, _mm512_set1_epi32(static_cast<int32_t>(0xFF000000u)));
}

template <int32_t P, Store kind>
LUMOXA_AVX512 inline void PutBgr(uint8_t* d, __m512i b, __m512i g, __m512i r, const Window& w) {
  if constexpr (P == 3) {
    for (int j = 0; j < 3; ++j) {
      const __m512i bg = _mm512_permutex2var_epi8(b, Table(kBgr[j]), g);
      Put<P, kind>(d, j, _mm512_mask_permutexvar_epi8(bg, kRed[j], Table(kBgr[j]), r), w);
    }
  } else {
    for (int j = 0; j < 4; ++j) {
      const __m512i bg = _mm512_permutex2var_epi8(b, Table(kBgrx[j]), g);
      Put<P, kind>(d, j, Opaque(_mm512_mask_permutexvar_epi8(bg, kRedX, Table(kBgrx[j]), r)), w);
    }
  }
}

// Three registers of R G B bytes in order, stored as B G R or as 32-bit
// pixels.
template <int32_t P, Store kind>
LUMOXA_AVX512 inline void PutRgb(uint8_t* d, const __m512i (&p)[3], const Window& w) {
  if constexpr (P == 3) {
    // R G B bytes 32-95 and 96-159.
    const __m512i q0 = _mm512_alignr_epi64(p[1], p[0], 4);
    const __m512i q1 = _mm512_alignr_epi64(p[2], p[1], 4);
    Put<P, kind>(d, 0, _mm512_permutex2var_epi8(p[0], Table(kRgb[0]), p[1]), w);
    Put<P, kind>(d, 1, _mm512_permutex2var_epi8(q0, Table(kRgb[1]), q1), w);
    Put<P, kind>(d, 2, _mm512_permutex2var_epi8(p[1], Table(kRgb[2]), p[2]), w);
  } else {
    for (int j = 0; j < 4; ++j) {
      const __m512i lo = j < 2 ? p[0] : p[1];
      const __m512i hi = j < 2 ? p[1] : p[2];
      Put<P, kind>(d, j, Opaque(_mm512_permutex2var_epi8(lo, Table(kRgbx[j]), hi)), w);
    }
  }
}

// 64 grey pixels: the stores' pixels picked from one register of luma bytes,
// or from the low bytes of two registers of 16-bit lanes.
template <int32_t P, Store kind>
LUMOXA_AVX512 inline void PutMono(uint8_t* d, __m512i y, const Window& w) {
  if constexpr (P == 3) {
    for (int j = 0; j < 3; ++j) {
      Put<P, kind>(d, j, _mm512_permutexvar_epi8(Table(kMono[j]), y), w);
    }
  } else {
    for (int j = 0; j < 4; ++j) {
      Put<P, kind>(d, j, Opaque(_mm512_permutexvar_epi8(Table(kMonox[j]), y)), w);
    }
  }
}

template <int32_t P, Store kind>
LUMOXA_AVX512 inline void PutMono16(uint8_t* d, __m512i v0, __m512i v1, const Window& w) {
  if constexpr (P == 3) {
    for (int j = 0; j < 3; ++j) {
      Put<P, kind>(d, j, _mm512_permutex2var_epi8(v0, Table(kMono16[j]), v1), w);
    }
  } else {
    for (int j = 0; j < 4; ++j) {
      Put<P, kind>(d, j, Opaque(_mm512_permutex2var_epi8(v0, Table(kMono16x[j]), v1)), w);
    }
  }
}

struct Yuv16 {
  __m512i y;    // luma in the low byte of each 16-bit lane
  __m512i uHi;  // U << 8
  __m512i vHi;  // V << 8
};

struct Bgr16 {
  __m512i b, g, r;
};

// The table arithmetic in 16-bit lanes; see packed_rows.h for why it is exact.
LUMOXA_AVX512 inline Bgr16 ToBgr(const Yuv16& p) {
  const __m512i sign = _mm512_set1_epi16(static_cast<int16_t>(0x8000));
  const __m512i u = _mm512_xor_si512(p.uHi, sign);
  const __m512i v = _mm512_xor_si512(p.vHi, sign);
  const __m512i blue = _mm512_mulhi_epi16(u, _mm512_set1_epi16(454));
  const __m512i red = _mm512_mulhi_epi16(v, _mm512_set1_epi16(359));
  const __m512i greenHalf = _mm512_add_epi16(_mm512_mulhi_epi16(u, _mm512_set1_epi16(-44 * 256)),
                                             _mm512_mulhi_epi16(v, _mm512_set1_epi16(-183 * 128)));
  return {_mm512_add_epi16(p.y, blue), _mm512_add_epi16(p.y, _mm512_srai_epi16(greenHalf, 7)),
          _mm512_add_epi16(p.y, red)};
}

template <int32_t P, Store kind>
LUMOXA_AVX512 inline void PutYuv(uint8_t* d, const Yuv16& a, const Yuv16& b, const Window& w) {
  const Bgr16 x = ToBgr(a);
  const Bgr16 y = ToBgr(b);
  PutBgr<P, kind>(d, _mm512_packus_epi16(x.b, y.b), _mm512_packus_epi16(x.g, y.g),
                  _mm512_packus_epi16(x.r, y.r), w);
}

// One block of 64 pixels at s and d, for each coding; a part block
// converts only its window.
template <int32_t P>
struct Mono8 {
  static constexpr int32_t kPixelBytes = P;
  static constexpr int32_t kGroup = 1;
  static constexpr int32_t kSourceBytes = 1;  // per group
  template <Store kind>
  LUMOXA_AVX512 void Block(const uint8_t* s, uint8_t* d, const Window& w) const {
    __m512i y[1];
    LoadLines(s, w.lo, w.hi, y);
    PutMono<P, kind>(d, y[0], w);
  }
};

template <int32_t P>
struct Yuv411 {
  static constexpr int32_t kPixelBytes = P;
  static constexpr int32_t kGroup = 4;
  static constexpr int32_t kSourceBytes = 6;
  template <Store kind>
  LUMOXA_AVX512 void Block(const uint8_t* s, uint8_t* d, const Window& w) const {
    const int64_t lo = w.lo / 4 * 6;
    const int64_t hi = w.hi / 4 * 6;  // 96 for a whole block
    __m512i t[2];
    LoadLines(s, lo, hi, t);
    const __m512i t0 = t[0];
    const __m512i t1 = t[1];
    Yuv16 half[2];
    for (int h = 0; h < 2; ++h) {
      half[h] = {_mm512_maskz_permutex2var_epi8(kLowOfLanes, t0, Table(k411[h][0]), t1),
                 _mm512_maskz_permutex2var_epi8(kHighOfLanes, t0, Table(k411[h][1]), t1),
                 _mm512_maskz_permutex2var_epi8(kHighOfLanes, t0, Table(k411[h][2]), t1)};
    }
    PutYuv<P, kind>(d, half[0], half[1], w);
  }
};

template <int32_t P>
struct Yuv422 {
  static constexpr int32_t kPixelBytes = P;
  static constexpr int32_t kGroup = 2;
  static constexpr int32_t kSourceBytes = 4;
  template <Store kind>
  LUMOXA_AVX512 void Block(const uint8_t* s, uint8_t* d, const Window& w) const {
    __m512i in[2];
    LoadLines(s, 2 * int64_t{w.lo}, 2 * int64_t{w.hi}, in);
    Yuv16 half[2];
    for (int h = 0; h < 2; ++h) {
      const __m512i x = in[h];
      half[h] = {_mm512_srli_epi16(x, 8), _mm512_shuffle_epi8(x, Table(k422U)),
                 _mm512_shuffle_epi8(x, Table(k422V))};
    }
    PutYuv<P, kind>(d, half[0], half[1], w);
  }
};

template <int32_t P>
struct Yuv444 {
  static constexpr int32_t kPixelBytes = P;
  static constexpr int32_t kGroup = 1;
  static constexpr int32_t kSourceBytes = 3;
  template <Store kind>
  LUMOXA_AVX512 void Block(const uint8_t* s, uint8_t* d, const Window& w) const {
    const int64_t lo = 3 * w.lo;
    const int64_t hi = 3 * w.hi;
    __m512i t[3];
    LoadLines(s, lo, hi, t);
    Yuv16 half[2];
    for (int h = 0; h < 2; ++h) {
      half[h] = {_mm512_maskz_permutex2var_epi8(kLowOfLanes, t[h], Table(k444[h][0]), t[h + 1]),
                 _mm512_maskz_permutex2var_epi8(kHighOfLanes, t[h], Table(k444[h][1]), t[h + 1]),
                 _mm512_maskz_permutex2var_epi8(kHighOfLanes, t[h], Table(k444[h][2]), t[h + 1])};
    }
    PutYuv<P, kind>(d, half[0], half[1], w);
  }
};

template <int32_t P>
struct Rgb8 {
  static constexpr int32_t kPixelBytes = P;
  static constexpr int32_t kGroup = 1;
  static constexpr int32_t kSourceBytes = 3;
  template <Store kind>
  LUMOXA_AVX512 void Block(const uint8_t* s, uint8_t* d, const Window& w) const {
    const int64_t lo = 3 * w.lo;
    const int64_t hi = 3 * w.hi;
    __m512i p[3];
    LoadLines(s, lo, hi, p);
    PutRgb<P, kind>(d, p, w);
  }
};

// 16-bit samples, big-endian: each 16-bit lane is byte-swapped and shifted
// right by the sample shift, and its low byte is the value shown.
struct Samples16 {
  __m128i shift;
  // Lanes already in the processor's byte order (read with kSwap16).
  LUMOXA_AVX512 __m512i Values(__m512i samples) const { return _mm512_srl_epi16(samples, shift); }
};

template <int32_t P>
struct Mono16 : Samples16 {
  static constexpr int32_t kPixelBytes = P;
  static constexpr int32_t kGroup = 1;
  static constexpr int32_t kSourceBytes = 2;
  template <Store kind>
  LUMOXA_AVX512 void Block(const uint8_t* s, uint8_t* d, const Window& w) const {
    __m512i raw[2];
    LoadLines(s, 2 * int64_t{w.lo}, 2 * int64_t{w.hi}, raw, kSwap16);
    PutMono16<P, kind>(d, Values(raw[0]), Values(raw[1]), w);
  }
};

template <int32_t P>
struct Rgb16 : Samples16 {
  static constexpr int32_t kPixelBytes = P;
  static constexpr int32_t kGroup = 1;
  static constexpr int32_t kSourceBytes = 6;
  template <Store kind>
  LUMOXA_AVX512 void Block(const uint8_t* s, uint8_t* d, const Window& w) const {
    const int64_t lo = 6 * w.lo;
    const int64_t hi = 6 * w.hi;
    __m512i raw[6];
    LoadLines(s, lo, hi, raw, kSwap16);
    __m512i p[3];
    for (int k = 0; k < 3; ++k) {
      p[k] = _mm512_permutex2var_epi8(Values(raw[2 * k]), Table(kLowBytes), Values(raw[2 * k + 1]));
    }
    PutRgb<P, kind>(d, p, w);
  }
};

// The first pixel, a multiple of the group size below 64, whose destination
// bytes start on a 64-byte boundary; -1 when there is none (a row address
// that is not a multiple of the group size's power of two).
int32_t StreamingStart(const uint8_t* dst, int32_t group, int32_t pixelBytes) {
  const uintptr_t address = reinterpret_cast<uintptr_t>(dst);
  for (int32_t p = 0; p < kBlock; p += group) {
    if ((address + static_cast<uintptr_t>(pixelBytes) * static_cast<uintptr_t>(p)) % 64 == 0) {
      return p;
    }
  }
  return -1;
}

// One row on its way: blocks from x on, streaming ones from the row's first
// 64-byte boundary when the row streams.
template <typename Kernel>
struct RowWalk {
  const uint8_t* src;
  uint8_t* dst;
  int32_t x = 0;
  bool streaming = false;

  const uint8_t* Source() const { return src + x / Kernel::kGroup * Kernel::kSourceBytes; }

  // With streaming stores the pixels before the first 64-byte boundary take
  // a part block that ends there, its window their pixels. The block starts
  // before the row, at an address that only the masked-out lanes of its
  // loads and stores would touch; it is formed as a number, not by pointer
  // arithmetic outside the buffer.
  LUMOXA_AVX512 void Start(const Kernel& k, int32_t whole, bool stream) {
    const int32_t begin = stream ? StreamingStart(dst, Kernel::kGroup, Kernel::kPixelBytes) : -1;
    if (begin < 0 || begin + kBlock > whole) {
      return;
    }
    if (begin > 0) {
      const intptr_t back = (kBlock - begin) / Kernel::kGroup * Kernel::kSourceBytes;
      const auto* s = reinterpret_cast<const uint8_t*>(reinterpret_cast<uintptr_t>(src) - back);
      auto* d = reinterpret_cast<uint8_t*>(reinterpret_cast<uintptr_t>(dst) -
                                           Kernel::kPixelBytes * (kBlock - begin));
      k.template Block<Store::kPart>(s, d, Window{kBlock - begin, kBlock, true});
    }
    x = begin;
    streaming = true;
  }
  // Each block first asks for the source lines 4096 bytes ahead of its own:
  // a hint that never faults, even past the frame (its address is formed as
  // a number). With the non-temporal hint, as the AVX2 rows ask, it was
  // measured 10 to 20 % faster for RGB 8 and RGB 16 than asking for the
  // block after next into the cache (T0), and no slower for the others.
  LUMOXA_AVX512 void Step(const Kernel& k) {
    constexpr int32_t kBytes = kBlock / Kernel::kGroup * Kernel::kSourceBytes;
    const uintptr_t ahead = reinterpret_cast<uintptr_t>(Source()) + 4096;
    for (int32_t l = 0; l < kBytes; l += 64) {
      _mm_prefetch(reinterpret_cast<const char*>(ahead + l), _MM_HINT_NTA);
    }
    if (streaming) {
      k.template Block<Store::kStream>(Source(), dst + Kernel::kPixelBytes * x, Window{});
    } else {
      k.template Block<Store::kWhole>(Source(), dst + Kernel::kPixelBytes * x, Window{});
    }
    x += kBlock;
  }
  LUMOXA_AVX512 void Finish(const Kernel& k, int32_t whole) {
    if (x < whole) {
      k.template Block<Store::kPart>(Source(), dst + Kernel::kPixelBytes * x,
                                     Window{0, whole - x, streaming});
    }
  }
};

// Covers the whole groups of up to kMaxRows rows with blocks, one row after
// the other, each row's last block shorter. The part blocks before the
// rows' first boundaries are written first and the rows' last blocks after
// all rows' whole blocks: a row not on a line boundary shares its last line
// with the next row's first, and writing the two part blocks one after the
// other between streaming rows was measured up to twice as slow (32-bit
// rows 16 bytes past a line). Taking the rows' blocks in turn paid for
// RGB 16 while a set's rows lay far apart in the frame; with neighbouring
// rows it was measured 1.6 to 2.2 times slower.
template <typename Kernel>
LUMOXA_AVX512 int32_t ConvertBlocks(const Kernel& k, const RowSet& rows, int32_t width,
                                    bool stream) {
  const int32_t whole = width / Kernel::kGroup * Kernel::kGroup;
  RowWalk<Kernel> walks[RowSet::kMaxRows] = {};
  for (int32_t i = 0; i < rows.count; ++i) {
    walks[i] = {rows.src[i], rows.dst[i]};
    walks[i].Start(k, whole, stream);
  }
  for (int32_t i = 0; i < rows.count; ++i) {
    while (walks[i].x + kBlock <= whole) {
      walks[i].Step(k);
    }
  }
  for (int32_t i = 0; i < rows.count; ++i) {
    walks[i].Finish(k, whole);
  }
  return whole;
}

LUMOXA_AVX512 Samples16 WithShift(int32_t shift) { return Samples16{_mm_cvtsi32_si128(shift)}; }

}  // namespace

template <int32_t P>
LUMOXA_AVX512 int32_t Mono8RowsAvx512(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Mono8<P>{}, rows, width, stream);
}

template <int32_t P>
LUMOXA_AVX512 int32_t Yuv411RowsAvx512(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Yuv411<P>{}, rows, width, stream);
}

template <int32_t P>
LUMOXA_AVX512 int32_t Yuv422RowsAvx512(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Yuv422<P>{}, rows, width, stream);
}

template <int32_t P>
LUMOXA_AVX512 int32_t Yuv444RowsAvx512(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Yuv444<P>{}, rows, width, stream);
}

template <int32_t P>
LUMOXA_AVX512 int32_t Rgb8RowsAvx512(const RowSet& rows, int32_t width, bool stream) {
  return ConvertBlocks(Rgb8<P>{}, rows, width, stream);
}

template <int32_t P>
LUMOXA_AVX512 int32_t Mono16RowsAvx512(const RowSet& rows, int32_t width, int32_t shift,
                                       bool stream) {
  return ConvertBlocks(Mono16<P>{WithShift(shift)}, rows, width, stream);
}

template <int32_t P>
LUMOXA_AVX512 int32_t Rgb16RowsAvx512(const RowSet& rows, int32_t width, int32_t shift,
                                      bool stream) {
  return ConvertBlocks(Rgb16<P>{WithShift(shift)}, rows, width, stream);
}

#define LUMOXA_AVX512_ROWS(P)                                                  \
  template int32_t Mono8RowsAvx512<P>(const RowSet&, int32_t, bool);           \
  template int32_t Yuv411RowsAvx512<P>(const RowSet&, int32_t, bool);          \
  template int32_t Yuv422RowsAvx512<P>(const RowSet&, int32_t, bool);          \
  template int32_t Yuv444RowsAvx512<P>(const RowSet&, int32_t, bool);          \
  template int32_t Rgb8RowsAvx512<P>(const RowSet&, int32_t, bool);            \
  template int32_t Mono16RowsAvx512<P>(const RowSet&, int32_t, int32_t, bool); \
  template int32_t Rgb16RowsAvx512<P>(const RowSet&, int32_t, int32_t, bool);
LUMOXA_AVX512_ROWS(3)
LUMOXA_AVX512_ROWS(4)

}  // namespace lumoxa::packed

#endif
