// The status panes at frame rate: an unchanged text repaints nothing, a new
// buffer index repaints only its changed digits, and what the window then
// shows is the same as a pane painted whole with the new text.

#include "app/status_pane.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QScreen>
#include <QStatusBar>
#include <vector>

#include "app/viewer_texts.h"

namespace lumoxa::apptest {
namespace {

// Notes the rectangles of the paint events a widget gets.
class PaintLog : public QObject {
 public:
  std::vector<QRect> rects;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) rects.push_back(static_cast<QPaintEvent*>(event)->rect());
    return false;
  }
};

// A status bar holding one buffer-index pane, shown on the offscreen screen.
struct PaneWindow {
  PaneWindow() {
    window.resize(400, 40);
    pane = new StatusPane(ViewerTexts::kBufferIndexTemplate, StatusPane::Edge::kKeepsWidth, &bar);
    bar.addPermanentWidget(pane);
    bar.setParent(&window);
    bar.setGeometry(0, 0, 400, 40);
    window.show();
    Settle();
  }
  static void Settle() {
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
  }
  // The pane as the window shows it (its backing store), not as a fresh
  // paint of the whole pane would draw it.
  QImage Shown() const {
    const QPixmap screen = window.screen()->grabWindow(window.winId());
    const QRect at(pane->mapTo(&window, QPoint(0, 0)), pane->size());
    return screen.copy(at).toImage().convertToFormat(QImage::Format_RGB32);
  }
  QWidget window;
  QStatusBar bar;
  StatusPane* pane = nullptr;
};

// The screen as the X server would hold it: Qt's last picture of the pane,
// with every put laid over it.
struct ScreenOfPuts {
  explicit ScreenOfPuts(const PaneWindow& w)
      : paneAt(w.pane->mapTo(&w.window, QPoint(0, 0))), image(w.Shown()) {}
  StatusPane::ScreenPut Put() {
    return [this](const QImage& pixels, QPoint windowPoint) {
      ++puts;
      QPainter painter(&image);
      painter.drawImage(windowPoint - paneAt, pixels);
      return true;
    };
  }
  QPoint paneAt;
  QImage image;
  int puts = 0;
};

std::string Index(int current, int count) {
  return ViewerTexts::BufferIndexPane(true, current, count);
}

TEST(StatusPaneRepaint, AnUnchangedTextRepaintsNothingAndANewIndexOnlyItsDigits) {
  PaneWindow w;
  w.pane->setText(QString::fromStdString(Index(12, 1024)));
  PaneWindow::Settle();
  PaintLog log;
  w.pane->installEventFilter(&log);
  w.pane->setText(QString::fromStdString(Index(12, 1024)));
  PaneWindow::Settle();
  EXPECT_TRUE(log.rects.empty()) << "the same text was painted again";

  w.pane->setText(QString::fromStdString(Index(13, 1024)));
  PaneWindow::Settle();
  ASSERT_EQ(log.rects.size(), 1u);
  const int digit = w.pane->fontMetrics().horizontalAdvance(QLatin1Char('0'));
  EXPECT_LE(log.rects[0].width(), digit + 4) << "more than the changed digit";
  EXPECT_GT(log.rects[0].left(), w.pane->width() / 3);
  w.pane->removeEventFilter(&log);
}

TEST(StatusPaneRepaint, WhereItHasNoTextThePaneShowsTheStatusBarsColour) {
  PaneWindow w;
  w.pane->setText(QString::fromStdString(Index(13, 1024)));
  w.pane->repaint();
  PaneWindow::Settle();
  const QPixmap screen = w.window.screen()->grabWindow(w.window.winId());
  const QImage image = screen.toImage().convertToFormat(QImage::Format_RGB32);
  // Right of the text inside the panel's line, and the bar left of the pane.
  const QPoint inPane = w.pane->mapTo(&w.window, QPoint(w.pane->width() - 3, 3));
  const QPoint inBar = w.pane->mapTo(&w.window, QPoint(-6, w.pane->height() / 2));
  ASSERT_GE(inBar.x(), 0);
  EXPECT_EQ(image.pixel(inPane), image.pixel(inBar));
}

TEST(StatusPaneRepaint, WhatIsShownAfterEachNewTextIsThePanePaintedWhole) {
  PaneWindow shown;
  PaneWindow whole;
  // Indices that keep their width, grow and shrink a digit, and the texts
  // before and after a connection.
  const std::vector<std::string> texts = {ViewerTexts::BufferIndexPane(false, -1, 0),
                                          Index(0, 1024),
                                          Index(9, 1024),
                                          Index(10, 1024),
                                          Index(11, 1024),
                                          Index(99, 1024),
                                          Index(100, 1024),
                                          Index(7, 1024),
                                          Index(1023, 1024),
                                          Index(-1, 1024),
                                          ViewerTexts::BufferIndexPane(false, -1, 0)};
  // The text is there to see: the pane is not one colour.
  shown.pane->setText(QString::fromStdString(Index(1023, 1024)));
  PaneWindow::Settle();
  const QImage sample = shown.Shown();
  ASSERT_EQ(sample.size(), shown.pane->size());
  bool inked = false;
  for (int x = 0; x < sample.width() && !inked; ++x) {
    inked = sample.pixel(x, sample.height() / 2) != sample.pixel(sample.width() - 2, 2);
  }
  EXPECT_TRUE(inked);
  for (const std::string& text : texts) {
    shown.pane->setText(QString::fromStdString(text));
    PaneWindow::Settle();
    whole.pane->setText(QString::fromStdString(text));
    whole.pane->repaint();
    PaneWindow::Settle();
    const QImage image = shown.Shown();
    ASSERT_FALSE(image.isNull());
    ASSERT_TRUE(image == whole.Shown()) << "after \"" << text << "\"";
  }
}

TEST(StatusPaneRepaint, DigitsPutOnTheScreenPastQtAreThoseOfThePanePaintedWhole) {
  PaneWindow shown;
  PaneWindow whole;
  shown.pane->setText(QString::fromStdString(Index(0, 1024)));
  whole.pane->setText(QString::fromStdString(Index(0, 1024)));
  PaneWindow::Settle();
  ScreenOfPuts screen(shown);
  const StatusPane::ScreenPut put = screen.Put();
  PaintLog log;
  shown.pane->installEventFilter(&log);
  // The second half comes round again: those digits were painted before.
  const std::vector<int> indices = {1, 2, 9, 10, 11, 99, 100, 7,   1023,
                                    1, 2, 9, 10, 11, 99, 100, 1023};
  for (const int index : indices) {
    const QString text = QString::fromStdString(Index(index, 1024));
    shown.pane->setText(text, put);
    whole.pane->setText(text);
    whole.pane->repaint();
    PaneWindow::Settle();
    ASSERT_TRUE(screen.image == whole.Shown()) << "after index " << index;
  }
  EXPECT_EQ(screen.puts, static_cast<int>(indices.size()));
  EXPECT_TRUE(log.rects.empty()) << "Qt painted digits that went to the screen";
  // The first text the usual way, new or not, brings Qt's copy up to date.
  shown.pane->setText(QString::fromStdString(Index(1023, 1024)));
  PaneWindow::Settle();
  ASSERT_EQ(log.rects.size(), 1u);
  EXPECT_EQ(log.rects[0], shown.pane->rect());
  EXPECT_TRUE(shown.Shown() == whole.Shown());
  shown.pane->removeEventFilter(&log);
}

// Digits that went to the screen before are shown in the pane's colours of
// now, not in those they were first painted in.
TEST(StatusPaneRepaint, DigitsPutAgainAfterTheColoursChangeShowTheNewColours) {
  PaneWindow shown;
  PaneWindow whole;
  shown.pane->setText(QString::fromStdString(Index(1, 1024)));
  PaneWindow::Settle();
  ScreenOfPuts screen(shown);
  const StatusPane::ScreenPut put = screen.Put();
  for (const int index : {2, 1}) {
    shown.pane->setText(QString::fromStdString(Index(index, 1024)), put);
  }
  QPalette red = shown.pane->palette();
  red.setColor(QPalette::WindowText, Qt::red);
  for (PaneWindow* w : {&shown, &whole}) {
    w->pane->setPalette(red);
    w->pane->setText(QString::fromStdString(Index(1, 1024)));
  }
  PaneWindow::Settle();
  screen.image = shown.Shown();  // Qt's repaint in the new colours reached the screen
  shown.pane->setText(QString::fromStdString(Index(2, 1024)), put);
  whole.pane->setText(QString::fromStdString(Index(2, 1024)));
  whole.pane->repaint();
  PaneWindow::Settle();
  EXPECT_TRUE(screen.image == whole.Shown()) << "digits of before the colours changed";
}

// A put that cannot take the digits leaves them to Qt.
TEST(StatusPaneRepaint, DigitsAScreenPutRefusesAreRepaintedThroughQt) {
  PaneWindow w;
  w.pane->setText(QString::fromStdString(Index(12, 1024)));
  PaneWindow::Settle();
  PaintLog log;
  w.pane->installEventFilter(&log);
  w.pane->setText(QString::fromStdString(Index(13, 1024)),
                  [](const QImage&, QPoint) { return false; });
  PaneWindow::Settle();
  ASSERT_EQ(log.rects.size(), 1u);
  EXPECT_LT(log.rects[0].width(), w.pane->width() / 2);
  w.pane->removeEventFilter(&log);
}

}  // namespace
}  // namespace lumoxa::apptest
