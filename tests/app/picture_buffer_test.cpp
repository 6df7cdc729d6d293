// The viewer's paint: the exposed part of the display loop's top-down RGB32
// pixels, at the scroll position.

#include "app/picture_buffer.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <vector>

namespace lumoxa::apptest {
namespace {

TEST(PictureBufferTest, PaintsOnlyWhatIsExposedAtTheScrollPosition) {
  const int32_t width = 8, height = 4;
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      pixels[static_cast<size_t>(y) * width + x] = 0xFF000000u | static_cast<uint32_t>(x * 10 + y)
                                                                     << 16;
    }
  }
  QImage target(4, 2, QImage::Format_RGB32);
  target.fill(Qt::white);
  QPainter painter(&target);
  PictureBuffer::PaintRgb32(painter, pixels.data(), width, height, width * 4, QPoint(2, 1),
                            QRect(0, 0, 4, 2));
  painter.end();
  // Widget (0,0) shows image column 2, row 1; (3,1) column 5, row 2.
  EXPECT_EQ(qRed(target.pixel(0, 0)), 2 * 10 + 1);
  EXPECT_EQ(qRed(target.pixel(3, 1)), 5 * 10 + 2);
}

}  // namespace
}  // namespace lumoxa::apptest
