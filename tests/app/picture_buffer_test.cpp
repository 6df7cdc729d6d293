// The display buffer: bottom-up BGR rows become top-down RGB32 pixels, for
// every width (the fast path works in groups of four) and padded rows.

#include "app/picture_buffer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <vector>

namespace lumoxa::apptest {
namespace {

TEST(PictureBufferTest, TurnsBottomUpBgrIntoTopDownRgb32ForEveryWidth) {
  for (int32_t width = 1; width <= 37; ++width) {
    const int32_t height = 3;
    const int32_t stride = (width * 3 + 3) / 4 * 4;
    std::vector<uint8_t> bits(static_cast<size_t>(stride) * height, 0xEE);
    for (int32_t row = 0; row < height; ++row) {
      for (int32_t x = 0; x < width; ++x) {
        uint8_t* p = bits.data() + row * stride + x * 3;
        p[0] = static_cast<uint8_t>(x);        // blue
        p[1] = static_cast<uint8_t>(row);      // green
        p[2] = static_cast<uint8_t>(x + 100);  // red
      }
    }
    std::vector<uint32_t> out(static_cast<size_t>(width) * height, 0);
    PictureBuffer::ConvertBottomUpBgrToRgb32(bits.data(), width, height, stride, out.data(),
                                             width * 4);
    for (int32_t y = 0; y < height; ++y) {
      for (int32_t x = 0; x < width; ++x) {
        const uint32_t want = 0xFF000000u | static_cast<uint32_t>(x + 100) << 16 |
                              static_cast<uint32_t>(height - 1 - y) << 8 | static_cast<uint32_t>(x);
        ASSERT_EQ(out[static_cast<size_t>(y) * width + x], want)
            << "width " << width << " at " << x << "," << y;
      }
    }
  }
}

TEST(PictureBufferTest, PaintsOnlyWhatIsExposedAtTheScrollPosition) {
  const int32_t width = 8, height = 4, stride = 24;
  std::vector<uint8_t> bits(static_cast<size_t>(stride) * height);
  for (int32_t row = 0; row < height; ++row) {
    for (int32_t x = 0; x < width; ++x)
      bits[row * stride + x * 3 + 2] = static_cast<uint8_t>(x * 10 + row);
  }
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  PictureBuffer::ConvertBottomUpBgrToRgb32(bits.data(), width, height, stride, pixels.data(),
                                           width * 4);
  QImage target(4, 2, QImage::Format_RGB32);
  target.fill(Qt::white);
  QPainter painter(&target);
  PictureBuffer::PaintRgb32(painter, pixels.data(), width, height, width * 4, QPoint(2, 1),
                            QRect(0, 0, 4, 2));
  painter.end();
  // Widget (0,0) shows image column 2, row 1 (top-down), memory row 2.
  EXPECT_EQ(qRed(target.pixel(0, 0)), 2 * 10 + 2);
  EXPECT_EQ(qRed(target.pixel(3, 1)), 5 * 10 + 1);
}

}  // namespace
}  // namespace lumoxa::apptest
