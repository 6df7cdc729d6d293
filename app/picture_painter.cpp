#include "app/picture_painter.h"

#include <QImage>
#include <QPainter>

namespace lumoxa {

void PaintPicture(QPainter& painter, const uint8_t* bits, int32_t width, int32_t height,
                  int32_t stride, QPoint origin, QRect exposed) {
  // The picture in image coordinates (y down) that the exposed part shows.
  const QRect wanted = exposed.translated(origin).intersected(QRect(0, 0, width, height));
  if (wanted.isEmpty()) return;
  // Rows bottom-up: image row y is memory row height - 1 - y. A QImage over
  // exactly the wanted rows, read upside down, is drawn mirrored.
  const int32_t firstMemoryRow = height - 1 - (wanted.bottom());
  const QImage rows(bits + static_cast<size_t>(firstMemoryRow) * stride, width, wanted.height(),
                    stride, QImage::Format_BGR888);
  painter.save();
  painter.translate(wanted.left() - origin.x(), wanted.bottom() + 1 - origin.y());
  painter.scale(1, -1);
  painter.drawImage(QPoint(0, 0), rows, QRect(wanted.left(), 0, wanted.width(), wanted.height()));
  painter.restore();
}

}  // namespace lumoxa
