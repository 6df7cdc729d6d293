/*
 * Paints part of a caller's RGB32 pixel array, one to one or scaled, through a QImage that only
 * wraps the memory, so the pixels must stay valid until the call returns.
 */
#include "app/picture_buffer.h"

#include <QImage>
#include <QPainter>

namespace lumoxa {

void PictureBuffer::PaintRgb32(QPainter& painter, const uint32_t* pixels, int32_t width,
                               int32_t height, int32_t stride, QPoint origin, QRect exposed) {
  // With origin (100, 50), an exposed 200 x 100 at (0, 0) becomes image columns 100 to 299;
  // subtracting origin below puts it back in its widget place.
  const QRect wanted = exposed.translated(origin).intersected(QRect(0, 0, width, height));
  if (wanted.isEmpty()) {
    return;
  }
  // A QImage over the pixels, no copy: only the exposed part is drawn.
  const QImage image(reinterpret_cast<const uchar*>(pixels), width, height, stride,
                     QImage::Format_RGB32);
  painter.drawImage(wanted.topLeft() - origin, image, wanted);
}

void PictureBuffer::PaintRgb32Scaled(QPainter& painter, const uint32_t* pixels, int32_t width,
                                     int32_t height, int32_t stride, QRect source, QRectF target) {
  const QRect wanted = source.intersected(QRect(0, 0, width, height));
  // A source reaching outside the image is refused whole: clipped and stretched onto the same
  // target, it would change the scale.
  if (wanted != source || wanted.isEmpty()) {
    return;
  }
  const QImage image(reinterpret_cast<const uchar*>(pixels), width, height, stride,
                     QImage::Format_RGB32);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
  painter.drawImage(target, image, QRectF(wanted));
}

}  // namespace lumoxa
