// A connection that looks alive and is not: a reception the driver never
// started fails the connect with the reason and releases; frames that stop
// while streaming are said in the status bar and the saying goes when they
// come back; while frames come, they carry the watch's looks. A damaged
// "Recent" entry is refused with the stored value and why, and the VIDEO
// SETTING dialog is offered in its place.

#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTimer>

#include "app/viewer_controller.h"
#include "app/viewer_settings.h"
#include "tests/app/viewer_fixture.h"

namespace lumoxa::apptest {
namespace {

using StreamHealthTest = ViewerTest;

TEST_F(StreamHealthTest, AReceptionTheDriverNeverStartedFailsTheConnectWithTheReason) {
  TearDown();
  SetUpWith(std::string(kBarsOn) + ",camera0.stall=LISTEN");
  ConnectNew();
  ASSERT_EQ(m_boxes, std::vector<std::string>{"Connection with the camera failed."});
  EXPECT_NE(m_reasons[0].find("did not start listening on the camera's isochronous channel"),
            std::string::npos)
      << m_reasons[0];
  // Released: idle, plain title, nothing stored as the last connection.
  EXPECT_FALSE(Controller().IsConnected());
  EXPECT_EQ(m_frame->windowTitle(), "LumoxaView");
  QSettings settings(ViewerSettings::kOrganisation, ViewerSettings::kApplication);
  EXPECT_FALSE(settings.contains("Recent/VideoMode"));
}

TEST_F(StreamHealthTest, FramesThatStopAreSaidInTheStatusBarUntilTheyComeBack) {
  ConnectAndStream();
  QStatusBar* bar = m_frame->statusBar();
  EXPECT_TRUE(bar->currentMessage().isEmpty());
  // The camera falls silent behind the viewer's back, then sends again.
  Controller().Camera().StopTransmission(0);
  ASSERT_TRUE(WaitFor([&] { return bar->currentMessage().startsWith("No frame from the camera"); }))
      << bar->currentMessage().toStdString();
  EXPECT_TRUE(bar->currentMessage().contains("(one is due every 33 ms)"));
  EXPECT_TRUE(Controller().IsConnected() && Controller().IsStreaming());
  Controller().Camera().StartTransmission(0);
  EXPECT_TRUE(WaitFor([&] { return bar->currentMessage().isEmpty(); }));
  // Stop while silent: nothing is due, nothing is said.
  Controller().Camera().StopTransmission(0);
  ASSERT_TRUE(WaitFor([&] { return !bar->currentMessage().isEmpty(); }));
  Command(command::kStop);
  EXPECT_TRUE(bar->currentMessage().isEmpty());
  EXPECT_TRUE(m_boxes.empty()) << Boxes();
}

TEST_F(StreamHealthTest, WhileFramesComeTheyCarryTheWatchsLooksAndItsTimerStaysQuiet) {
  ConnectAndStream();
  auto* watch = m_frame->findChild<QTimer*>("streamWatch");
  ASSERT_NE(watch, nullptr);
  ASSERT_TRUE(watch->isActive());
  // Frames every 33 ms: each look is made as a frame is shown, and the timer
  // (which would otherwise wake the thread four times a second) never runs
  // out. One slip is allowed for a slow machine.
  QSignalSpy timeouts(watch, &QTimer::timeout);
  const int64_t shownBefore = Controller().RepaintRequestsHandled();
  WaitFor([] { return false; }, 2000);
  EXPECT_GT(Controller().RepaintRequestsHandled(), shownBefore + 10) << "too few frames came";
  EXPECT_LE(timeouts.count(), 1);
  // Without frames the timer looks, and the silence is said.
  Controller().Camera().StopTransmission(0);
  ASSERT_TRUE(WaitFor([&] {
    return m_frame->statusBar()->currentMessage().startsWith("No frame from the camera");
  }));
  EXPECT_GE(timeouts.count(), 1);
  EXPECT_TRUE(m_boxes.empty()) << Boxes();
}

TEST_F(StreamHealthTest, AModeTheCameraRefusesSaysSoUnderTheMessage) {
  TearDown();
  SetUpWith(std::string(kBarsOn) + ",camera0.fail_write=0x604");  // CUR_V_MODE
  ConnectNew();
  ASSERT_EQ(m_boxes, std::vector<std::string>{"Video-mode setup failed."});
  EXPECT_EQ(m_reasons[0], "The camera refused the mode.");
  EXPECT_FALSE(Controller().IsConnected());
}

struct DamagedRecent {
  const char* name;
  StoredMode stored;
  const char* says;  // in the informative text, after the stored values
};

void PrintTo(const DamagedRecent& d, std::ostream* os) { *os << d.name; }

class DamagedRecentTest : public ViewerTest, public ::testing::WithParamInterface<DamagedRecent> {
 protected:
  void Store(const StoredMode& mode) {
    QSettings settings(ViewerSettings::kOrganisation, ViewerSettings::kApplication);
    settings.beginGroup("Recent");
    settings.setValue("VideoMode", QString::number(mode.videoMode));
    settings.setValue("FrameRate", QString::number(mode.frameRate));
    settings.setValue("PixelFormat", QString::number(mode.colorCode));
    settings.setValue("Width", QString::number(mode.width));
    settings.setValue("Height", QString::number(mode.height));
  }
};

TEST_P(DamagedRecentTest, IsRefusedWithTheStoredValueAndTheVideoSettingDialogIsOffered) {
  const DamagedRecent& d = GetParam();
  Store(d.stored);
  ThenVideoSetting();
  Command(command::kConnectRecent);
  ASSERT_EQ(m_boxes, std::vector<std::string>{"Video-mode setup failed."});
  EXPECT_NE(m_reasons[0].find("The stored connection (" + StoredModeCheck::Describe(d.stored) +
                              ") was refused: " + d.says),
            std::string::npos)
      << m_reasons[0];
  // The dialog's choice connects as New does: no streaming, a fresh "Recent".
  EXPECT_EQ(m_dialogs, std::vector<std::string>{"130"});
  EXPECT_TRUE(Controller().IsConnected());
  EXPECT_FALSE(Controller().IsStreaming());
  QSettings settings(ViewerSettings::kOrganisation, ViewerSettings::kApplication);
  EXPECT_EQ(settings.value("Recent/VideoMode").toString(), "3");
}

INSTANTIATE_TEST_SUITE_P(
    Entries, DamagedRecentTest,
    ::testing::Values(
        DamagedRecent{"ModeOutOfRange", {99, 4, 2, 640, 480}, "video mode code 99 is out of range"},
        DamagedRecent{"ReservedMode", {7, 4, 7, 0, 0}, "video mode 7 is reserved"},
        DamagedRecent{"RateOutOfRange", {3, 9, 2, 640, 480}, "frame rate code 9 is out of range"},
        DamagedRecent{
            "RateTheModeLacks", {3, 0, 2, 640, 480}, "video mode 3 has no frame rate code 0"},
        DamagedRecent{"PixelFormatOfAnotherMode",
                      {3, 4, 4, 640, 480},
                      "pixel format 4 does not match video mode 3"},
        DamagedRecent{"SizeOfAnotherMode",
                      {3, 4, 2, 800, 600},
                      "image size 800 x 600 does not match video mode 3"},
        DamagedRecent{
            "Format7SizeOutOfRange", {24, 4, 6, 0, 240}, "image size 0 x 240 is out of range"},
        DamagedRecent{"Format7AboveTheCamerasMaximum",
                      {24, 4, 6, 4000, 3000},
                      "image size 4000 x 3000 is above the camera's largest Format_7 image"},
        DamagedRecent{"Format7OffTheUnitGrid",
                      {24, 4, 6, 321, 240},
                      "image size 321 x 240 is not a multiple of the camera's unit"}),
    [](const ::testing::TestParamInfo<DamagedRecent>& paramInfo) {
      return std::string(paramInfo.param.name);
    });

TEST_F(ViewerTest, ADamagedRecentEntryWhoseOfferedDialogIsCancelledLeavesTheViewerIdle) {
  {
    QSettings settings(ViewerSettings::kOrganisation, ViewerSettings::kApplication);
    settings.setValue("Recent/VideoMode", "99");
  }
  Command(command::kConnectRecent);  // the dialog is rejected
  EXPECT_EQ(m_boxes, std::vector<std::string>{"Video-mode setup failed."});
  EXPECT_EQ(m_dialogs, std::vector<std::string>{"130"});
  EXPECT_FALSE(Controller().IsConnected());
  EXPECT_EQ(m_frame->windowTitle(), "LumoxaView");
}

}  // namespace
}  // namespace lumoxa::apptest
