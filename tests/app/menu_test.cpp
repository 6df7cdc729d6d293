// The menus: texts and prompts, the enabling table per state, the Setting
// menu's check marks and stored values, the video setting dialog's rules,
// and the shell (single instance, size limits, about box).

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLayout>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStatusTipEvent>
#include <QTemporaryDir>

#include "app/about_dlg.h"
#include "app/instance_lock.h"
#include "tests/app/viewer_fixture.h"

namespace lumoxa::apptest {
namespace {

using namespace command;

// --- Menu texts and enabling ------------------------------------------------------------

TEST_F(ViewerTest, TheMenuBarCarriesTheItemsAndMnemonics) {
  // QMenu item texts are compared character for character, with the ampersand before each mnemonic
  // letter, so a wording change in the program has to be made here as well.
  QStringList titles;
  for (QAction* a : m_frame->menuBar()->actions()) titles << a->text();
  EXPECT_EQ(titles, (QStringList{"Ca&mera", "&Control", "Ca&pture", "&Setting", "&View", "&Help"}));
  QStringList control;
  for (QAction* a : m_frame->ControlMenu()->actions()) {
    // A menu's action list holds its separators too; without this filter they would add empty
    // strings to the list.
    if (!a->isSeparator()) control << a->text();
  }
  // The part after the tab is shown in the menu's shortcut column, but here it is only text. That
  // a key really works is a separate property, checked for Start by its shortcut() below.
  EXPECT_EQ(control,
            (QStringList{"&Start\t[Up]", "St&op\t[Down]", "Ne&xt\t[Right]", "Pre&vious\t[Left]",
                         "&Parameters1", "Parameters&2", "Parameters&3", "Parameters&4"}));
  EXPECT_EQ(m_frame->Action(kRelease)->text(), "&Release");
  EXPECT_EQ(m_frame->Action(kRelease)->statusTip(), "Release form the camera");
  EXPECT_EQ(m_frame->Action(kSpeed.firstId + 2)->text(), "400Mbps [Dafault]");
  EXPECT_EQ(m_frame->Action(kStreamMode.firstId)->text(), "Stream Mode [Dafault]");
  EXPECT_EQ(m_frame->Action(kAbout)->text(), "&About LumoxaView...");
  EXPECT_EQ(m_frame->Action(kStart)->shortcut(), QKeySequence(Qt::Key_Up));
}

TEST_F(ViewerTest, PaneZeroShowsThePromptOfTheHighlightedItemThenReady) {
  EXPECT_EQ(m_frame->PaneText(0), "Ready");
  // A status tip event sent straight to the frame does what highlighting the menu item would do,
  // without opening a menu. The empty tip further down is what Qt sends when the highlight goes,
  // and it has to bring "Ready" back.
  QStatusTipEvent tip(m_frame->Action(kConnectNew)->statusTip());
  QApplication::sendEvent(m_frame, &tip);
  EXPECT_EQ(m_frame->PaneText(0), "Connects with the camera by new setup");
  QStatusTipEvent none{QString()};
  QApplication::sendEvent(m_frame, &none);
  EXPECT_EQ(m_frame->PaneText(0), "Ready");
}

TEST_F(ViewerTest, PanesOneAndTwoAreAsWideAsTheirTemplates) {
  auto* pane1 = m_frame->findChild<QWidget*>("pane1");
  auto* pane2 = m_frame->findChild<QWidget*>("pane2");
  ASSERT_TRUE(pane1 && pane2);
  // The template is measured with the pane's own font, so the check holds for whatever font the
  // machine gives. It is a lower bound: frame and margins may make the pane wider.
  EXPECT_GE(pane1->width(), pane1->fontMetrics().horizontalAdvance(" Buffer Index 9999/9999 "));
  EXPECT_GE(pane2->width(), pane2->fontMetrics().horizontalAdvance(" View Rate 999.999 fps "));
}

TEST_F(ViewerTest, InTheNarrowestFrameAPromptMovesNoPaneAndNoPaneCoversAnother) {
  auto* bar = m_frame->findChild<QWidget*>("statusBar");
  auto* pane0 = m_frame->findChild<QWidget*>("pane0");
  auto* pane1 = m_frame->findChild<QWidget*>("pane1");
  auto* pane2 = m_frame->findChild<QWidget*>("pane2");
  ASSERT_TRUE(bar && pane0 && pane1 && pane2);
  // Taken before the frame shrinks, as the width the pane must still have afterwards.
  const int pane1Width = pane1->width();
  m_frame->resize(320, m_frame->height());
  // A resize only schedules the layout. Activating it here places the panes at once, so the
  // geometry read next belongs to the narrow frame.
  bar->layout()->activate();
  // Makes sure that the frame really took 320, its minimum width; in a wider frame the checks
  // below would prove nothing.
  ASSERT_EQ(m_frame->width(), 320);
  const QRect before = pane1->geometry();
  EXPECT_EQ(before.width(), pane1Width) << "pane 1 keeps its template's width";
  EXPECT_LE(before.right(), bar->width());
  // QRect::right() is the last column inside the rectangle, so a strict "less than" means that the
  // two panes share no column.
  EXPECT_LT(before.right(), pane2->geometry().left()) << "pane 2 lies on pane 1";

  QStatusTipEvent tip(m_frame->Action(kBufferSize.firstId)->statusTip());
  QApplication::sendEvent(m_frame, &tip);
  bar->layout()->activate();
  // The whole rectangle is compared, so a pane that moved without changing its width fails too.
  EXPECT_EQ(pane1->geometry(), before) << "the long prompt pushed pane 1";
  EXPECT_LT(pane0->geometry().right(), before.left());
}

enum class State { kIdle, kConnected, kStreaming, kStopped };

// One row of the enabling table. Each bool stands for a group of commands that are enabled
// together, and the test looks up one or more members of each group.
struct EnablingCase {
  const char* name;
  State state;
  // Connect New/Recent, Release, Start, Stop, Next/Previous/captures, Parameters, Settings.
  bool connect, release, start, stop, browse, parameters, settings;
};

class MenuEnablingTest : public ViewerTest, public ::testing::WithParamInterface<EnablingCase> {};

// Walks the program to the wanted state by its own commands, then compares each action with the
// row. Stopped is reached through streaming, so both states run the Start branch.
TEST_P(MenuEnablingTest, FollowsTheState) {
  const EnablingCase& c = GetParam();
  if (c.state != State::kIdle) ConnectNew();
  if (c.state == State::kStreaming || c.state == State::kStopped) {
    Command(kStart);
    // Waits for a first frame. Browsing and capturing are expected after Stop because there is a
    // frame to show, so stopping earlier would test another state.
    ASSERT_TRUE(WaitFor([&] { return Controller().CurrentIndex() >= 0; }));
  }
  if (c.state == State::kStopped) Command(kStop);
  // What a menu shows after its rules ran.
  QMenu* menus[] = {m_frame->ControlMenu(), m_frame->findChild<QMenu*>("settingMenu")};
  // The signal is emitted by hand because no menu is opened here. It runs the rules that refresh
  // the actions just before a menu appears.
  for (QMenu* m : menus) emit m->aboutToShow();
  const std::pair<int, bool> expected[] = {{kConnectNew, c.connect},
                                           {kConnectRecent, c.connect},
                                           {kRelease, c.release},
                                           {kStart, c.start},
                                           {kStop, c.stop},
                                           {kNext, c.browse},
                                           {kPrevious, c.browse},
                                           {kCaptureBitmap, c.browse},
                                           {kCaptureJpeg, c.browse},
                                           {kParameters1, c.parameters},
                                           {kParameters4, c.parameters},
                                           {kSpeed.firstId, c.settings},
                                           {kSyncMode.firstId + 1, c.settings},
                                           {kExit, true},
                                           {kAbout, true}};
  for (const auto& [id, enabled] : expected) {
    EXPECT_EQ(m_frame->Action(id)->isEnabled(), enabled) << "command " << id;
  }
}

// The bools are positional: connect, release, start, stop, browse, parameters, settings.
// Streaming, for example, reads false, true, false, true, false, true, false: Release, Stop and
// Parameters work, the rest is grey. Settings can be changed only while idle, and browsing needs a
// stopped stream with frames.
INSTANTIATE_TEST_SUITE_P(States, MenuEnablingTest,
                         ::testing::Values(EnablingCase{"Idle", State::kIdle, true, false, false,
                                                        false, false, false, true},
                                           EnablingCase{"ConnectedNotStarted", State::kConnected,
                                                        false, true, true, false, false, true,
                                                        false},
                                           EnablingCase{"Streaming", State::kStreaming, false, true,
                                                        false, true, false, true, false},
                                           EnablingCase{"StoppedWithFrames", State::kStopped, false,
                                                        true, true, false, true, true, false}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(ViewerTest, ADisabledCommandIsNotCarriedOutFromAnyPath) {
  // The first path hands over the command number directly, without the menu action; the later ones
  // trigger the action itself. Both have to respect the state.
  Command(kStart);  // not connected
  EXPECT_FALSE(Controller().IsStreaming());
  ConnectAndStream();
  // Remembered because the settings are locked once connected: the trigger on the next line must
  // leave the rate as it was.
  const int32_t before = Controller().Settings().bufferRate;
  m_frame->Action(kBufferSize.firstId)->trigger();  // grey while connected
  EXPECT_EQ(Controller().Settings().bufferRate, before);
  m_frame->Action(kConnectNew)->trigger();
  // The one entry is the dialog answered while connecting. A Connect New that got through would
  // add a second.
  EXPECT_EQ(m_dialogs.size(), 1u) << "no second video setting dialog";
}

// --- Settings ------------------------------------------------------------------------------

TEST_F(ViewerTest, AFirstStartChecksTheDefaults) {
  // findChildren also goes down into submenus, so the check marks of all setting groups are
  // refreshed before they are read.
  for (QMenu* m : m_frame->findChildren<QMenu*>()) emit m->aboutToShow();
  // The offset from a group's firstId is the setting's value: speed 2, buffer rate 4, access unit
  // 0, stream mode 0, sync mode 1. StoredSettingTest expects the same defaults for unusable stored
  // values, so the two must change together.
  const int checked[] = {kSpeed.firstId + 2, kBufferSize.firstId + 4, kAccessUnit.firstId,
                         kStreamMode.firstId, kSyncMode.firstId + 1};
  for (int id : checked) EXPECT_TRUE(m_frame->Action(id)->isChecked()) << id;
  EXPECT_FALSE(m_frame->Action(kSpeed.firstId)->isChecked());
  EXPECT_EQ(m_frame->Action(kBufferSize.firstId + 4)->text(), "50%");
  EXPECT_EQ(m_frame->Action(kAccessUnit.firstId)->text(), "4 Byte [Default]");
}

TEST_F(ViewerTest, ChoosingASettingMovesTheCheckAndIsStoredOnExit) {
  // Each choice differs from its default, so a value that was never stored cannot pass by chance.
  m_frame->Action(kSpeed.firstId)->trigger();
  m_frame->Action(kAccessUnit.firstId + 5)->trigger();
  m_frame->Action(kStreamMode.firstId + 1)->trigger();
  m_frame->Action(kSyncMode.firstId)->trigger();
  m_frame->Action(kBufferSize.firstId + 8)->trigger();
  // The marks are brought up to date when the menu is about to show, so this must come before
  // isChecked() is asked.
  emit m_frame->findChild<QMenu*>("speedMenu")->aboutToShow();
  EXPECT_TRUE(m_frame->Action(kSpeed.firstId)->isChecked());
  EXPECT_FALSE(m_frame->Action(kSpeed.firstId + 2)->isChecked());
  // The choices are written when the frame goes, so the settings can only be read after this line.
  DestroyFrame();
  QSettings settings("Velmora", "LumoxaView");
  EXPECT_EQ(settings.value("Setting/BusSpeed").toInt(), 0);
  EXPECT_EQ(settings.value("Setting/AccessUnit").toInt(), 5);
  EXPECT_EQ(settings.value("Setting/StreamMode").toInt(), 1);
  EXPECT_EQ(settings.value("Setting/SyncSY").toInt(), 0);
  EXPECT_EQ(settings.value("Setting/BufferRate").toInt(), 8);
}

// One stored text and the number the program must make of it. The pointer to member lets a single
// test body check any field of ConnectSettings.
struct StoredCase {
  const char* name;
  const char* key;
  const char* stored;
  int32_t ConnectSettings::*field;
  int32_t read;
};

class StoredSettingTest : public ViewerTest, public ::testing::WithParamInterface<StoredCase> {
 protected:
  // The order matters: the settings are read when the frame is created, so the value has to be in
  // the store before CreateFrame(). That is why the frame is not left to SetUpWith() here.
  void SetUp() override {
    SetUpWith(kBarsOn, false);
    QSettings settings("Velmora", "LumoxaView");
    settings.setValue(QString("Setting/") + GetParam().key, GetParam().stored);
    settings.sync();
    CreateFrame();
  }
};

TEST_P(StoredSettingTest, ReadsAsStoredOrAsItsDefault) {
  EXPECT_EQ(Controller().Settings().*(GetParam().field), GetParam().read);
}

// Out of range values and texts that are not whole numbers give the default, not the nearest valid
// value: buffer rate 8 is kept, while 9 and -1 both read as 4. Hexadecimal is accepted, so "0x3"
// is 3. The huge bus speed is 2 to the power of 32 plus 1; cut to 32 bits it would become 1, so
// reading 2 shows that it was refused.
INSTANTIATE_TEST_SUITE_P(
    Stored, StoredSettingTest,
    ::testing::Values(
        StoredCase{"BufferRateInRange", "BufferRate", "8", &ConnectSettings::bufferRate, 8},
        StoredCase{"BufferRateNine", "BufferRate", "9", &ConnectSettings::bufferRate, 4},
        StoredCase{"BufferRateNegative", "BufferRate", "-1", &ConnectSettings::bufferRate, 4},
        StoredCase{"AccessUnitSix", "AccessUnit", "6", &ConnectSettings::accessUnit, 0},
        StoredCase{"AccessUnitHex", "AccessUnit", "0x3", &ConnectSettings::accessUnit, 3},
        StoredCase{"SyncSyTwo", "SyncSY", "2", &ConnectSettings::syncSy, 1},
        StoredCase{"SyncSyZero", "SyncSY", "0", &ConnectSettings::syncSy, 0},
        StoredCase{"BusSpeedText", "BusSpeed", "fast", &ConnectSettings::busSpeed, 2},
        StoredCase{"BusSpeedFraction", "BusSpeed", "1.5", &ConnectSettings::busSpeed, 2},
        StoredCase{"BusSpeedHuge", "BusSpeed", "4294967297", &ConnectSettings::busSpeed, 2},
        StoredCase{"StreamModeOne", "StreamMode", "1", &ConnectSettings::streamMode, 1}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// Follows the buffer size from the menu to the number of frames allocated by the connection, once
// by share of memory and once at the lower limit.
TEST_F(ViewerTest, TheStoredSettingsReachTheConnect) {
  m_frame->Action(kBufferSize.firstId + 1)->trigger();  // 20 percent: 8 of 20 slots' memory
  ConnectNew();
  EXPECT_EQ(Controller().FrameCount(), 8);
  // The settings are grey while connected, so the second choice would be ignored without this
  // release.
  Command(kRelease);
  m_frame->Action(kBufferSize.firstId)->trigger();  // 10 percent: below 5 slots becomes 5
  ConnectNew();
  // If 20 percent gives 8 frames, half of that would be 4, which is below the minimum and is
  // raised to 5.
  EXPECT_EQ(Controller().FrameCount(), 5);
}

// --- Video setting dialog ------------------------------------------------------------------

QRadioButton* Radio(CVideoSettingDlg& dialog, int id) {
  // The dialog's radio buttons carry their control number in decimal as object name. A number that
  // does not exist gives a null pointer.
  return dialog.findChild<QRadioButton*>(QString::number(id));
}

TEST(VideoSettingDialogTest, OpensAt640x480Yuv422At30WithEveryControlEnabled) {
  CVideoSettingDlg dialog;
  EXPECT_EQ(dialog.windowTitle(), "VIDEO SETTING");
  EXPECT_TRUE(Radio(dialog, 1078)->isChecked());
  EXPECT_TRUE(Radio(dialog, 1025)->isChecked());
  EXPECT_TRUE(Radio(dialog, 1030)->isChecked());
  // Sizes are 1077 to 1080, colour formats 1025, 1026 and 1033, frame rates 1027 to 1030. The
  // format numbers are not consecutive, which is why the list is written out.
  for (int id : {1077, 1078, 1079, 1080, 1025, 1026, 1033, 1027, 1028, 1029, 1030}) {
    ASSERT_NE(Radio(dialog, id), nullptr) << id;
    EXPECT_TRUE(Radio(dialog, id)->isEnabled()) << id;
  }
  EXPECT_EQ(Radio(dialog, 1077)->text(), "320 x 240");
  EXPECT_EQ(Radio(dialog, 1033)->text(), "RGB16");
  EXPECT_EQ(Radio(dialog, 1027)->text(), "3.75fps");
}

TEST(VideoSettingDialogTest, TheVideoSettingAndAboutDialogsCannotBeResized) {
  CVideoSettingDlg video;
  CAboutDlg about;
  // The casts give both entries the same type, which the braced list needs for its element type to
  // be deduced.
  for (QDialog* dialog : {static_cast<QDialog*>(&video), static_cast<QDialog*>(&about)}) {
    dialog->show();
    // A fixed size is applied by the layout, so it has to run before the limits are compared.
    // Equal minimum and maximum sizes leave the user nothing to drag.
    dialog->layout()->activate();
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()) << dialog->windowTitle().toStdString();
    dialog->hide();
  }
}

// What the dialog shows and what it answers are kept apart: checkedRate is the radio that is
// marked, frameRate the code handed on. With RGB16 the two can disagree.
struct DialogCase {
  const char* name;
  std::vector<int> clicks;  // radios clicked in order
  std::vector<int> enabledRates;
  bool yuvAndRgbEnabled;
  int checkedRate;
  int videoMode, colorCode, frameRate, width, height;
};

class VideoSettingDialogRulesTest : public ::testing::TestWithParam<DialogCase> {};

TEST_P(VideoSettingDialogRulesTest, EnablesForcesAndAnswers) {
  const DialogCase& c = GetParam();
  CVideoSettingDlg dialog;
  // Clicks go through click(), which does nothing on a disabled button. A case can therefore
  // include a click that must have no effect, as a user's would.
  for (int id : c.clicks) Radio(dialog, id)->click();
  const int rates[] = {1027, 1028, 1029, 1030};
  for (int id : rates) {
    const bool want =
        std::find(c.enabledRates.begin(), c.enabledRates.end(), id) != c.enabledRates.end();
    EXPECT_EQ(Radio(dialog, id)->isEnabled(), want) << "rate radio " << id;
  }
  // YUV and RGB are locked together, and only at 320 x 240. RGB16 is available at every size, so
  // it is expected to be enabled without a column of its own.
  EXPECT_EQ(Radio(dialog, 1025)->isEnabled(), c.yuvAndRgbEnabled);
  EXPECT_EQ(Radio(dialog, 1026)->isEnabled(), c.yuvAndRgbEnabled);
  EXPECT_TRUE(Radio(dialog, 1033)->isEnabled());
  EXPECT_TRUE(Radio(dialog, c.checkedRate)->isChecked());
  // The answers are read after accepting, as after a user's OK.
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(dialog.VideoModeCode(), c.videoMode);
  EXPECT_EQ(dialog.ColorCode(), c.colorCode);
  EXPECT_EQ(dialog.FrameRateCode(), c.frameRate);
  EXPECT_EQ(dialog.Width(), c.width);
  EXPECT_EQ(dialog.Height(), c.height);
}

const std::vector<int> kAllRates{1027, 1028, 1029, 1030};

// A rate that the new choice does not allow moves to the highest allowed one. LargeRgbFrom30
// starts at 1030, falls to 1029 with 1024 x 768 and to 1028 with RGB, so it answers 2. RGB16
// disables all rates and the size decides: codes 4, 3, 2 and 1 from the smallest to the largest,
// whatever radio is marked. In MediumRgb16 the click on 1027 therefore changes nothing: 1030 stays
// marked and the answer is 2.
INSTANTIATE_TEST_SUITE_P(
    Choices, VideoSettingDialogRulesTest,
    ::testing::Values(
        DialogCase{"Default", {}, kAllRates, true, 1030, 3, 2, 4, 640, 480},
        DialogCase{"Small", {1077}, {}, false, 1030, 24, 6, 4, 320, 240},
        DialogCase{"LargeRgbFrom30", {1080, 1026}, {1027, 1028}, true, 1028, 12, 4, 2, 1024, 768},
        DialogCase{"LargeYuv", {1080}, {1027, 1028, 1029}, true, 1029, 11, 2, 3, 1024, 768},
        DialogCase{"MediumRgb16", {1079, 1033, 1027}, {}, true, 1030, 26, 6, 2, 800, 600},
        DialogCase{
            "MediumRgbAt3_75", {1027, 1079, 1026}, {1028, 1029}, true, 1029, 9, 4, 3, 800, 600},
        DialogCase{"BackFromSmallKeepsRgb16", {1077, 1078}, {}, true, 1030, 25, 6, 3, 640, 480},
        DialogCase{"RgbAt7_5", {1026, 1028}, kAllRates, true, 1028, 4, 4, 2, 640, 480},
        DialogCase{"LargeRgb16", {1080, 1033}, {}, true, 1029, 27, 6, 1, 1024, 768}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// --- Shell ---------------------------------------------------------------------------------

TEST_F(ViewerTest, TheFrameStaysWithinItsLimits) {
  CMainFrame::SizeLimits idle = m_frame->MaxFrameSize();
  EXPECT_EQ(idle.minimum.width(), 320);
  // All that surrounds the picture: frame size minus viewport size. Limits are stated as this
  // border plus an image size, so the test does not depend on the style's menu and bar heights.
  const QSize border = m_frame->size() - View().viewport()->size();
  EXPECT_EQ(idle.maximum, border + QSize(1280, 1024));
  m_frame->resize(100, 100);
  EXPECT_EQ(m_frame->width(), 320);
  // Far beyond the limit, to show that the frame stops exactly at it in both directions.
  m_frame->resize(5000, 5000);
  EXPECT_EQ(m_frame->size(), idle.maximum);

  // Connecting replaces the idle maximum by the size of the image, here 640 x 480, and the frame
  // still at the idle maximum has to shrink at once.
  ConnectNew();
  EXPECT_EQ(m_frame->maximumSize(), border + QSize(640, 480));
  EXPECT_EQ(m_frame->size(), border + QSize(640, 480))
      << "a frame larger than the image shrinks to it";
  EXPECT_EQ(View().viewport()->size(), QSize(640, 480));
  m_frame->resize(5000, 5000);
  EXPECT_EQ(m_frame->size(), border + QSize(640, 480));
  Command(kRelease);
  // After Release the idle limit must be back, or the frame would stay locked to the last camera's
  // image size.
  EXPECT_EQ(m_frame->maximumSize(), idle.maximum);
}

TEST_F(ViewerTest, TheAboutBoxNamesTheProgram) {
  std::string title, text;
  // The answer has to be prepared before the command, because the box is modal and the trigger
  // does not return until it is closed. The texts are copied out while the dialog exists.
  Then([&](QDialog& dialog) {
    title = dialog.windowTitle().toStdString();
    text = dialog.findChild<QLabel*>("versionLabel")->text().toStdString();
    return static_cast<int>(QDialog::Accepted);
  });
  m_frame->Action(kAbout)->trigger();
  EXPECT_EQ(title, "About LumoxaView");
  EXPECT_EQ(text, "LumoxaView Version 1.0");
}

// Plays three program starts with three locks on the same folder and name, all in one process.
TEST(InstanceLockTest, ASecondStartFindsTheFirstAndAKilledOneBlocksNothing) {
  QTemporaryDir dir;
  // Held by pointer so that the test can end the first instance in the middle while the others
  // live on.
  auto first = std::make_unique<InstanceLock>(dir.path(), "LumoxaView");
  ASSERT_TRUE(first->Acquire());
  int activations = 0;
  QObject::connect(first.get(), &InstanceLock::ActivationRequested, [&] { ++activations; });

  InstanceLock second(dir.path(), "LumoxaView");
  // A start that fails to get the lock then notifies the holder, so the user sees the running
  // window come up in place of a second one.
  EXPECT_FALSE(second.Acquire());
  EXPECT_TRUE(second.NotifyRunning());
  // The request arrives through the event loop, so it has to be waited for. The exact count also
  // catches a request that is delivered twice before the wait ends.
  EXPECT_TRUE(WaitFor([&] { return activations == 1; }));

  // The lock goes with its holder, whatever the holder left in the folder.
  first.reset();
  // The file staying behind is expected: holding the lock counts, not the existence of the file.
  // The third start succeeds with the file present, and with the refused second object still
  // alive.
  EXPECT_TRUE(QFile::exists(dir.filePath("LumoxaView.lock")));
  InstanceLock third(dir.path(), "LumoxaView");
  EXPECT_TRUE(third.Acquire());
}

}  // namespace
}  // namespace lumoxa::apptest

namespace lumoxa::apptest {
namespace {

void RightClick(CCameraView& view, QPoint global) {
  // The event carries the position twice, relative to the viewport and on the screen. Both come
  // from the same point, so the handler may use either.
  QContextMenuEvent event(QContextMenuEvent::Mouse, view.viewport()->mapFromGlobal(global), global);
  QApplication::sendEvent(view.viewport(), &event);
}

TEST_F(ViewerTest, ARightClickWhileConnectedOpensTheControlMenuLeftOfTheMouse) {
  QMenu* menu = m_frame->ControlMenu();
  // First without a camera: the same click must open nothing, which rules out a menu that opens
  // regardless of state.
  RightClick(View(), QPoint(400, 300));
  EXPECT_FALSE(menu->isVisible()) << "nothing while not connected";
  ConnectNew();
  RightClick(View(), QPoint(400, 300));
  ASSERT_TRUE(WaitFor([&] { return menu->isVisible(); }));
  // QRect::right() is the last column inside, so 1 is added to get the edge. A menu that ends at
  // 400 covers the columns up to 399.
  EXPECT_EQ(menu->geometry().right() + 1, 400) << "the menu's right edge at the mouse";
  EXPECT_EQ(menu->geometry().top(), 300);
  // Opening by right click has to run the same enabling rules as opening from the menu bar:
  // connected but not started means Start and no Stop.
  EXPECT_TRUE(m_frame->Action(command::kStart)->isEnabled());
  EXPECT_FALSE(m_frame->Action(command::kStop)->isEnabled());
  // Closes the popup so that it is not still open when the frame is torn down.
  menu->hide();
}

TEST(DialogFontTest, TheVideoSettingDialogUsesTheFixedWidthEightPointFont) {
  CVideoSettingDlg dialog;
  EXPECT_EQ(dialog.font().pointSize(), 8);
  // The preferred font is not installed on every machine. Where it is missing, the system's fixed
  // width font must be used, so the test passes on both kinds.
  const bool lucida = QFontDatabase::hasFamily("Lucida Console");
  if (lucida) {
    EXPECT_EQ(dialog.font().family(), "Lucida Console");
  } else {
    EXPECT_EQ(dialog.font().family(), QFontDatabase::systemFont(QFontDatabase::FixedFont).family());
  }
}

}  // namespace
}  // namespace lumoxa::apptest

namespace lumoxa::apptest {
namespace {

TEST_F(ViewerTest, AMaximisedFrameConnectedToASmallImageIsImageSized) {
  // Measured before maximising, while the frame has its normal borders; the expected end size is
  // built from it.
  const QSize border = m_frame->size() - View().viewport()->size();
  m_frame->showMaximized();
  // Maximising depends on the window system and takes effect later. If it does not happen within
  // the second, the test stops here, since the rest would not show a maximised frame shrinking.
  ASSERT_TRUE(WaitFor([&] { return m_frame->width() > 700; }, 1000)) << "not maximised";
  ThenVideoSetting([](CVideoSettingDlg& dialog) {
    dialog.findChild<QRadioButton*>("1077")->click();  // 320 x 240
  });
  Command(command::kConnectNew);
  ASSERT_TRUE(Controller().IsConnected()) << Boxes();
  // The result is not checked here on purpose: if the time runs out, the comparison below fails
  // and prints the size that was reached.
  WaitFor([&] { return m_frame->size() == border + QSize(320, 240); }, 1000);
  EXPECT_EQ(m_frame->size(), border + QSize(320, 240));
  EXPECT_EQ(View().viewport()->size(), QSize(320, 240));
}

}  // namespace
}  // namespace lumoxa::apptest
