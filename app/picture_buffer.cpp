#include "app/picture_buffer.h"

#include <QImage>
#include <QPainter>
#include <cstring>

#include "image/rgb32_rows.h"

namespace lumoxa {

void PictureBuffer::ConvertBottomUpBgrToRgb32(const uint8_t* bits, int32_t width, int32_t height,
                                              int32_t stride, uint32_t* dst, int32_t dstStride) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* src = bits + static_cast<size_t>(height - 1 - y) * static_cast<size_t>(stride);
    uint32_t* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(dst) +
                                                static_cast<size_t>(y) * dstStride);
    Rgb32Rows::FromBgr(src, out, width);
  }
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
