#pragma once
// The picture on screen: top-down in the window's own pixel format (RGB32),
// so that a paint is a plain copy of the exposed part. The display thread
// converts each frame straight from the camera's ring into that format (one
// pass per frame); the view paints it with PaintRgb32.

#include <QPoint>
#include <QRect>
#include <QRectF>
#include <cstdint>

class QPainter;

namespace lumoxa {

class PictureBuffer {
 public:
  // Draws the exposed rectangle of top-down RGB32 pixels (rows of `stride`
  // bytes, held by the display loop); image point `origin` lands at the
  // widget's top-left corner.
  static void PaintRgb32(QPainter& painter, const uint32_t* pixels, int32_t width, int32_t height,
                         int32_t stride, QPoint origin, QRect exposed);
  // Draws the source rectangle of the pixels scaled onto the target
  // rectangle (widget pixels), each image pixel a block of its colour: the
  // zoomed picture, nearest neighbour, so a pixel's value stays readable.
  static void PaintRgb32Scaled(QPainter& painter, const uint32_t* pixels, int32_t width,
                               int32_t height, int32_t stride, QRect source, QRectF target);
};

}  // namespace lumoxa
