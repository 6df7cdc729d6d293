// The picture on screen: frames reach the view, Next and Previous step
// through the ring with wrap-around, scrolling and drag panning follow their
// clamps, and Capture saves the slot on show whole.

#include <QFile>
#include <QFileDialog>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <chrono>
#include <thread>

#include "driver/sim/test_scene.h"
#include "tests/app/viewer_fixture.h"

namespace lumoxa::apptest {
namespace {

using namespace command;

// The bar colours found at the middle row of the view, for bars whose
// middle column the view shows.
void ExpectColourBars(CCameraView& view) {
  // Grabs the viewport as it is painted, so the check covers scrolling and painting as well as the
  // converted frame. The row compared is the middle of the view, not of the image; the bars are
  // vertical, so a scrolled view gives the same colours.
  const QImage shown = view.viewport()->grab().toImage();
  const int y = shown.height() / 2;
  int checked = 0;
  for (int i = 0; i < 8; ++i) {
    // A bar is 80 image pixels wide, so bar i has its middle at column 80 * i + 40; subtracting
    // the scroll position turns that into a view column. Scrolled by 30, bar 0 is read at 10 and
    // bar 7 at 570.
    const int x = 80 * i + 40 - view.HorizontalPosition();
    if (x < 0 || x >= shown.width()) continue;
    const QColor c = shown.pixelColor(x, y);
    const uint8_t* want = sim::TestScene::kBarColours[i];
    // The tolerance of 8 per channel absorbs the rounding of a YUV to RGB conversion, which rarely
    // gives back the exact source colour.
    EXPECT_NEAR(c.red(), want[0], 8) << "bar " << i;
    EXPECT_NEAR(c.green(), want[1], 8) << "bar " << i;
    EXPECT_NEAR(c.blue(), want[2], 8) << "bar " << i;
    ++checked;
  }
  // Guards against a pass without comparisons: a view too narrow or scrolled too far would skip
  // the bars above. Unscrolled, seven bars need a view wider than 520 pixels.
  EXPECT_GE(checked, 7);
}

TEST_F(ViewerTest, LiveFramesReachTheScreenWithTheColourBars) {
  ConnectAndStream();
  ExpectColourBars(View());
}

TEST_F(ViewerTest, RepaintRequestsMergeWhileTheInterfaceIsBusy) {
  ConnectAndStream();
  // The condition never holds, so this waits out the full 100 and lets repaints left over from the
  // start settle before the counters are read.
  WaitFor([] { return false; }, 100);
  const int64_t framesBefore = Controller().FramesShown();
  const int64_t requestsBefore = Controller().RepaintRequestsHandled();
  // The user-interface thread is busy for a while: frames keep arriving.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Taken before the events are processed, so it counts only what went on while this thread slept.
  // At 30 fps, 400 ms bring about 12 frames; the limit of 5 leaves room for a loaded machine.
  const int64_t framesDuring = Controller().FramesShown() - framesBefore;
  QApplication::processEvents();
  EXPECT_GE(framesDuring, 5) << "the display thread went on converting";
  // One waited for all the frames of the busy time; a frame that lands while
  // the events are handled may add its own.
  const int64_t handled = Controller().RepaintRequestsHandled() - requestsBefore;
  EXPECT_GE(handled, 1);
  // Without merging, the dozen or so frames of the busy time would show up here as about a dozen
  // handled requests.
  EXPECT_LE(handled, 2) << "repaint requests queued up instead of merging";
}

TEST_F(ViewerTest, BeforeStartTheViewStaysBlankAndPaneOneShowsNoIndex) {
  ConnectNew();
  EXPECT_EQ(m_frame->PaneText(1), " Buffer Index ----/0019 ");
  const QImage shown = View().viewport()->grab().toImage();
  EXPECT_EQ(shown.pixelColor(100, 100), QColor(Qt::white));
  // Both commands need a frame on show, and a connection alone does not provide one.
  EXPECT_FALSE(Controller().IsCommandEnabled(kNext));
  EXPECT_FALSE(Controller().IsCommandEnabled(kCaptureBitmap));
}

TEST_F(ViewerTest, NextAndPreviousWrapAroundTheRing) {
  ConnectAndStream();
  // The ring has 20 slots, so 20 frames are awaited before the stop; stepping then meets filled
  // slots on both sides of the wrap.
  ASSERT_TRUE(WaitFor([&] { return Controller().FramesShown() >= 20; }));
  Command(kStop);
  ASSERT_EQ(Controller().FrameCount(), 20);
  // The stop can leave any index on show. At most 19 steps lead from there to 19, so the bound of
  // 20 turns a Next that does nothing into a failed assertion instead of an endless loop.
  for (int i = 0; i < 20 && Controller().CurrentIndex() != 19; ++i) Command(kNext);
  ASSERT_EQ(Controller().CurrentIndex(), 19);
  EXPECT_EQ(m_frame->PaneText(1), " Buffer Index 0019/0019 ");
  // The upper wrap: from 19 the next index is (19 + 1) % 20 = 0. The colour bars checked below
  // show that slot 0 holds a real picture, not just a valid number.
  Command(kNext);
  EXPECT_EQ(Controller().CurrentIndex(), 0);
  EXPECT_EQ(m_frame->PaneText(1), " Buffer Index 0000/0019 ");
  ExpectColourBars(View());
  Command(kPrevious);
  EXPECT_EQ(Controller().CurrentIndex(), 19);
}

TEST_F(ViewerTest, TheArrowKeysActOnlyWhenTheirCommandsAreEnabled) {
  ConnectNew();
  QWidget* target = m_frame;
  QTest::keyClick(target, Qt::Key_Down);  // Stop: not streaming yet
  EXPECT_FALSE(Controller().IsStreaming());
  QTest::keyClick(target, Qt::Key_Up);
  EXPECT_TRUE(Controller().IsStreaming());
  // Stepping needs a frame to start from, so the stream must have shown at least one before the
  // Down key stops it.
  ASSERT_TRUE(WaitFor([&] { return Controller().CurrentIndex() >= 0; }));
  QTest::keyClick(target, Qt::Key_Right);  // Next: not while streaming
  EXPECT_TRUE(Controller().IsStreaming());
  QTest::keyClick(target, Qt::Key_Down);
  EXPECT_FALSE(Controller().IsStreaming());
  // Read only after the stop, because the index moves by itself while frames arrive.
  const int32_t stopped = Controller().CurrentIndex();
  QTest::keyClick(target, Qt::Key_Right);
  // The modulus covers a stop at the last slot, where 19 is followed by 0. The step counts over
  // the full ring of 20, however few frames were shown before.
  EXPECT_EQ(Controller().CurrentIndex(), (stopped + 1) % 20);
  QTest::keyClick(target, Qt::Key_Left);
  EXPECT_EQ(Controller().CurrentIndex(), stopped);
  EXPECT_EQ(View().VerticalPosition(), 0) << "the arrows must not scroll the view";
}

// Resizes the frame so that the view's client area is `client`.
void SetViewClient(CMainFrame& frame, CCameraView& view, QSize client) {
  // The size limits are lifted first because Qt holds a resize within them. What surrounds the
  // viewport is taken to keep its size, so the frame changes by the difference alone: from a 640 x
  // 480 viewport to 639 x 400 it gets 1 narrower and 80 lower. The events are processed so that
  // the new layout is in place on return.
  frame.setMinimumSize(0, 0);
  frame.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  frame.resize(frame.size() + client - view.viewport()->size());
  QApplication::processEvents();
}

TEST_F(ViewerTest, AViewOnePixelNarrowerThanTheImageScrollsByOne) {
  ConnectAndStream();
  SetViewClient(*m_frame, View(), QSize(639, 400));
  ASSERT_EQ(View().viewport()->width(), 639);
  QScrollBar* bar = View().horizontalScrollBar();
  EXPECT_TRUE(bar->isEnabled());
  EXPECT_EQ(bar->pageStep(), 639);
  // The expected step is a hundredth of the page, rounded down: 639 / 100 = 6. The range is only
  // 640 - 639 = 1, so the step of 6 below ends at 1, and the step back ends at 0 instead of -5.
  EXPECT_EQ(bar->singleStep(), 6);
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(View().HorizontalPosition(), 1) << "clamped at image width - page";
  bar->triggerAction(QAbstractSlider::SliderSingleStepSub);
  EXPECT_EQ(View().HorizontalPosition(), 0);
}

TEST_F(ViewerTest, AViewLargerThanTheImageDisablesBothScrollBars) {
  ConnectAndStream();
  SetViewClient(*m_frame, View(), QSize(700, 520));
  EXPECT_FALSE(View().horizontalScrollBar()->isEnabled());
  EXPECT_FALSE(View().verticalScrollBar()->isEnabled());
  const QImage shown = View().viewport()->grab().toImage();
  // The image lies at the top left and is 640 wide, so column 660 is 20 pixels past its edge.
  // Column 600 is the middle of the last bar, 80 * 7 + 40, which must still be painted.
  EXPECT_EQ(shown.pixelColor(660, 100), QColor(Qt::white)) << "beyond the image: window colour";
  EXPECT_NE(shown.pixelColor(600, 100), QColor(Qt::white)) << "the black bar";
}

TEST_F(ViewerTest, ThePageBelowOneHundredPixelsMakesTheArrowsDoNothing) {
  ConnectAndStream();
  SetViewClient(*m_frame, View(), QSize(90, 80));
  QScrollBar* bar = View().horizontalScrollBar();
  // 90 / 100 rounds down to 0, so an arrow click moves nothing. The page step stays at the full
  // 90, well inside the range of 640 - 90 = 550.
  EXPECT_EQ(bar->singleStep(), 0);
  bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
  EXPECT_EQ(View().HorizontalPosition(), 0);
  bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(View().HorizontalPosition(), 90);
}

void Mouse(QWidget* target, QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
  // For a move Qt expects no causing button, only the set of held ones in buttons; a release
  // passes an empty set because the button is already up. sendEvent delivers before it returns, so
  // callers can check the view on their next line.
  QMouseEvent event(type, QPointF(at), target->mapToGlobal(QPointF(at)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons,
                    Qt::NoModifier);
  QApplication::sendEvent(target, &event);
}

TEST_F(ViewerTest, DraggingStopsAtTheEndAndMovesBackAtOnce) {
  ConnectAndStream();
  SetViewClient(*m_frame, View(), QSize(600, 400));
  const int maximum = 640 - 600;
  QWidget* port = View().viewport();
  Mouse(port, QEvent::MouseButtonPress, QPoint(300, 100), Qt::LeftButton);
  EXPECT_TRUE(View().IsDragging());
  EXPECT_EQ(port->cursor().shape(), Qt::SizeAllCursor);
  // Dragging 200 pixels to the left asks for position 200, but the range ends at 640 - 600 = 40.
  Mouse(port, QEvent::MouseMove, QPoint(100, 100), Qt::LeftButton);
  EXPECT_EQ(View().HorizontalPosition(), maximum);
  Mouse(port, QEvent::MouseMove, QPoint(90, 100), Qt::LeftButton);
  EXPECT_EQ(View().HorizontalPosition(), maximum);
  // The expected 30 is 40 less the 10 pixels between 100, where the end was reached, and 110; the
  // extra move to 90 does not count. Measured from the press at 300, the pointer would still ask
  // for 190 and the view would stick at 40.
  Mouse(port, QEvent::MouseMove, QPoint(110, 100), Qt::LeftButton);
  EXPECT_EQ(View().HorizontalPosition(), maximum - 10) << "moving back starts at once";
  Mouse(port, QEvent::MouseMove, QPoint(110, 50), Qt::LeftButton);
  // 100 - 50 = 50 pixels, inside the vertical range of 480 - 400 = 80, so no clamp applies here.
  EXPECT_EQ(View().VerticalPosition(), 50);
  Mouse(port, QEvent::MouseButtonRelease, QPoint(110, 50), Qt::NoButton);
  EXPECT_FALSE(View().IsDragging());
  EXPECT_EQ(port->cursor().shape(), Qt::ArrowCursor);
  ExpectColourBars(View());
}

TEST_F(ViewerTest, APressBeforeTheFirstFrameStartsNoDrag) {
  ConnectNew();
  Mouse(View().viewport(), QEvent::MouseButtonPress, QPoint(100, 100), Qt::LeftButton);
  EXPECT_FALSE(View().IsDragging());
  Mouse(View().viewport(), QEvent::MouseButtonRelease, QPoint(100, 100), Qt::NoButton);
}

// --- Capture ---------------------------------------------------------------------------

class CaptureTest : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    ConnectAndStream();
    // Stopping fixes the slot on show, so no new frame replaces it while a test captures.
    Command(kStop);
  }

  // Answers the save dialog with `path` after checking what it offers.
  void ThenSaveAs(const QString& path, bool jpeg) {
    // The answer runs later, when the capture command opens its dialog, so path and jpeg are
    // captured by value; references to them would be dead by then.
    Then([this, path, jpeg](QDialog& dialog) {
      auto* files = qobject_cast<QFileDialog*>(&dialog);
      // An EXPECT with an explicit return, because a fatal ASSERT works only in functions that
      // return void. A dialog of another type is rejected instead of being used through a null
      // pointer.
      EXPECT_NE(files, nullptr);
      if (files == nullptr) return static_cast<int>(QDialog::Rejected);
      EXPECT_EQ(files->windowTitle(),
                jpeg ? "Capture Still Image [JPEG]" : "Capture Still Image [BITMAP]");
      EXPECT_EQ(files->acceptMode(), QFileDialog::AcceptSave);
      EXPECT_EQ(files->defaultSuffix(), jpeg ? "jpg" : "bmp");
      EXPECT_EQ(files->nameFilters().front(), jpeg ? "jpeg (*.jpg)" : "Bitmap (*.bmp)");
      EXPECT_FALSE(files->testOption(QFileDialog::DontConfirmOverwrite))
          << "an existing file must be confirmed before it is replaced";
      // Lets a test tell that the dialog really appeared; otherwise the checks above could be
      // skipped unnoticed.
      m_offered = true;
      files->selectFile(path);
      return static_cast<int>(QDialog::Accepted);
    });
  }

  QString Path(const char* name) const { return m_dir.filePath(name); }

  QTemporaryDir m_dir;
  bool m_offered = false;
};

// A 14-byte file header and a 40-byte info header, then three bytes per pixel. BMP rows are padded
// to a multiple of 4 bytes, but 640 * 3 = 1920 already is one, so the file has 921654 bytes.
constexpr qint64 kBmpBytes = 54 + 640 * 480 * 3;

TEST_F(CaptureTest, CancellingTheSaveDialogWritesNothing) {
  Command(kCaptureBitmap);  // no answer queued: the dialog is cancelled
  // The \"130\" comes from the video setting dialog that SetUp went through to connect; only the
  // second entry belongs to the capture.
  const std::vector<std::string> expected{"130", "captureBitmapDialog"};
  EXPECT_EQ(m_dialogs, expected);
  EXPECT_TRUE(QDir(m_dir.path()).isEmpty());
  EXPECT_TRUE(m_boxes.empty());
}

TEST_F(CaptureTest, BitmapSavesTheWholeSlotWhateverIsScrolled) {
  // The view shows 300 x 200 pixels from column 200 on, so a capture of the visible part would
  // give a far smaller file than the one checked below.
  SetViewClient(*m_frame, View(), QSize(300, 200));
  View().horizontalScrollBar()->setValue(200);
  ThenSaveAs(Path("still"), false);  // the default suffix is added
  Command(kCaptureBitmap);
  EXPECT_TRUE(m_offered);
  QFile file(Path("still.bmp"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.size(), kBmpBytes);
  EXPECT_EQ(file.read(2), "BM");
  EXPECT_TRUE(m_boxes.empty()) << Boxes();
}

TEST_F(CaptureTest, JpegReplacesAnExistingFile) {
  {
    // The inner block closes the file, and so flushes it, before the capture replaces it.
    QFile old(Path("old.jpg"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("earlier");
  }
  ThenSaveAs(Path("old.jpg"), true);
  Command(kCaptureJpeg);
  QFile file(Path("old.jpg"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  // The two bytes that start a JPEG stream. The old content began with \"ea\", so they also prove
  // that it was replaced.
  EXPECT_EQ(file.read(2), QByteArray("\xFF\xD8", 2));
  EXPECT_TRUE(m_boxes.empty()) << Boxes();
}

TEST_F(CaptureTest, AFailedWriteIsReportedAndLeavesNoFile) {
  // A full disk: the chosen name leads to /dev/full.
  ASSERT_TRUE(QFile::link("/dev/full", Path("full.bmp")));
  ThenSaveAs(Path("full.bmp"), false);
  Command(kCaptureBitmap);
  EXPECT_EQ(m_boxes, std::vector<std::string>{"The image could not be saved."});
  // The reason says why and where, as the system words it.
  ASSERT_EQ(m_reasons.size(), 1u);
  EXPECT_EQ(m_reasons[0], "No space left on device: " + Path("full.bmp").toStdString() + ".");
  // A folder that does not exist.
  ThenSaveAs(Path("missing/still.jpg"), true);
  Command(kCaptureJpeg);
  ASSERT_EQ(m_boxes.size(), 2u);
  EXPECT_EQ(m_boxes[1], "The image could not be saved.");
  EXPECT_EQ(m_reasons[1],
            "No such file or directory: " + Path("missing/still.jpg").toStdString() + ".");
  // QDir::System is needed for the link to be listed, since it leads to a device. An exact list
  // also catches a partial or temporary file left behind by either failure.
  EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System),
            QStringList{"full.bmp"});
  EXPECT_EQ(QFileInfo(Path("full.bmp")).symLinkTarget(), "/dev/full");
  EXPECT_TRUE(Controller().IsConnected()) << "a failed still changes nothing else";
}

}  // namespace
}  // namespace lumoxa::apptest

namespace lumoxa::apptest {
namespace {

using namespace command;

// The share of a region's pixels that differ from the window colour.
int InkedPixels(const QImage& image, const QRect& region) {
  // The result is a plain count of pixels. QRect's bottom() and right() are the last row and
  // column inside the region, hence the <= in both loops.
  int inked = 0;
  for (int y = region.top(); y <= region.bottom(); ++y) {
    for (int x = region.left(); x <= region.right(); ++x) {
      if (image.pixelColor(x, y) != QColor(Qt::white)) ++inked;
    }
  }
  return inked;
}

TEST_F(ViewerTest, AnEmptyWindowSaysHowToConnectAndTheHintGoesWithTheConnection) {
  struct Case {
    const char* state;
    std::function<void()> reach;
    bool hint;
  };
  // The order matters: the cases run on one window, and each starts from the state the one before
  // it left. Release can be tested only because the second case connected.
  const Case cases[] = {
      {"first start", [] {}, true},
      {"connected, not started", [&] { ConnectNew(); }, false},
      {"released", [&] { Command(kRelease); }, true},
  };
  for (const Case& c : cases) {
    c.reach();
    const QImage shown = View().viewport()->grab().toImage();
    // Half the width and 40 rows around the centre: (160, 220) with 320 x 40 in a 640 x 480 view.
    const QRect middle(shown.width() / 4, shown.height() / 2 - 20, shown.width() / 2, 40);
    if (c.hint) {
      EXPECT_GT(InkedPixels(shown, middle), 20) << c.state << ": no hint in the middle";
    } else {
      EXPECT_EQ(InkedPixels(shown, middle), 0) << c.state;
    }
    // Away from the middle the window colour holds.
    EXPECT_EQ(InkedPixels(shown, QRect(0, 0, shown.width(), 40)), 0) << c.state;
    EXPECT_EQ(InkedPixels(shown, QRect(0, shown.height() - 40, shown.width(), 40)), 0) << c.state;
  }
}

}  // namespace
}  // namespace lumoxa::apptest
