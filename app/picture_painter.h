#pragma once
// Draws the display loop's picture (bottom-up BGR rows) into a widget: the
// image point `origin` lands at the widget's top-left corner, and only the
// exposed rectangle is drawn.

#include <QPoint>
#include <QRect>
#include <cstdint>

class QPainter;

namespace lumoxa {

void PaintPicture(QPainter& painter, const uint8_t* bits, int32_t width, int32_t height,
                  int32_t stride, QPoint origin, QRect exposed);

}  // namespace lumoxa
