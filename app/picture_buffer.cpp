#include "app/picture_buffer.h"

#include <QImage>
#include <QPainter>
#include <cstring>

#include "image/rgb32_rows.h"

namespace lumoxa {

namespace {

constexpr uint32_t kOpaque = 0xFF000000u;

}  // namespace

void PictureBuffer::ConvertBottomUpBgrToRgb32(const uint8_t* bits, int32_t width, int32_t height,
                                              int32_t stride, uint32_t* dst, int32_t dstStride) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = bits + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride);
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) +
                                                static_cast<size_t>(y) * dstStride);
    Rgb32Rows::FromBgr(src, out, width);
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
  PaintRgb32(painter, m_pixels.data(), m_width, m_height, m_width * 4, origin, exposed);
  return true;
}

void PictureBuffer::PaintRgb32(QPainter& painter, const uint32_t* pixels, int32_t width,
                               int32_t height, int32_t stride, QPoint origin, QRect exposed) {
  const QRect wanted = exposed.translated(origin).intersected(QRect(0, 0, width, height));
  if (wanted.isEmpty()) return;
  // A QImage over the pixels, no copy: only the exposed part is drawn.
  const QImage image(reinterpret_cast<const uchar*>(pixels), width, height, stride,
                     QImage::Format_RGB32);
  painter.drawImage(wanted.topLeft() - origin, image, wanted);
}

}  // namespace lumoxa
