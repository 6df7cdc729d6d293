#pragma once
// The view's display buffer: the picture on show, top-down in the window's
// own pixel format (RGB32), so that a paint is a plain copy of the exposed
// part. It is filled once per new frame from the display loop's bottom-up
// BGR rows (on the display thread, or on the user-interface thread after
// Next and Previous) and painted on the user-interface thread.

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
