#include "image/rgb32_rows.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define LUMOXA_RGB32_SSSE3 1
#endif

namespace lumoxa {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // x86 and every other host this builds for is little-endian
}

// Four pixels are twelve bytes, three words B G R B | G R B G | R B G R.
void FromBgrPlain(const uint8_t* src, uint32_t* out, int32_t width) {
  int32_t x = 0;
  for (; x + 4 <= width; x += 4, src += 12) {
    const uint32_t a = LoadLe32(src);
    const uint32_t b = LoadLe32(src + 4);
    const uint32_t c = LoadLe32(src + 8);
    out[x] = kOpaque | a;
    out[x + 1] = kOpaque | a >> 24 | b << 8;
    out[x + 2] = kOpaque | b >> 16 | c << 16;
    out[x + 3] = kOpaque | c >> 8;
  }
  for (; x < width; ++x, src += 3) {
    out[x] = kOpaque | uint32_t{src[2]} << 16 | uint32_t{src[1]} << 8 | src[0];
  }
}

#if LUMOXA_RGB32_SSSE3
// Four pixels per shuffle of a 16-byte load; a load never reaches past the
// row's last pixel, the rest of the row goes the plain way.
__attribute__((target("ssse3"))) void FromBgrSsse3(const uint8_t* src, uint32_t* out,
                                                   int32_t width) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
  int32_t x = 0;
  for (; x + 6 <= width; x += 4, src += 12) {
    const __m128i bgr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_or_si128(_mm_shuffle_epi8(bgr, spread), opaque));
  }
  FromBgrPlain(src, out + x, width - x);
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

void Rgb32Rows::FromBgr(const uint8_t* src, uint32_t* out, int32_t width) {
#if LUMOXA_RGB32_SSSE3
  if (HasSsse3()) {
    FromBgrSsse3(src, out, width);
    return;
  }
#endif
  FromBgrPlain(src, out, width);
}

}  // namespace lumoxa
