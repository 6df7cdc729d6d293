// Control > Parameters1 to Parameters4 through the view's four dialog slots:
// opening, bringing to the front, replacing after Close, and destroying all
// four on Release and on the bus notices.

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "dialogs/parameter_dialog.h"
#include "driver/sim/bus_requests.h"
#include "driver/sim/sim_camera.h"
#include "platform/byte_order.h"
#include "protocol/request_layouts.h"
#include "tests/app/viewer_fixture.h"
#include "tests/sim/camera_probe.h"

namespace lumoxa::apptest {
namespace {

using namespace command;

// Ordered by slot. Slots count from 1 and this array from 0, hence the slot - 1 wherever it is
// used.
constexpr int kParameterCommands[] = {kParameters1, kParameters2, kParameters3, kParameters4};

// Starts each test with a connected but not streaming simulated camera, and gives access to the
// camera behind the dialogs' backs: Probe() changes registers directly, and BrightnessReads()
// tells whether a dialog has asked for one.
class ParameterDialogsTest : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    ConnectNew();
    ASSERT_TRUE(Controller().IsConnected()) << Boxes();
  }

  sim::testing::CameraProbe Probe() {
    // The bus hands out its nodes by their general type, so the cast is needed to reach the
    // simulated camera's registers.
    auto camera = std::dynamic_pointer_cast<sim::SimCamera>(Bus().Node(0));
    EXPECT_NE(camera, nullptr);
    return sim::testing::CameraProbe(*camera);
  }

  QString BrightnessText(QDialog* dialog) {
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("1060"));
    // A missing label gives an empty text, which makes the caller's comparison fail instead of
    // crashing the test.
    return label != nullptr ? label->text() : QString();
  }

  size_t BrightnessReads() {
    size_t reads = 0;
    for (const sim::RequestLogEntry& e : Bus().Log().Entries()) {
      // Entries of other kinds, or too short to hold the read header, are passed over, so the
      // offset is loaded only from an input that contains it.
      if (e.code != BUSREQ_ASYNC_READ || e.input.size() < kAsyncHeaderBytes) continue;
      const uint32_t low = LoadLe32(e.input.data(), kAsyncOffsetOffsetLow);
      // The sum is 0xF0F00800, the low half of the brightness register's address. The tests name
      // that register by its last part alone, 0x800.
      reads += low == 0xF0000000u + 0xF00000u + 0x800u ? 1 : 0;
    }
    return reads;
  }
};

TEST_F(ParameterDialogsTest, EachCommandOpensItsDialog) {
  const char* const captions[] = {"IIDC Standard Command", "MASKING", "Detailed AE & SHARPNESS",
                                  "Misc. Parameters"};
  for (int slot = 1; slot <= 4; ++slot) {
    Command(kParameterCommands[slot - 1]);
    QDialog* dialog = View().ParameterDialog(slot);
    ASSERT_NE(dialog, nullptr) << slot;
    EXPECT_TRUE(dialog->isVisible());
    // Not modal, so the loop can open the next dialog while the earlier ones stay open.
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), captions[slot - 1]);
    EXPECT_EQ(dialog->parentWidget(), &View());
  }
}

// The command on an open dialog may only bring it to the front. Two signs of a reload are checked,
// the requests on the bus and the text shown.
TEST_F(ParameterDialogsTest, Parameters1TwiceKeepsTheOpenDialog) {
  Command(kParameters1);
  QPointer<QDialog> first = View().ParameterDialog(1);
  ASSERT_NE(first, nullptr);
  // Changes the brightness to 0x20, which is 32, without the dialog knowing. A dialog that read
  // again would show 32, so the 128 below proves that it kept its old value.
  Probe().SetCommand(0x800, 0x82000020);
  // Opening the dialog read the register as well; those entries must be gone before counting.
  Bus().Log().Clear();
  Command(kParameters1);
  EXPECT_EQ(View().ParameterDialog(1), first.data());
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(BrightnessReads(), 0u) << "the open dialog read the camera again";
  EXPECT_EQ(BrightnessText(first), "128");
}

TEST_F(ParameterDialogsTest, AfterCloseTheNextDialogIsNewAndReadsAfresh) {
  Command(kParameters1);
  // A QPointer becomes null when its dialog is deleted. This lets the test tell a hidden dialog
  // from a destroyed one, here and in the tests below.
  QPointer<QDialog> first = View().ParameterDialog(1);
  ASSERT_NE(first, nullptr);
  first->findChild<QPushButton*>(QStringLiteral("2"))->click();  // Close
  EXPECT_FALSE(first->isVisible());
  // Deleting is put off until the slot is used again or the camera is released; Close itself
  // leaves the object in its slot.
  EXPECT_NE(first, nullptr) << "Close only hides the dialog";
  Probe().SetCommand(0x800, 0x82000020);
  Command(kParameters1);
  EXPECT_EQ(first, nullptr) << "the hidden dialog was not deleted";
  QDialog* second = View().ParameterDialog(1);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->isVisible());
  // The low bits of 0x82000020 are 0x20, so the new dialog shows 32: it has read the camera and
  // has not taken over the old text.
  EXPECT_EQ(BrightnessText(second), "32");
}

TEST_F(ParameterDialogsTest, EscapeHidesTheDialogToo) {
  Command(kParameters2);
  QPointer<QDialog> dialog = View().ParameterDialog(2);
  ASSERT_NE(dialog, nullptr);
  // Escape must take the same path as the Close button: hidden, but still there.
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_NE(dialog, nullptr);
}

TEST_F(ParameterDialogsTest, ReleaseDestroysAllFourAndDisablesTheCommands) {
  // Collected before the release, since afterwards the view answers null for each slot and could
  // not show whether the dialogs were deleted or just forgotten.
  std::vector<QPointer<QDialog>> open;
  for (int command : kParameterCommands) Command(command);
  for (int slot = 1; slot <= 4; ++slot) open.emplace_back(View().ParameterDialog(slot));
  // One of them hidden by its Close button: it goes as well.
  open[2]->findChild<QPushButton*>(QStringLiteral("2"))->click();
  Command(kRelease);
  for (int slot = 1; slot <= 4; ++slot) {
    // Checked with no further wait: a dialog that outlived the release could still send commands
    // to a camera that is no longer connected.
    EXPECT_EQ(open[slot - 1], nullptr) << "dialog " << slot << " outlived the release";
    EXPECT_EQ(View().ParameterDialog(slot), nullptr);
    EXPECT_FALSE(Controller().IsCommandEnabled(kParameterCommands[slot - 1]));
  }
}

// The parameter picks the notice: true for a bus reset, false for a camera taken off the bus.
class ParameterDialogsNoticeTest : public ParameterDialogsTest,
                                   public ::testing::WithParamInterface<bool> {};

TEST_P(ParameterDialogsNoticeTest, ANoticeDestroysAllFour) {
  std::vector<QPointer<QDialog>> open;
  for (int command : kParameterCommands) Command(command);
  for (int slot = 1; slot <= 4; ++slot) open.emplace_back(View().ParameterDialog(slot));
  if (GetParam()) {
    Bus().BusReset();
  } else {
    Bus().Unplug(0);
  }
  // The notice travels through the event loop, and the message box is the visible sign that it was
  // handled. Only then are the dialogs and the connection checked.
  ASSERT_TRUE(WaitFor([&] { return !m_boxes.empty(); })) << "no notice reached the view";
  for (int slot = 1; slot <= 4; ++slot) EXPECT_EQ(open[slot - 1], nullptr) << slot;
  EXPECT_FALSE(Controller().IsConnected());
}

INSTANTIATE_TEST_SUITE_P(Notices, ParameterDialogsNoticeTest, ::testing::Values(true, false),
                         [](const auto& paramInfo) {
                           return std::string(paramInfo.param ? "BusReset" : "DeviceChange");
                         });

// Guards against a dialog being deleted inside its own button handler. A notice that arrives
// during the reload has to wait until the click has returned.
TEST_F(ParameterDialogsTest, ADialogReloadRunsToItsEndBeforeANoticeIsHandled) {
  Command(kParameters1);
  QPointer<QDialog> dialog = View().ParameterDialog(1);
  ASSERT_NE(dialog, nullptr);
  bool connectedAfterReload = false;
  // The wait function is a lambda without captures, so it can reach the bus only through a
  // variable with static storage.
  static sim::SimBus* bus = nullptr;
  bus = &Bus();
  // A bus reset while the dialog waits for the camera to reload.
  ParameterDialog::SetReloadWait([](uint32_t) {
    bus->BusReset();
    // Gives the notice time to be posted while the dialog's command is still running, the moment
    // this test is about.
    SleepMs(50);  // the notice is posted meanwhile
  });
  dialog->findChild<QPushButton*>(QStringLiteral("1075"))->click();  // INITIALIZE
  // Puts the normal wait back at once, so that no later test runs the one that resets the bus.
  ParameterDialog::SetReloadWait(nullptr);
  // Read directly after the click, before events are processed again. Later the notice would have
  // been handled and the answer would be false in any case.
  connectedAfterReload = Controller().IsConnected();
  EXPECT_TRUE(connectedAfterReload) << "Release ran inside the dialog's command";
  EXPECT_NE(dialog, nullptr);
  // From here on events run: the postponed notice must now be delivered, and it releases the
  // camera and destroys the dialog.
  ASSERT_TRUE(WaitFor([&] { return !m_boxes.empty(); })) << "the notice was lost";
  EXPECT_EQ(dialog, nullptr);
  EXPECT_FALSE(Controller().IsConnected());
}

}  // namespace
}  // namespace lumoxa::apptest

namespace lumoxa::apptest {
namespace {

// What a test does inside a reload's wait; the wait itself is the real one,
// shortened.
std::function<void()> g_insideReload;
// Long enough for a timer to act early in the wait, at 100 ms, and for another to look shortly
// before its end, at 500 ms.
constexpr uint32_t kShortReloadMs = 600;

class ReloadWaitTest : public ParameterDialogsTest {
 protected:
  void SetUp() override {
    ParameterDialogsTest::SetUp();
    // The test's own step runs first, so the timers it starts fire during the wait that follows.
    // An empty function is skipped, because calling it would throw.
    ParameterDialog::SetReloadWait([](uint32_t) {
      if (g_insideReload) g_insideReload();
      ParameterDialog::WaitWithoutInput(kShortReloadMs);
    });
  }
  void TearDown() override {
    ParameterDialog::SetReloadWait(nullptr);
    // The stored function refers to local variables of the test that has just ended, so it must
    // not survive into the next one.
    g_insideReload = nullptr;
    ParameterDialogsTest::TearDown();
  }
};

// The button is given by its object name, the status by the exact text expected in the status bar
// during the wait.
struct ReloadCase {
  const char* name;
  const char* button;
  const char* status;
};

class ReloadWaitCaseTest : public ReloadWaitTest,
                           public ::testing::WithParamInterface<ReloadCase> {};

TEST_P(ReloadWaitCaseTest, ThePictureKeepsPaintingWhileNoCommandRuns) {
  const ReloadCase& c = GetParam();
  Command(kStart);
  // The picture has to be running before the reload starts, or there would be no repaints to
  // count.
  ASSERT_TRUE(WaitFor([&] { return Controller().CurrentIndex() >= 0; }));
  Command(kParameters1);
  QDialog* dialog = View().ParameterDialog(1);
  ASSERT_NE(dialog, nullptr);

  int64_t repaintsAtStart = 0;
  int64_t repaintsInside = 0;
  QString statusInside;
  bool waitCursorInside = false;
  bool streamingInside = false;
  // Runs inside the button's click, after the dialog has prepared its wait. It records the state
  // at the start and sets two timers: one tries to stop the stream at 100 ms, the other looks at
  // the result at 500 ms.
  g_insideReload = [&] {
    repaintsAtStart = Controller().RepaintRequestsHandled();
    statusInside = m_frame->statusBar()->currentMessage();
    // Qt returns null when no override cursor is set, so that is checked before the shape is
    // asked.
    waitCursorInside = QApplication::overrideCursor() != nullptr &&
                       QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    // A command asked for meanwhile (as an accelerator would) is not run.
    QTimer::singleShot(100, m_frame, [&] { m_frame->OnCommand(kStop); });
    // Placed 100 ms before the end, so it sees the effect of the Stop request but still belongs to
    // the wait.
    QTimer::singleShot(kShortReloadMs - 100, m_frame, [&] {
      repaintsInside = Controller().RepaintRequestsHandled();
      streamingInside = Controller().IsStreaming();
    });
  };
  // Returns only after the whole reload, so the values recorded inside are complete on the next
  // line.
  dialog->findChild<QPushButton*>(QString::fromLatin1(c.button))->click();

  EXPECT_EQ(statusInside, QString::fromLatin1(c.status));
  EXPECT_TRUE(waitCursorInside);
  // More than three repaints between the start and 500 ms: a single late update would not pass as
  // a living picture.
  EXPECT_GT(repaintsInside, repaintsAtStart + 3) << "the picture froze during the wait";
  EXPECT_TRUE(streamingInside) << "Stop ran inside the wait";
  // Asked again after the click, since a Stop that was only postponed to the end of the wait would
  // show up here.
  EXPECT_TRUE(Controller().IsStreaming());
  // The message and the wait cursor belong to the wait and must both be gone when the command
  // returns.
  EXPECT_TRUE(m_frame->statusBar()->currentMessage().isEmpty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  // Once the dialog's command has returned, the commands run again.
  ASSERT_TRUE(WaitFor([&] { return !Controller().CommandsHeld(); }));
  // The same command that was refused during the wait now has to work, which shows that the hold
  // was lifted.
  Command(kStop);
  EXPECT_FALSE(Controller().IsStreaming());
}

// Initialize, the preset and a memory channel each make the camera reload, and each names its own
// action to the user.
INSTANTIATE_TEST_SUITE_P(
    Reloads, ReloadWaitCaseTest,
    ::testing::Values(ReloadCase{"Initialize", "1075", "Initializing camera..."},
                      ReloadCase{"Preset", "1203", "Loading the camera's preset settings..."},
                      ReloadCase{"MemoryChannel2", "1204", "Loading memory channel 2..."}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(ReloadWaitTest, ANoticeDuringTheWaitIsHandledAfterIt) {
  Command(kParameters1);
  QPointer<QDialog> dialog = View().ParameterDialog(1);
  ASSERT_NE(dialog, nullptr);
  bool connectedAtEnd = false;
  // Unlike the earlier notice test, the real wait runs here and processes events, so the notice
  // could be handled inside it. The timer at 500 ms checks that the camera is still connected by
  // then.
  g_insideReload = [&] {
    Bus().BusReset();
    QTimer::singleShot(kShortReloadMs - 100, m_frame,
                       [&] { connectedAtEnd = Controller().IsConnected(); });
  };
  dialog->findChild<QPushButton*>(QStringLiteral("1075"))->click();
  EXPECT_TRUE(connectedAtEnd) << "Release ran inside the wait";
  ASSERT_TRUE(WaitFor([&] { return !m_boxes.empty(); })) << "the notice was lost";
  // The postponed notice must keep its kind: the user is told of the bus reset, not of a device
  // change.
  EXPECT_EQ(m_boxes.front(), "The notice of busreset was detected.");
  EXPECT_EQ(dialog, nullptr);
  EXPECT_FALSE(Controller().IsConnected());
}

}  // namespace
}  // namespace lumoxa::apptest

namespace lumoxa::apptest {
namespace {

// Where a parameter dialog opens: beside the frame where the screen has
// room, and where the user left it for the rest of the session.
class DialogPlaceTest : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    // The smallest picture leaves the screen room beside the frame.
    ThenVideoSetting([](CVideoSettingDlg& dialog) {
      dialog.findChild<QRadioButton*>(QStringLiteral("1077"))->click();
    });
    Command(kConnectNew);
    ASSERT_TRUE(Controller().IsConnected()) << Boxes();
  }
  // The screen without panels and task bars, which is where dialogs may be placed.
  QRect Area() const { return m_frame->screen()->availableGeometry(); }
  QDialog* Open(int slot) {
    Command(kParameterCommands[slot - 1]);
    return View().ParameterDialog(slot);
  }
};

TEST(DialogPlaceRuleTest, ADialogGoesRightOfTheFrameElseLeftElseWhereItFits) {
  // A 1366 x 768 screen with a panel at the top; the Parameters2 dialog's size.
  const QRect area(0, 28, 1366, 740);
  // With the area's edges at 1366 and 768, this dialog fits beside a frame up to left 720 and
  // under a top of up to 348; the cases are built around these limits.
  const QSize dialog(646, 420);
  struct Case {
    const char* name;
    QRect frame;
    int slot;
    QPoint place;
  };
  // At the right exact fit, 720 + 646 is 1366. On the left only, 700 - 646 gives 54. If neither
  // side fits, the roomier one wins and the dialog is pushed back to the area's edge: 1366 - 646
  // is 720, or 0 on the left. Slot 3 lies two steps of 32 lower, 28 + 64 = 92. A frame at 500
  // would push the dialog out below, so its top becomes 768 - 420 = 348.
  const Case cases[] = {
      {"RoomOnTheRight", {0, 28, 660, 540}, 1, {660, 28}},
      {"RightExactlyFits", {0, 28, 720, 540}, 1, {720, 28}},
      {"RoomOnTheLeftOnly", {700, 28, 660, 540}, 1, {54, 28}},
      {"NoRoomMoreOnTheRight", {100, 28, 1000, 540}, 1, {720, 28}},
      {"NoRoomMoreOnTheLeft", {300, 28, 1000, 540}, 1, {0, 28}},
      {"LaterSlotsCascade", {0, 28, 660, 540}, 3, {660, 92}},
      {"KeptAboveTheBottom", {0, 500, 660, 260}, 1, {660, 348}},
      {"TallerThanTheScreen", {0, 28, 660, 540}, 1, {660, 28}},
  };
  for (const Case& c : cases) {
    // One case needs a dialog higher than the area's 740. Its bottom cannot fit, so the top edge
    // is kept at 28 and the title bar stays reachable.
    const QSize size = std::string(c.name) == "TallerThanTheScreen" ? QSize(646, 999) : dialog;
    EXPECT_EQ(CCameraView::DialogPlace(c.frame, size, area, c.slot), c.place) << c.name;
  }
}

TEST_F(DialogPlaceTest, AWideDialogWithoutRoomBesideStaysOnTheScreen) {
  // The frame as wide as the free area: no side has room.
  m_frame->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  // Fills the full width of the free area, leaving no room on either side, so the dialogs have to
  // overlap the frame.
  m_frame->setGeometry(Area().left(), Area().top(), Area().width(), 300);
  for (int slot = 1; slot <= 4; ++slot) {
    QDialog* dialog = Open(slot);
    ASSERT_NE(dialog, nullptr) << slot;
    // Taken with the window's title bar and borders, which have to stay on the screen too.
    const QRect placed = dialog->frameGeometry();
    EXPECT_GE(placed.left(), Area().left()) << slot;
    EXPECT_GE(placed.top(), Area().top()) << slot;
    // A dialog wider than the screen cannot keep both edges inside. The left edge is then the one
    // that counts, so the right one is not checked.
    if (placed.width() <= Area().width()) {
      EXPECT_LE(placed.right(), Area().right()) << slot;
    }
  }
}

TEST_F(DialogPlaceTest, EachDialogReopensWhereTheUserLeftItEvenAfterARelease) {
  // Uneven and different for each slot, so a mixed up slot or a swapped x and y cannot match by
  // accident.
  const QPoint places[] = {{11, 13}, {37, 41}, {53, 59}, {71, 73}};
  for (int slot = 1; slot <= 4; ++slot) {
    QDialog* dialog = Open(slot);
    ASSERT_NE(dialog, nullptr);
    dialog->move(places[slot - 1]);
    // Hides the dialog as its Close button does. The place has to be remembered from here, since
    // the next opening makes a new dialog.
    dialog->reject();
  }
  for (int slot = 1; slot <= 4; ++slot) {
    EXPECT_EQ(Open(slot)->pos(), places[slot - 1]) << "after Close, slot " << slot;
  }
  // Release destroys the dialogs, so places that lived only in them would be lost. The second loop
  // shows that they are kept for the next connection.
  Command(kRelease);
  ConnectNew();
  ASSERT_TRUE(Controller().IsConnected()) << Boxes();
  for (int slot = 1; slot <= 4; ++slot) {
    EXPECT_EQ(Open(slot)->pos(), places[slot - 1]) << "after a new connection, slot " << slot;
  }
}

}  // namespace
}  // namespace lumoxa::apptest
