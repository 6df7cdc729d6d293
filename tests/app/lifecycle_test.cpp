// Connect, Start, Stop, Release, their failures and the bus's notices, as the
// user sees them: state, title, status panes, messages, stored values.

#include <QScrollBar>
#include <QSettings>

#include "driver/sim/bus_requests.h"
#include "tests/app/viewer_fixture.h"

namespace lumoxa::apptest {
namespace {

using namespace command;

QString RecentValue(const char* key) {
  // Opens the settings anew on each call, so it sees what the program has stored by then. A
  // missing key gives an empty string, which the tests take as \"nothing was stored\".
  QSettings settings("Velmora", "LumoxaView");
  return settings.value(QString("Recent/") + key).toString();
}

TEST_F(ViewerTest, ConnectNewProgramsTheChosenModeAndWaitsForStart) {
  ASSERT_TRUE(m_created);
  ConnectNew();
  EXPECT_EQ(m_dialogs, std::vector<std::string>{"130"});
  EXPECT_TRUE(Controller().IsConnected()) << Boxes();
  EXPECT_FALSE(Controller().IsStreaming());
  EXPECT_EQ(m_frame->windowTitle(), "LumoxaView [640x480/YUV4:2:2/30fps]");
  // The last index is known as soon as the ring exists, but no slot is on show before the first
  // frame, hence the dashes on the left only.
  EXPECT_EQ(m_frame->PaneText(1), " Buffer Index ----/0019 ");
  EXPECT_EQ(m_frame->PaneText(2), " View Rate ---.--- fps ");
  EXPECT_EQ(RecentValue("VideoMode"), "3");
  EXPECT_EQ(RecentValue("FrameRate"), "4");
  EXPECT_EQ(RecentValue("PixelFormat"), "2");
  EXPECT_EQ(RecentValue("Width"), "640");
  EXPECT_EQ(RecentValue("Height"), "480");
  EXPECT_TRUE(m_boxes.empty()) << Boxes();
}

TEST_F(ViewerTest, ConnectRecentAsksOnAFirstStartAndStartsAtOnceLater) {
  // The test begins without stored values, so Connect Recent falls back to the dialog and needs an
  // answer queued for it.
  ThenVideoSetting();
  Command(kConnectRecent);
  ASSERT_TRUE(Controller().IsConnected()) << Boxes();
  EXPECT_FALSE(Controller().IsStreaming()) << "the dialog had to be shown: no start";
  EXPECT_EQ(m_dialogs.size(), 1u);
  Command(kRelease);

  // No answer is queued this time. The values stored by the first connect survive the release, so
  // the command connects without the dialog and goes straight on to streaming.
  Command(kConnectRecent);
  EXPECT_EQ(m_dialogs.size(), 1u) << "the stored values need no dialog";
  EXPECT_TRUE(Controller().IsStreaming());
  EXPECT_EQ(m_frame->windowTitle(), "LumoxaView [640x480/YUV4:2:2/30fps]");
  EXPECT_TRUE(WaitFor([&] { return Controller().CurrentIndex() >= 0; }));
}

TEST_F(ViewerTest, CancellingTheVideoSettingEndsConnectQuietly) {
  Then([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
  Command(kConnectNew);
  EXPECT_FALSE(Controller().IsConnected());
  EXPECT_TRUE(m_boxes.empty()) << Boxes();
  EXPECT_EQ(m_frame->windowTitle(), "LumoxaView");
  // The values are stored only by a connect that succeeds, so a cancelled one must not leave a
  // mode behind for Connect Recent.
  EXPECT_EQ(RecentValue("VideoMode"), "");
}

TEST_F(ViewerTest, StartStreamsAndStopKeepsTheLastFrame) {
  ConnectAndStream();
  EXPECT_TRUE(Controller().IsStreaming());
  EXPECT_TRUE(WaitFor([&] { return Controller().FramesShown() >= 3; }));
  Command(kStop);
  EXPECT_FALSE(Controller().IsStreaming());
  EXPECT_GE(Controller().CurrentIndex(), 0);
  EXPECT_EQ(m_frame->PaneText(2), " View Rate ---.--- fps ");
  // Which slot the stop leaves on show depends on timing, so only the 14 fixed characters are
  // compared; the next check rules out the dashes.
  EXPECT_EQ(m_frame->PaneText(1).left(14), " Buffer Index ");
  EXPECT_NE(m_frame->PaneText(1), " Buffer Index ----/0019 ");
}

TEST_F(ViewerTest, TheViewRateIsMeasuredOverAboutASecondOfPaints) {
  ConnectAndStream();
  // The rate stays at 0 until enough paints have been timed, about a second's worth, so the limit
  // of 4000 leaves ample time on a slow machine.
  ASSERT_TRUE(WaitFor([&] { return Controller().ViewRate() > 0.0f; }, 4000));
  // Paints follow the camera's 30 fps at most (a loaded machine paints fewer).
  EXPECT_LT(Controller().ViewRate(), 40.0f);
  const QString pane = m_frame->PaneText(2);
  EXPECT_TRUE(pane.startsWith(" View Rate ") && pane.endsWith(" fps ")) << pane.toStdString();
  EXPECT_TRUE(pane.contains('.')) << pane.toStdString();
}

TEST_F(ViewerTest, ReleaseReturnsToIdleWithAWhiteViewAndDisabledScrollBars) {
  ConnectAndStream();
  Command(kRelease);
  EXPECT_FALSE(Controller().IsConnected());
  EXPECT_FALSE(Controller().IsStreaming());
  EXPECT_EQ(Controller().CurrentIndex(), -1);
  EXPECT_EQ(m_frame->windowTitle(), "LumoxaView");
  // Both halves are dashes now, unlike the \"----/0019\" of a connected camera that has not
  // started: the ring is gone too.
  EXPECT_EQ(m_frame->PaneText(1), " Buffer Index ----/---- ");
  EXPECT_EQ(m_frame->PaneText(2), " View Rate ---.--- fps ");
  EXPECT_FALSE(View().horizontalScrollBar()->isEnabled());
  EXPECT_FALSE(View().verticalScrollBar()->isEnabled());
  EXPECT_TRUE(View().horizontalScrollBar()->isVisible());
  const QImage shown = View().viewport()->grab().toImage();
  // Looks near two corners because the middle of an unconnected view carries the hint on how to
  // connect.
  EXPECT_EQ(shown.pixelColor(10, 10), QColor(Qt::white));
  EXPECT_EQ(shown.pixelColor(shown.width() - 5, shown.height() - 5), QColor(Qt::white));
  EXPECT_TRUE(Bus().Holdings().Empty()) << "the stream's resources went back to the bus";
}

TEST_F(ViewerTest, ClosingWhileStreamingEndsEverythingAndStoresTheSettings) {
  ConnectAndStream();
  // Tries to pick the third buffer size during a connection. The command is refused, so the value
  // stored at the close below must still be 4.
  Command(kBufferSize.firstId + 2);  // disabled while connected: not taken
  DestroyFrame();
  // The frame went away without Stop or Release, so closing has to hand the stream's bus resources
  // back by itself.
  EXPECT_TRUE(Bus().Holdings().Empty());
  QSettings settings("Velmora", "LumoxaView");
  EXPECT_EQ(settings.value("Setting/BufferRate").toString(), "4");
  EXPECT_EQ(settings.value("Setting/BusSpeed").toString(), "2");
  EXPECT_EQ(settings.value("Setting/SyncSY").toString(), "1");
}

// --- Failures -------------------------------------------------------------------------

TEST_F(ViewerTest, NoCameraOnTheBusIsReportedBeforeAnyDialog) {
  // The fixture has already set up its usual bus and frame. Both are taken down before SetUpWith
  // builds them again with another simulated bus.
  DestroyFrame();
  TearDown();
  SetUpWith("cameras=0");
  Command(kConnectNew);
  EXPECT_EQ(m_boxes, std::vector<std::string>{"The camera is not connected."});
  // The camera is looked for first, so the user does not choose a mode for a camera that is not
  // there.
  EXPECT_TRUE(m_dialogs.empty());
  EXPECT_FALSE(Controller().IsConnected());
  EXPECT_TRUE(Controller().IsCommandEnabled(kConnectNew));
}

TEST_F(ViewerTest, AFailedModeSetupLeavesTitleAndSizeAndOffersConnectAgain) {
  DestroyFrame();
  TearDown();
  SetUpWith("camera0=noformat7");
  // Taken before the attempt, since a successful connect would fit the frame to the new picture. A
  // failure has to leave it alone.
  const QSize before = m_frame->size();
  ThenVideoSetting([](CVideoSettingDlg& dialog) {
    dialog.findChild<QRadioButton*>("1077")->click();  // 320 x 240: Format_7 only
  });
  Command(kConnectNew);
  EXPECT_EQ(m_boxes, std::vector<std::string>{"Video-mode setup failed."});
  EXPECT_FALSE(Controller().IsConnected());
  EXPECT_EQ(m_frame->windowTitle(), "LumoxaView");
  EXPECT_EQ(m_frame->size(), before);
  EXPECT_TRUE(Controller().IsCommandEnabled(kConnectNew));
  EXPECT_EQ(RecentValue("VideoMode"), "");
}

TEST_F(ViewerTest, AFailedCaptureStartReleasesAndStoresNoRecentValues) {
  // Makes a single channel allocation fail, so the connect breaks after the mode was chosen, and
  // the second attempt further down meets a working bus.
  Bus().FailNextRequests(BUSREQ_ALLOC_CHANNEL, 1);
  ConnectNew();
  EXPECT_EQ(m_boxes, std::vector<std::string>{"Connection with the camera failed."});
  EXPECT_FALSE(Controller().IsConnected());
  EXPECT_EQ(m_frame->windowTitle(), "LumoxaView");
  EXPECT_EQ(RecentValue("VideoMode"), "");
  // Whatever the failed start had already reserved must be back on the bus, or later connects
  // would run short of it.
  EXPECT_TRUE(Bus().Holdings().Empty());
  // The next attempt works.
  ConnectNew();
  EXPECT_TRUE(Controller().IsConnected()) << Boxes();
}

TEST_F(ViewerTest, AConnectAtTooLowASpeedSaysWhichSpeedOrRateFits) {
  // A picture of 640 * 480 * 2 = 614400 bytes at 30 fps, spread over the bus's 8000 cycles a
  // second, needs at least 2304 bytes a packet. That exceeds the 1024 of 100 Mbit/s and also the
  // 2048 of 200 Mbit/s, so the reason must point to 400Mbps.
  Command(kSpeed.firstId);  // 100Mbps: too slow for 640 x 480 YUV4:2:2 at 30 fps
  ConnectNew();
  EXPECT_EQ(m_boxes, std::vector<std::string>{"Connection with the camera failed."});
  ASSERT_EQ(m_reasons.size(), 1u);
  EXPECT_NE(m_reasons[0].find("at 100 Mbit/s a packet carries at most 1024 bytes"),
            std::string::npos)
      << m_reasons[0];
  EXPECT_NE(m_reasons[0].find("Setting > Speed > 400Mbps"), std::string::npos) << m_reasons[0];
  EXPECT_FALSE(Controller().IsConnected());
  EXPECT_TRUE(Bus().Holdings().Empty());
}

TEST_F(ViewerTest, AStoredModeTheCameraDoesNotHaveIsAFailedModeSetup) {
  {
    // The inner block ends the QSettings object, which writes the values out before the command
    // reads them. All five are present, so no dialog opens and the width of 100000 goes directly
    // to the mode setup.
    QSettings settings("Velmora", "LumoxaView");
    settings.setValue("Recent/VideoMode", 3);
    settings.setValue("Recent/FrameRate", 4);
    settings.setValue("Recent/PixelFormat", 2);
    settings.setValue("Recent/Width", 100000);  // hand-edited
    settings.setValue("Recent/Height", 480);
  }
  Command(kConnectRecent);
  EXPECT_EQ(m_boxes, std::vector<std::string>{"Video-mode setup failed."});
  EXPECT_FALSE(Controller().IsConnected());
}

// --- Notices ----------------------------------------------------------------------------

struct NoticeCase {
  // Becomes the last part of the test's name through the generator below, so it must be unique and
  // hold only letters and digits.
  const char* name;
  bool busReset;  // else a device change (the camera unplugged)
  bool streaming;
  const char* message;
};

class NoticeTest : public ViewerTest, public ::testing::WithParamInterface<NoticeCase> {};

TEST_P(NoticeTest, ReleasesFirstThenTellsTheUser) {
  const NoticeCase& c = GetParam();
  if (c.streaming) {
    ConnectAndStream();
  } else {
    ConnectNew();
  }
  ASSERT_TRUE(Controller().IsConnected());
  bool releasedBeforeMessage = false;
  // Installed after connecting, because connecting still needs the fixture's own dialog answers.
  // This runner takes their place, so it has to record the message boxes itself.
  ModalSeam::SetRunner([&](QDialog& dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
      m_boxes.push_back(box->text().toStdString());
      // Evaluated while the box is open. Checking after the test's wait could not tell a release
      // before the message from one after it.
      releasedBeforeMessage = !Controller().IsConnected() && Bus().Holdings().Empty();
    }
    return static_cast<int>(QDialog::Accepted);
  });
  if (c.busReset) {
    Bus().BusReset();
  } else {
    Bus().Unplug(0);
  }
  // The notice does not arrive within the call that caused it, so the test waits for the message
  // before checking the state.
  ASSERT_TRUE(WaitFor([&] { return !m_boxes.empty(); })) << "no notice reached the view";
  EXPECT_EQ(m_boxes, std::vector<std::string>{c.message});
  EXPECT_TRUE(releasedBeforeMessage);
  EXPECT_FALSE(Controller().IsConnected());
  EXPECT_EQ(m_frame->windowTitle(), "LumoxaView");
  EXPECT_FALSE(View().horizontalScrollBar()->isEnabled());
}

INSTANTIATE_TEST_SUITE_P(Notices, NoticeTest,
                         ::testing::Values(NoticeCase{"BusResetWhileStreaming", true, true,
                                                      "The notice of busreset was detected."},
                                           NoticeCase{"BusResetWhileConnected", true, false,
                                                      "The notice of busreset was detected."},
                                           NoticeCase{"DeviceChangeWhileStreaming", false, true,
                                                      "The notice of device change was detected."},
                                           NoticeCase{"DeviceChangeWhileConnected", false, false,
                                                      "The notice of device change was detected."}),
                         [](const ::testing::TestParamInfo<NoticeCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

TEST_F(ViewerTest, NoticesWhileIdleShowNothing) {
  const uint32_t resets = Bus().BusResetCount();
  Bus().BusReset();
  // Waits until the bus has counted the reset, so that the unplugging that follows is a second,
  // separate event.
  ASSERT_TRUE(WaitFor([&] { return Bus().BusResetCount() > resets; }));
  Bus().Unplug(0);
  // Give both notices time to arrive.
  WaitFor([] { return false; }, 300);
  EXPECT_TRUE(m_boxes.empty()) << Boxes();
  EXPECT_FALSE(Controller().IsConnected());
  EXPECT_FALSE(Controller().IsCommandEnabled(kRelease));
}

TEST_F(ViewerTest, ANoticeDuringACommandsDialogWaitsUntilTheCommandReturns) {
  ConnectAndStream();
  Command(kStop);
  bool connectedInsideDialog = false;
  Then([&](QDialog&) {
    // The reset happens while the capture command is still on the call stack. A release at this
    // point would take away the ring whose slot the command is about to save, so the notice must
    // be held back.
    Bus().BusReset();
    // The dialog's own event loop runs meanwhile.
    WaitFor([] { return false; }, 300);
    connectedInsideDialog = Controller().IsConnected();
    return static_cast<int>(QDialog::Rejected);
  });
  Command(kCaptureBitmap);
  EXPECT_TRUE(connectedInsideDialog) << "the notice released the camera inside the command";
  // Checked without a wait: by the time Command returns, the postponed notice must have released
  // the camera and shown its message.
  EXPECT_EQ(m_boxes, std::vector<std::string>{"The notice of busreset was detected."});
  EXPECT_FALSE(Controller().IsConnected());
}

TEST_F(ViewerTest, ANoticeInsideConnectsDialogConcernsNoConnectionYet) {
  // The reset falls between the command and the connection it makes. A notice kept for later would
  // release the new camera at once, so it has to be dropped.
  ThenVideoSetting([&](CVideoSettingDlg&) {
    Bus().BusReset();
    WaitFor([] { return false; }, 300);
  });
  Command(kConnectNew);
  EXPECT_TRUE(Controller().IsConnected()) << Boxes();
  EXPECT_TRUE(m_boxes.empty()) << Boxes();
}

}  // namespace
}  // namespace lumoxa::apptest

namespace lumoxa::apptest {
namespace {

TEST_F(ViewerTest, ABusThatCannotBePreparedIsReportedAndTheFrameCloses) {
  DestroyFrame();
  TearDown();
  // With false the frame is not created yet, which leaves room to spoil the shared-memory scope
  // before CreateFrame below.
  SetUpWith(kBarsOn, false);
  // A shared-memory name longer than the system allows: the NodeTable cannot be made.
  SharedMemory::SetScope(std::string(300, 'x'));
  CreateFrame();
  // Set back right after the attempt, so that later users of shared memory get a valid name; the
  // process id keeps test programs running side by side apart.
  SharedMemory::SetScope("test_app." + std::to_string(getpid()));
  EXPECT_FALSE(m_created);
  EXPECT_EQ(m_boxes, std::vector<std::string>{
                         "Initialization of digital camera library was not completed."});
  // The frame closes from the event loop, not inside CreateFrame, so the test has to wait for it.
  EXPECT_TRUE(WaitFor([&] { return !m_frame->isVisible(); })) << "the frame closes by itself";
  EXPECT_FALSE(Controller().IsCommandEnabled(command::kConnectNew));
}

}  // namespace
}  // namespace lumoxa::apptest
