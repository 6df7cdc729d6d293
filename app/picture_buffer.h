#pragma once
// A display buffer: a picture top-down in the window's own pixel format
// (RGB32), so that a paint is a plain copy of the exposed part, filled from
// bottom-up BGR rows. The view itself paints the display loop's 32-bit
// picture with PaintRgb32, which the display thread converts straight into
// that format (no second pass per frame).

#include <QPoint>
#include <QRect>
#include <cstdint>
#include <mutex>
#include <vector>

class QPainter;

namespace lumoxa {

class PictureBuffer {
 public:
  // Takes the picture (bottom-up BGR rows of `stride` bytes) as ring slot
  // `slot`; false for a picture without bits or a size below 1.
  bool Update(const uint8_t* bits, int32_t width, int32_t height, int32_t stride, int32_t slot);
  // Forgets the picture (slot -1, nothing to paint).
  void Clear();
  // The slot of the picture held; -1 for none.
  int32_t Slot() const;

  // Draws the exposed rectangle of the widget; image point `origin` lands at
  // the widget's top-left corner. False when there is no picture.
  bool Paint(QPainter& painter, QPoint origin, QRect exposed) const;

  // Draws the exposed rectangle of top-down RGB32 pixels (rows of `stride`
  // bytes) the same way, from pixels held elsewhere (the display loop's).
  static void PaintRgb32(QPainter& painter, const uint32_t* pixels, int32_t width, int32_t height,
                         int32_t stride, QPoint origin, QRect exposed);

  // One bottom-up BGR picture into top-down RGB32 rows (dstStride bytes).
  static void ConvertBottomUpBgrToRgb32(const uint8_t* bits, int32_t width, int32_t height,
                                        int32_t stride, uint32_t* dst, int32_t dstStride);

 private:
  mutable std::mutex m_mutex;
  std::vector<uint32_t> m_pixels;
  int32_t m_width = 0;
  int32_t m_height = 0;
  int32_t m_slot = -1;
};

}  // namespace lumoxa
