// The viewer's tools beside the specified commands: the statistics and
// histogram docks, the pixel inspector, the snapshot while live and PNG
// stills, the tool bar, Ctrl+Q and the window remembered.

#include <QCheckBox>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QToolBar>

#include "app/histogram_dock.h"
#include "app/statistics_dock.h"
#include "tests/app/viewer_fixture.h"

namespace lumoxa::apptest {
namespace {

using namespace command;

// Drives the viewer's tools through the main frame: by commands, triggered actions and mouse
// events sent to the view, with results read back from widgets found by object name. Tests that
// need a picture call ConnectAndStream, which waits for the first frame. Dialogs are answered by
// lambdas queued with Then, which run inside the Command call that opens the dialog. What arrives
// later, such as counters, histograms and written files, is awaited with WaitFor, while the direct
// effect of a command is checked right after it. The statistics and histogram texts are also
// checked from hand-filled numbers, without a frame.
QString Label(QWidget* parent, const char* name) {
  auto* label = parent->findChild<QLabel*>(name);
  // A missing label yields a text that names it, so a failed comparison tells which object name
  // was not found.
  return label != nullptr ? label->text() : QString("(no label %1)").arg(name);
}

// Delivers the move directly, without moving the real pointer. The point is in viewport
// coordinates and the global position is derived from it.
void MoveMouse(QWidget* viewport, QPoint at) {
  QMouseEvent move(QEvent::MouseMove, QPointF(at), viewport->mapToGlobal(QPointF(at)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(viewport, &move);
}

// --- Statistics -------------------------------------------------------------------------

TEST(StatisticsLines, SayWhatTheCameraCountedWithoutTheLocale) {
  StreamStatistics s;
  s.framesReceived = 301;
  s.framesCompleted = 301;
  s.framesDroppedNoRead = 2;
  s.failedReads = 1;
  s.firstFrameUs = 1'000'000;
  // Dividing the 301 frames by 10 s would show 30.1; counting the intervals between them gives
  // 30.0.
  s.lastFrameUs = 11'000'000;  // 300 intervals in 10 s
  const StatisticsDock::Lines lines = StatisticsDock::Format(true, s, 29.52f);
  EXPECT_EQ(lines.received, "301");
  EXPECT_EQ(lines.dropped, "2");
  EXPECT_EQ(lines.failed, "1");
  EXPECT_EQ(lines.cameraRate, "30.0 fps");
  EXPECT_EQ(lines.viewRate, "29.5 fps");

  // A driver that does not count its drops, no second frame yet, no view rate.
  StreamStatistics early;
  early.framesDroppedNoRead = -1;
  early.framesCompleted = 1;
  // Equal times leave a span of zero, and one frame has no interval, so the camera rate must be a
  // dash and not the result of a division.
  early.firstFrameUs = early.lastFrameUs = 5;
  const StatisticsDock::Lines none = StatisticsDock::Format(true, early, -1.0f);
  EXPECT_EQ(none.dropped, "-");
  EXPECT_EQ(none.cameraRate, "-");
  EXPECT_EQ(none.viewRate, "-");
  // The false first argument outweighs the counters: s still holds 301 frames, yet the line is a
  // dash.
  EXPECT_EQ(StatisticsDock::Format(false, s, 30.0f).received, "-");
}

TEST_F(ViewerTest, TheStatisticsDockCountsTheStreamWhileShown) {
  auto* dock = m_frame->findChild<QDockWidget*>("statisticsDock");
  ASSERT_NE(dock, nullptr);
  // Each test has its own new settings directory, so no remembered window state can have opened
  // the dock.
  EXPECT_FALSE(dock->isVisible());
  EXPECT_FALSE(m_frame->Action(kShowStatistics)->isChecked());
  Command(kShowStatistics);
  EXPECT_TRUE(dock->isVisible());
  // Called directly so that the check mark is up to date for the next line.
  m_frame->UpdateCommandUI();
  EXPECT_TRUE(m_frame->Action(kShowStatistics)->isChecked());
  EXPECT_EQ(Label(dock, "framesReceived"), "-");

  ConnectAndStream();
  // The timer reads the counters about twice a second.
  EXPECT_TRUE(WaitFor([&] { return Label(dock, "framesReceived").toInt() >= 5; }))
      << Label(dock, "framesReceived").toStdString();
  // The text is a bare dash until there is a rate, so the unit at its end shows that one has been
  // worked out.
  EXPECT_TRUE(WaitFor([&] { return Label(dock, "cameraRate").endsWith(" fps"); }));
  EXPECT_EQ(Label(dock, "failedReads"), "0");
  // The simulated driver counts its drops (a loaded machine may have some).
  bool counted = false;
  // The conversion fails on "-", the text for a driver without a drop count, so the test accepts
  // any number but not the dash.
  Label(dock, "framesDropped").toLongLong(&counted);
  EXPECT_TRUE(counted) << Label(dock, "framesDropped").toStdString();

  // Closed by the View item: unchecked, and nothing read any more.
  Command(kShowStatistics);
  EXPECT_FALSE(dock->isVisible());
  m_frame->UpdateCommandUI();
  EXPECT_FALSE(m_frame->Action(kShowStatistics)->isChecked());
}

// --- Histogram --------------------------------------------------------------------------

TEST_F(ViewerTest, TheHistogramCountsOnlyWhileShownAndStopsBeforeTheRelease) {
  HistogramDock* dock = m_frame->HistogramView();
  ASSERT_NE(dock, nullptr);
  EXPECT_EQ(dock->objectName(), "histogramDock");
  ConnectAndStream();
  EXPECT_FALSE(dock->IsCounting()) << "a closed histogram costs nothing";

  Command(kShowHistogram);
  EXPECT_TRUE(dock->IsCounting());
  // The first histogram comes some time after counting begins, and Shown() is null until then.
  ASSERT_TRUE(WaitFor([&] { return dock->Shown() != nullptr; }));
  // Refers to what the dock holds, so it is read before events are pumped again and a newer
  // histogram can arrive.
  const Histogram& h = *dock->Shown();
  EXPECT_EQ(h.width, 640);
  EXPECT_EQ(h.height, 480);
  EXPECT_EQ(h.pixels, 640u * 480u);
  EXPECT_TRUE(Label(dock, "histogramClipped").startsWith("Clipped (0 / 255)  R "))
      << Label(dock, "histogramClipped").toStdString();
  auto* log = dock->findChild<QCheckBox*>("histogramLog");
  ASSERT_NE(log, nullptr);
  log->click();
  EXPECT_TRUE(dock->findChild<HistogramPlot*>("histogramPlot")->IsLogarithmic());

  // Closed: the worker ends; shown again: it counts again.
  Command(kShowHistogram);
  EXPECT_FALSE(dock->IsCounting());
  Command(kShowHistogram);
  EXPECT_TRUE(dock->IsCounting());

  // The release ends it before the stream goes, and the next connect starts
  // it again for the shown dock.
  Command(kRelease);
  EXPECT_FALSE(dock->IsCounting());
  // Nothing of the bus may still be held after the release, even though the dock was left open.
  EXPECT_TRUE(Bus().Holdings().Empty());
  ConnectNew();
  // ConnectNew does not start the stream, so counting resumes with the connection and does not
  // wait for frames.
  EXPECT_TRUE(dock->IsCounting());
}

TEST(HistogramClippedText, NamesEachChannelOrTheGrey) {
  Histogram colour;
  // The divisor of the percentages: 1 of 4 reds at 255 is 25.0%, 4 of 4 greens at 0 is 100.0%.
  // Values between the ends, such as 10 and 128, add to neither.
  colour.pixels = 4;
  colour.counts[Histogram::kRed][255] = 1;  // a quarter of red at the top
  colour.counts[Histogram::kRed][10] = 3;
  colour.counts[Histogram::kGreen][0] = 4;
  colour.counts[Histogram::kBlue][128] = 4;
  EXPECT_EQ(HistogramDock::ClippedText(colour),
            "Clipped (0 / 255)  R 0.0% / 25.0%  G 100.0% / 0.0%  B 0.0% / 0.0%");
  Histogram grey;
  grey.pixels = 8;
  // Makes the text use the luma counts alone, without channel letters: 1 of 8 pixels at 0 is
  // 12.5%.
  grey.mono = true;
  grey.counts[Histogram::kLuma][0] = 1;
  grey.counts[Histogram::kLuma][100] = 7;
  EXPECT_EQ(HistogramDock::ClippedText(grey), "Clipped (0 / 255)  12.5% / 0.0%");
}

// --- Pixel inspector ----------------------------------------------------------------------

TEST_F(ViewerTest, ThePixelUnderTheCursorIsShownAtEveryScaleAndNothingOutside) {
  ConnectAndStream();
  // With the stream stopped, panes 1 and 2 stand still, so the texts saved below can be compared
  // at the end.
  Command(kStop);
  QWidget* viewport = View().viewport();
  const QString pane1 = m_frame->PaneText(1);
  const QString pane2 = m_frame->PaneText(2);

  struct Case {
    int zoomCommand;
    QPoint at;
    const char* startsWith;  // "" : nothing shown
  };
  // The order matters: kZoomIn steps up from the scale set before it, so it must follow
  // kZoomActual to reach 3/2. The image position is cut, not rounded: 10 / 1.5 = 6.67 shows as 6.
  const Case cases[] = {
      {kZoomActual, {10, 20}, "x 10 y 20  RGB "},
      {kZoomIn, {10, 21}, "x 6 y 14  RGB "},  // 3/2 from the top-left: image 6.67, 14
      {kZoomActual, {639, 479}, "x 639 y 479  RGB "},
  };
  for (const Case& c : cases) {
    Command(c.zoomCommand);
    // Scrolled to the corner, so that viewport and image positions differ only by the scale.
    View().horizontalScrollBar()->setValue(0);
    View().verticalScrollBar()->setValue(0);
    MoveMouse(viewport, c.at);
    // Waits for this row's own position, since the pane may still show the text of the row before.
    ASSERT_TRUE(WaitFor([&] { return m_frame->PixelText().startsWith(c.startsWith); }))
        << c.startsWith << " got " << m_frame->PixelText().toStdString();
    // The camera's raw value: YUV 4:2:2 shows Y, U and V.
    EXPECT_TRUE(m_frame->PixelText().contains("  YUV ")) << m_frame->PixelText().toStdString();
  }
  // Outside the picture (zoomed out, the image covers only part of the window).
  Command(kZoomActual);
  Command(kZoomOut);
  Command(kZoomOut);
  // Read after the zoom commands, because the area changes with the scale. The point 2 beyond its
  // lower right corner is outside the picture.
  const ZoomGeometry::Rect area = View().Geometry().ImageArea();
  MoveMouse(viewport, {static_cast<int>(area.x + area.width + 2),
                       static_cast<int>(area.y + area.height + 2)});
  EXPECT_TRUE(WaitFor([&] { return m_frame->PixelText().isEmpty(); }))
      << m_frame->PixelText().toStdString();
  // Leaving the view empties the pane; panes 1 and 2 keep their texts.
  Command(kZoomActual);
  MoveMouse(viewport, {5, 5});
  ASSERT_TRUE(WaitFor([&] { return !m_frame->PixelText().isEmpty(); }));
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(viewport, &leave);
  EXPECT_TRUE(m_frame->PixelText().isEmpty());
  EXPECT_EQ(m_frame->PaneText(1), pane1);
  EXPECT_EQ(m_frame->PaneText(2), pane2);

  // After the release nothing is read.
  Command(kRelease);
  MoveMouse(viewport, {5, 5});
  // The pane is already empty, so a WaitFor on that would return at once; a pass of the event loop
  // gives a late update the chance to show up.
  QApplication::processEvents();
  EXPECT_TRUE(m_frame->PixelText().isEmpty());
}

// --- Snapshot and PNG ---------------------------------------------------------------------

TEST_F(ViewerTest, ASnapshotSavesThePictureOnShowWithoutStoppingAndSaysWhere) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  // Set before any snapshot, so that the files land in the temporary directory.
  m_frame->SetStillFolder(dir.path());
  EXPECT_FALSE(m_frame->Action(kSnapshot)->isEnabled());
  ConnectAndStream();
  m_frame->UpdateCommandUI();
  // Fatal, because triggering a disabled action does nothing and the checks below would then fail
  // for a misleading reason.
  ASSERT_TRUE(m_frame->Action(kSnapshot)->isEnabled());
  EXPECT_EQ(m_frame->Action(kSnapshot)->shortcut().toString(QKeySequence::PortableText), "Ctrl+S");
  m_frame->Action(kSnapshot)->trigger();
  EXPECT_TRUE(Controller().IsStreaming());
  EXPECT_TRUE(m_boxes.empty()) << Boxes();
  // The name holds a part that is not known beforehand, so the file is found by pattern, and there
  // must be exactly one.
  const QStringList files = QDir(dir.path()).entryList({"LumoxaView-*.png"}, QDir::Files);
  ASSERT_EQ(files.size(), 1) << files.join(",").toStdString();
  QFile png(dir.filePath(files.front()));
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  // The PNG signature, which proves the format by content and not just by suffix.
  EXPECT_EQ(png.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
  EXPECT_EQ(m_frame->statusBar()->currentMessage().toStdString(),
            "Saved " + QFile::encodeName(dir.filePath(files.front())).toStdString());

  // A folder that is gone: the box says why, nothing is confirmed.
  m_frame->statusBar()->clearMessage();
  m_frame->SetStillFolder(dir.filePath("gone"));
  // Made and removed again, so that the folder is surely missing while its parent exists.
  ASSERT_TRUE(QDir(dir.path()).mkdir("gone"));
  ASSERT_TRUE(QDir(dir.filePath("gone")).removeRecursively());
  m_frame->Action(kSnapshot)->trigger();
  EXPECT_EQ(m_boxes, std::vector<std::string>{"The image could not be saved."});
  ASSERT_EQ(m_reasons.size(), 1u);
  EXPECT_TRUE(m_reasons[0].starts_with("No such file or directory: ")) << m_reasons[0];
  // The bar was cleared before this attempt, so any text here would come from the failed snapshot.
  EXPECT_TRUE(m_frame->statusBar()->currentMessage().isEmpty());
  EXPECT_TRUE(Controller().IsStreaming());
}

TEST_F(ViewerTest, PngStillsComeFromTheirOwnDialogAtTheLastFolderWithATimedName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  m_frame->SetStillFolder(dir.path());
  ConnectAndStream();
  Command(kStop);
  // Filled by the lambda through a reference; it is set once Command returns.
  QString suggested;
  Then([&](QDialog& dialog) {
    auto* files = qobject_cast<QFileDialog*>(&dialog);
    // An EXPECT with an explicit return, because a fatal assertion needs a function returning void
    // and this lambda returns int.
    EXPECT_NE(files, nullptr);
    if (files == nullptr) return static_cast<int>(QDialog::Rejected);
    EXPECT_EQ(files->windowTitle(), "Capture Still Image [PNG]");
    EXPECT_EQ(files->defaultSuffix(), "png");
    EXPECT_EQ(files->directory().absolutePath(), QDir(dir.path()).absolutePath());
    // Taken before selectFile replaces the suggestion; value(0) gives an empty string if there is
    // none.
    suggested = files->selectedFiles().value(0);
    files->selectFile(dir.filePath("still.png"));
    return static_cast<int>(QDialog::Accepted);
  });
  Command(kCapturePng);
  // The connect recorded its own dialog earlier, so only the last entry belongs to this command.
  EXPECT_EQ(m_dialogs.back(), "capturePngDialog");
  EXPECT_TRUE(QFileInfo(suggested).fileName().startsWith("LumoxaView-")) << suggested.toStdString();
  EXPECT_TRUE(suggested.endsWith(".png"));
  QFile png(dir.filePath("still.png"));
  ASSERT_TRUE(png.open(QIODevice::ReadOnly));
  EXPECT_EQ(png.read(4), QByteArray("\x89PNG", 4));
  EXPECT_TRUE(m_boxes.empty()) << Boxes();
  EXPECT_TRUE(m_frame->statusBar()->currentMessage().startsWith("Saved "));
}

// --- Habits -------------------------------------------------------------------------------

TEST_F(ViewerTest, TheToolBarCarriesConnectStartStopSnapshotRecordAndZoom) {
  auto* tools = m_frame->findChild<QToolBar*>("toolBar");
  ASSERT_NE(tools, nullptr);
  QStringList texts;
  for (QAction* action : tools->actions()) texts << action->iconText();
  // Compares order as well as names, so a new button has to be entered here at its place.
  EXPECT_EQ(texts, (QStringList{"Connect", "Start", "Stop", "Snapshot", "Record", "Fit", "1:1", "+",
                                "-"}));
  // Exit keeps its text and quits with Ctrl+Q too.
  EXPECT_EQ(m_frame->Action(kExit)->text(), "E&xit");
  EXPECT_EQ(m_frame->Action(kExit)->shortcut().toString(QKeySequence::PortableText), "Ctrl+Q");
}

TEST_F(ViewerTest, TheWindowsSizePlaceAndDocksAreRememberedBesideTheSpecifiedKeys) {
  Command(kShowStatistics);
  m_frame->resize(900, 700);
  // Destroying the frame completes what it saves at its end, before the settings are opened below.
  DestroyFrame();
  {
    // Opens the store in the fixture's temporary directory; the braces close it before the next
    // frame is created.
    QSettings settings("Velmora", "LumoxaView");
    EXPECT_FALSE(settings.value("Window/Geometry").toByteArray().isEmpty());
    EXPECT_FALSE(settings.value("Window/State").toByteArray().isEmpty());
    // The specified groups are as they were.
    EXPECT_TRUE(settings.contains("Setting/BusSpeed"))
        << settings.allKeys().join(",").toStdString();
  }
  // A second frame on the same settings stands for a later start of the program.
  CreateFrame();
  ASSERT_TRUE(m_created);
  EXPECT_TRUE(m_frame->findChild<QDockWidget*>("statisticsDock")->isVisible());
  EXPECT_FALSE(m_frame->findChild<QDockWidget*>("histogramDock")->isVisible());
  EXPECT_EQ(m_frame->size(), QSize(900, 700));
}

}  // namespace
}  // namespace lumoxa::apptest

namespace lumoxa::apptest {
namespace {

// --- Recording ----------------------------------------------------------------------------

TEST_F(ViewerTest, ARecordingWritesNumberedFilesUntilStopAndCountsThem) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ConnectAndStream();
  // Shown now because the dock's "recorded" label is read below.
  Command(kShowStatistics);
  Then([&](QDialog& dialog) {
    auto* files = qobject_cast<QFileDialog*>(&dialog);
    if (files == nullptr) return static_cast<int>(QDialog::Rejected);
    // The blank and the percent sign check that the chosen name is taken literally and not as a
    // number pattern.
    files->selectFile(dir.filePath("run 100%.png"));
    return static_cast<int>(QDialog::Accepted);
  });
  Command(command::kRecord);
  ASSERT_TRUE(Controller().IsRecording()) << Boxes();
  m_frame->UpdateCommandUI();
  EXPECT_TRUE(m_frame->Action(command::kRecord)->isChecked());
  ASSERT_TRUE(WaitFor([&] { return Controller().Recorder()->Written() >= 5; }));
  EXPECT_TRUE(
      WaitFor([&] { return Label(m_frame->Statistics(), "recorded").contains(" written, "); }));
  // Stop ends it; the files are numbered from the name chosen.
  Command(command::kStop);
  EXPECT_FALSE(Controller().IsRecording());
  // Read after the stop, when the count no longer grows, so it must equal the number of files on
  // disk.
  const uint64_t written = Controller().Recorder()->Written();
  // Sorted by name; the zero-padded numbers put 000000 first.
  const QStringList names = QDir(dir.path()).entryList({"run 100%-*.png"}, QDir::Files, QDir::Name);
  EXPECT_EQ(static_cast<uint64_t>(names.size()), written);
  ASSERT_FALSE(names.isEmpty());
  EXPECT_EQ(names.front(), "run 100%-000000.png");
  EXPECT_TRUE(m_boxes.empty()) << Boxes();
  EXPECT_TRUE(m_frame->statusBar()->currentMessage().startsWith("Recorded "));

  // The release ends a recording too.
  Command(command::kStart);
  Then([&](QDialog& dialog) {
    auto* files = qobject_cast<QFileDialog*>(&dialog);
    if (files == nullptr) return static_cast<int>(QDialog::Rejected);
    // Another base name keeps this run apart from the files of the first.
    files->selectFile(dir.filePath("second.bmp"));
    return static_cast<int>(QDialog::Accepted);
  });
  Command(command::kRecord);
  ASSERT_TRUE(Controller().IsRecording());
  Command(command::kRelease);
  EXPECT_FALSE(Controller().IsRecording());
  EXPECT_TRUE(Bus().Holdings().Empty());
}

}  // namespace
}  // namespace lumoxa::apptest

namespace lumoxa::apptest {
namespace {

// --- Other mode ---------------------------------------------------------------------------

TEST_F(ViewerTest, OtherModeListsWhatTheCameraOffersAndConnectsToTheChoice) {
  QStringList offered;
  struct Pick {
    const char* startsWith;
    int width;
    int height;
  };
  // The second rate agrees with its packet size: 1600 x 1200 bytes fill 469 packets of 4096, and
  // 8000 packets a second / 469 = 17.1.
  const Pick picks[] = {{"640x480 YUV4:2:2 15fps", 640, 480},
                        {"1600x1200 Mono8 17.1fps, 4096-byte packets (Format_7", 1600, 1200}};
  for (const Pick& pick : picks) {
    // Capturing the loop variable by reference works because the answer runs within this pass,
    // inside Command.
    Then([&](QDialog& dialog) {
      auto* list = dialog.findChild<QListWidget*>("modeList");
      EXPECT_NE(list, nullptr);
      if (list == nullptr) return static_cast<int>(QDialog::Rejected);
      // Emptied on each run, so after the loop the list holds the rows of the last dialog alone.
      offered.clear();
      for (int i = 0; i < list->count(); ++i) offered << list->item(i)->text();
      for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->text().startsWith(pick.startsWith)) {
          list->setCurrentRow(i);
          return static_cast<int>(QDialog::Accepted);
        }
      }
      ADD_FAILURE() << "no row " << pick.startsWith << " in " << offered.join("|").toStdString();
      return static_cast<int>(QDialog::Rejected);
    });
    Command(kConnectOther);
    ASSERT_TRUE(Controller().IsConnected()) << pick.startsWith << Boxes();
    EXPECT_EQ(Controller().ImageWidth(), pick.width);
    EXPECT_EQ(Controller().ImageHeight(), pick.height);
    EXPECT_EQ(m_dialogs.back(), "otherModeDialog");
    // Each pass releases, so the next choice starts from an unconnected viewer, as does the
    // cancelled attempt at the end.
    Command(kRelease);
  }
  // Fixed modes and Format_7 with its packet size.
  EXPECT_TRUE(offered.filter("(Format_0 Mode_").size() > 0) << offered.join("|").toStdString();
  // Anchored at the end of the row: the packet size must stand directly before a Format_7 mode
  // with one digit.
  EXPECT_TRUE(offered.filter(QRegularExpression("-byte packets \\(Format_7 Mode_\\d\\)$")).size() >
              0);
  // Cancelled: no connection.
  Command(kConnectOther);
  EXPECT_FALSE(Controller().IsConnected());
  EXPECT_TRUE(m_boxes.empty()) << Boxes();
}

}  // namespace
}  // namespace lumoxa::apptest
