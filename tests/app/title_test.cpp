// The title after a connect names the mode as the camera runs it: every
// coding by its name, and a Format_7 mode at the rate its packets give.

#include <QLabel>

#include "app/viewer_settings.h"
#include "tests/app/viewer_fixture.h"

namespace lumoxa::apptest {
namespace {

using namespace command;

// Connects the main frame to the simulated camera in two ways and compares the window title. One
// test stores a mode as the recent entry and connects from it; the other clicks radios in the
// video setting dialog and also reads the rate label there. Queued answers run inside the Command
// call, so label and title can be checked as soon as it returns.
struct TitleCase {
  const char* name;
  StoredMode mode;  // video mode, rate code, colour code, width, height
  const char* title;
};

class RecentTitleTest : public ViewerTest, public ::testing::WithParamInterface<TitleCase> {};

TEST_P(RecentTitleTest, ARecentEntryIsTitledForItsCoding) {
  const TitleCase& c = GetParam();
  // Has to come before the command, which connects from this stored entry.
  ASSERT_TRUE(ViewerSettings::WriteRecent(c.mode));
  Command(kConnectRecent);
  ASSERT_TRUE(Controller().IsConnected()) << Boxes();
  EXPECT_TRUE(m_dialogs.empty()) << "the stored entry needs no dialog";
  EXPECT_EQ(m_frame->windowTitle().toStdString(), c.title);
}

// The Format_7 rates ignore the rate code and agree with 4096-byte packets at 8000 a second: 320 x
// 240 x 6 bytes fill 113 packets, 8000 / 113 = 70.8; 1024 x 768 x 6 bytes fill 1152, giving 6.9.
INSTANTIATE_TEST_SUITE_P(
    Codings, RecentTitleTest,
    ::testing::Values(
        TitleCase{"Mono8", {5, 4, 0, 640, 480}, "LumoxaView [640x480/Mono8/30fps]"},
        TitleCase{"Yuv411", {2, 4, 1, 640, 480}, "LumoxaView [640x480/YUV4:1:1/30fps]"},
        TitleCase{"Yuv422", {3, 3, 2, 640, 480}, "LumoxaView [640x480/YUV4:2:2/15fps]"},
        TitleCase{"Yuv444", {0, 4, 3, 160, 120}, "LumoxaView [160x120/YUV4:4:4/30fps]"},
        TitleCase{"Rgb", {4, 2, 4, 640, 480}, "LumoxaView [640x480/RGB/7.5fps]"},
        TitleCase{"Mono16", {6, 3, 5, 640, 480}, "LumoxaView [640x480/Mono16/15fps]"},
        TitleCase{"Rgb16Small", {24, 4, 6, 320, 240}, "LumoxaView [320x240/RGB16/70.8fps]"},
        TitleCase{"Rgb16Large", {27, 1, 6, 1024, 768}, "LumoxaView [1024x768/RGB16/6.9fps]"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

struct RateLabelCase {
  const char* name;
  std::vector<int> clicks;  // radios clicked in order
  const char* label;        // under the rate radios
  const char* title;        // after the connect
};

class Format7RateTest : public ViewerTest, public ::testing::WithParamInterface<RateLabelCase> {};

TEST_P(Format7RateTest, TheDialogAndTheTitleShowTheRateTheCameraRunsAt) {
  const RateLabelCase& c = GetParam();
  QString label;
  ThenVideoSetting([&](CVideoSettingDlg& dialog) {
    // A radio's object name is its id in decimal, so each id in the table must exist in the
    // dialog.
    for (int id : c.clicks) dialog.findChild<QRadioButton*>(QString::number(id))->click();
    // Read after the last click and before the fixture accepts the dialog.
    label = dialog.findChild<QLabel*>("format7Rate")->text();
  });
  Command(kConnectNew);
  EXPECT_EQ(label.toStdString(), c.label);
  ASSERT_TRUE(Controller().IsConnected()) << Boxes();
  EXPECT_EQ(m_frame->windowTitle().toStdString(), c.title);
}

// The order of clicks counts: BackToRgb picks 1033 first and then leaves it for 1026, which must
// empty the label again.
INSTANTIATE_TEST_SUITE_P(
    Choices, Format7RateTest,
    ::testing::Values(
        RateLabelCase{"Small", {1077}, "RGB16 70.8fps", "LumoxaView [320x240/RGB16/70.8fps]"},
        RateLabelCase{"Large", {1080, 1033}, "RGB16 6.9fps", "LumoxaView [1024x768/RGB16/6.9fps]"},
        RateLabelCase{"Yuv", {}, "", "LumoxaView [640x480/YUV4:2:2/30fps]"},
        RateLabelCase{"BackToRgb", {1033, 1026}, "", "LumoxaView [640x480/RGB/30fps]"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace lumoxa::apptest
