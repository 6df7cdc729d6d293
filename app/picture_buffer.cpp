#include "app/picture_buffer.h"

#include <QImage>
#include <QPainter>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define LUMOXA_PICTURE_SSSE3 1
#endif

namespace lumoxa {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

uint32_t LoadLe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // x86 and every other host this builds for is little-endian
}

// One row: four pixels are twelve bytes, three words B G R B | G R B G | R B G R.
void ConvertRowPlain(const uint8_t* src, uint32_t* out, int32_t width) {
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

#if LUMOXA_PICTURE_SSSE3
// Four pixels per shuffle of a 16-byte load; a load never reaches past the
// row's last pixel, the rest of the row goes the plain way.
__attribute__((target("ssse3"))) void ConvertRowSsse3(const uint8_t* src, uint32_t* out,
                                                      int32_t width) {
  const __m128i spread = _mm_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(kOpaque));
  int32_t x = 0;
  for (; x + 6 <= width; x += 4, src += 12) {
    const __m128i bgr = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x),
                     _mm_or_si128(_mm_shuffle_epi8(bgr, spread), opaque));
  }
  ConvertRowPlain(src, out + x, width - x);
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}
#endif

}  // namespace

void PictureBuffer::ConvertBottomUpBgrToRgb32(const uint8_t* bits, int32_t width, int32_t height,
                                              int32_t stride, uint32_t* dst, int32_t dstStride) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = bits + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride);
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) +
                                                static_cast<size_t>(y) * dstStride);
#if LUMOXA_PICTURE_SSSE3
    if (HasSsse3()) {
      ConvertRowSsse3(src, out, width);
      continue;
    }
#endif
    ConvertRowPlain(src, out, width);
  }
}

bool PictureBuffer::Update(const uint8_t* bits, int32_t width, int32_t height, int32_t stride,
                           int32_t slot) {
  if (bits == nullptr || width < 1 || height < 1 || stride < width * 3) return false;
  std::lock_guard<std::mutex> lock(m_mutex);
  const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
  if (m_pixels.size() != pixels) m_pixels.assign(pixels, kOpaque);
  ConvertBottomUpBgrToRgb32(bits, width, height, stride, m_pixels.data(), width * 4);
  m_width = width;
  m_height = height;
  m_slot = slot;
  return true;
}

void PictureBuffer::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pixels.clear();
  m_pixels.shrink_to_fit();
  m_width = m_height = 0;
  m_slot = -1;
}

int32_t PictureBuffer::Slot() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_slot;
}

bool PictureBuffer::Paint(QPainter& painter, QPoint origin, QRect exposed) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_pixels.empty()) return false;
  const QRect wanted = exposed.translated(origin).intersected(QRect(0, 0, m_width, m_height));
  if (wanted.isEmpty()) return true;
  // A QImage over the buffer, no copy: only the exposed part is drawn.
  const QImage image(reinterpret_cast<const uchar*>(m_pixels.data()), m_width, m_height,
                     m_width * 4, QImage::Format_RGB32);
  painter.drawImage(wanted.topLeft() - origin, image, wanted);
  return true;
}

}  // namespace lumoxa
