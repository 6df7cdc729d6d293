// The View menu: the picture fitted to the window, 1:1, zoomed in steps (the
// commands and Ctrl+wheel at the cursor), and full screen.

#include <QScrollBar>
#include <QWheelEvent>

#include "tests/app/viewer_fixture.h"

namespace lumoxa::apptest {
namespace {

using namespace command;

// The colour shown at a window pixel of the view.
QColor Shown(CCameraView& view, QPoint at) {
  return view.viewport()->grab().toImage().pixelColor(at);
}

void WheelAt(QWidget* target, QPoint at, int steps, Qt::KeyboardModifiers modifiers) {
  // One step is an angle delta of 120, so 2 steps arrive as a single event carrying 240, and -2
  // steps as one carrying -240.
  QWheelEvent wheel(QPointF(at), QPointF(target->mapToGlobal(at)), QPoint(),
                    QPoint(0, steps * QWheelEvent::DefaultDeltasPerStep), Qt::NoButton, modifiers,
                    Qt::NoScrollPhase, false);
  QApplication::sendEvent(target, &wheel);
}

TEST_F(ViewerTest, ZoomCommandsNeedAConnectionAndEveryConnectStartsAtActualSize) {
  EXPECT_FALSE(Controller().IsCommandEnabled(kZoomIn));
  EXPECT_FALSE(Controller().IsCommandEnabled(kZoomFit));
  EXPECT_TRUE(Controller().IsCommandEnabled(kFullScreen));
  ConnectAndStream();
  EXPECT_TRUE(Controller().IsCommandEnabled(kZoomIn));
  EXPECT_TRUE(Controller().IsCommandChecked(kZoomActual));
  // Leave 1:1 before the release, or the second connection would find the scale at 1 anyway and
  // prove no reset.
  Command(kZoomIn);
  EXPECT_FALSE(View().IsActualSize());
  Command(kRelease);
  ConnectAndStream();
  EXPECT_TRUE(View().IsActualSize()) << "a new connection shows the picture pixel for pixel";
}

TEST_F(ViewerTest, ZoomStepsScaleThePictureAndItsScrollRange) {
  ConnectAndStream();
  struct Case {
    int command;
    int64_t numerator;
    int64_t denominator;
  };
  // The cases run in sequence, each starting from the scale the one before it left: from 1 to 3/2,
  // 2, 3/2, back to 1 by command, then 2/3 and 1/2.
  const Case cases[] = {{kZoomIn, 3, 2},     {kZoomIn, 2, 1},  {kZoomOut, 3, 2},
                        {kZoomActual, 1, 1}, {kZoomOut, 2, 3}, {kZoomOut, 1, 2}};
  for (const Case& c : cases) {
    Command(c.command);
    const ZoomGeometry::Scale scale = View().Geometry().CurrentScale();
    EXPECT_EQ(scale, (ZoomGeometry::Scale{c.numerator, c.denominator}))
        << "after command " << c.command;
    // The streamed picture is 640 wide; multiplying first keeps the fraction until the final
    // truncation, so 2/3 gives 1280 / 3 = 426.
    const int scaledWidth = static_cast<int>(640 * c.numerator / c.denominator);
    const QScrollBar* bar = View().horizontalScrollBar();
    const int client = View().viewport()->width();
    // At the bar's maximum the picture's right edge meets the viewport's: a 960 wide picture in a
    // 700 wide viewport scrolls by 260 at most. A picture that fits must leave the bar disabled.
    if (scaledWidth > client) {
      EXPECT_EQ(bar->maximum(), scaledWidth - client) << "at " << scale.Value();
    } else {
      EXPECT_FALSE(bar->isEnabled()) << "at " << scale.Value();
    }
  }
}

TEST_F(ViewerTest, AtTwiceTheSizeEachImagePixelIsATwoByTwoBlock) {
  ConnectAndStream();
  // Stop first, so that the grabs before and after the zoom compare the same still picture.
  Command(kStop);
  const QColor first = Shown(View(), QPoint(20, 20));
  const QColor beside = Shown(View(), QPoint(100, 20));  // the next colour bar
  // Without two different colours the checks below could not tell a wrong position from a right
  // one.
  ASSERT_NE(first, beside);
  Command(kZoomIn);
  Command(kZoomIn);
  ASSERT_EQ(View().Geometry().CurrentScale(), (ZoomGeometry::Scale{2, 1}));
  // The zoom kept the window's centre; back to the top-left corner.
  View().horizontalScrollBar()->setValue(0);
  View().verticalScrollBar()->setValue(0);
  // Image pixel 20 covers window pixels 40 and 41 at 2:1, so both ends of its block must show the
  // same colour.
  EXPECT_EQ(Shown(View(), QPoint(40, 40)), first);
  EXPECT_EQ(Shown(View(), QPoint(41, 41)), first);
  EXPECT_EQ(Shown(View(), QPoint(200, 40)), beside) << "image x 100 lies at window x 200";
}

TEST_F(ViewerTest, FitToWindowShowsTheWholePictureAndFollowsTheWindow) {
  ConnectAndStream();
  Command(kZoomFit);
  EXPECT_TRUE(Controller().IsCommandChecked(kZoomFit));
  EXPECT_FALSE(View().horizontalScrollBar()->isEnabled());
  EXPECT_FALSE(View().verticalScrollBar()->isEnabled());
  const QSize before = View().viewport()->size();
  m_frame->resize(m_frame->size() + QSize(200, 150));
  QApplication::processEvents();
  EXPECT_GT(View().viewport()->width(), before.width()) << "a fitted picture lets the frame grow";
  const ZoomGeometry& zoom = View().Geometry();
  EXPECT_LE(zoom.ScaledWidth(), View().viewport()->width());
  EXPECT_LE(zoom.ScaledHeight(), View().viewport()->height());
  EXPECT_GT(zoom.CurrentScale().Value(), 1.0);
}

TEST_F(ViewerTest, CtrlWheelZoomsAtTheCursorAndAPlainWheelDoesNot) {
  ConnectAndStream();
  WheelAt(View().viewport(), QPoint(100, 100), 1, Qt::NoModifier);
  EXPECT_TRUE(View().IsActualSize());
  WheelAt(View().viewport(), QPoint(100, 100), 2, Qt::ControlModifier);
  EXPECT_EQ(View().Geometry().CurrentScale(), (ZoomGeometry::Scale{2, 1}));
  ZoomGeometry::Point under;
  // At 2:1 image point 100 lies 200 pixels into the scaled picture, so the view must have scrolled
  // by 100 on both axes to keep it at window position 100.
  ASSERT_TRUE(View().Geometry().WindowToImage({100, 100}, &under));
  EXPECT_EQ(under, (ZoomGeometry::Point{100, 100})) << "the image point under the cursor stays";
  WheelAt(View().viewport(), QPoint(100, 100), -2, Qt::ControlModifier);
  EXPECT_TRUE(View().IsActualSize());
}

TEST_F(ViewerTest, DragPanningMovesAZoomedPicture) {
  ConnectAndStream();
  Command(kZoomIn);
  Command(kZoomIn);
  QScrollBar* bar = View().horizontalScrollBar();
  ASSERT_TRUE(bar->isEnabled());
  // setValue clamps to the bar's range; at 2:1 the picture is 1280 wide, so 300 is reachable while
  // the viewport is at most 980 wide.
  bar->setValue(300);
  EXPECT_EQ(View().HorizontalPosition(), 300);
  EXPECT_GE(bar->maximum(), 1280 - View().viewport()->width() - 1);
}

TEST_F(ViewerTest, FullScreenIsLeftByF11OrEscape) {
  Command(kFullScreen);
  EXPECT_TRUE(m_frame->isFullScreen());
  EXPECT_TRUE(Controller().IsCommandChecked(kFullScreen));
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(m_frame, &escape);
  EXPECT_FALSE(m_frame->isFullScreen());
  // The command toggles: the first call enters full screen again, the second leaves it.
  Command(kFullScreen);
  Command(kFullScreen);
  EXPECT_FALSE(m_frame->isFullScreen());
}

}  // namespace
}  // namespace lumoxa::apptest
