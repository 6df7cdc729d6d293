// Control > Parameters1 to Parameters4 through the view's four dialog slots:
// opening, bringing to the front, replacing after Close, and destroying all
// four on Release and on the bus notices.

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTest>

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

constexpr int kParameterCommands[] = {kParameters1, kParameters2, kParameters3, kParameters4};

class ParameterDialogsTest : public ViewerTest {
 protected:
  void SetUp() override {
    ViewerTest::SetUp();
    ConnectNew();
    ASSERT_TRUE(Controller().IsConnected()) << Boxes();
  }

  sim::testing::CameraProbe Probe() {
    auto camera = std::dynamic_pointer_cast<sim::SimCamera>(Bus().Node(0));
    EXPECT_NE(camera, nullptr);
    return sim::testing::CameraProbe(*camera);
  }

  QString BrightnessText(QDialog* dialog) {
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("1060"));
    return label != nullptr ? label->text() : QString();
  }

  size_t BrightnessReads() {
    size_t reads = 0;
    for (const sim::RequestLogEntry& e : Bus().Log().Entries()) {
      if (e.code != BUSREQ_ASYNC_READ || e.input.size() < kAsyncHeaderBytes) continue;
      const uint32_t low = LoadLe32(e.input.data(), kAsyncOffsetOffsetLow);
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
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->windowTitle(), captions[slot - 1]);
    EXPECT_EQ(dialog->parentWidget(), &View());
  }
}

TEST_F(ParameterDialogsTest, Parameters1TwiceKeepsTheOpenDialog) {
  Command(kParameters1);
  QPointer<QDialog> first = View().ParameterDialog(1);
  ASSERT_NE(first, nullptr);
  Probe().SetCommand(0x800, 0x82000020);
  Bus().Log().Clear();
  Command(kParameters1);
  EXPECT_EQ(View().ParameterDialog(1), first.data());
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(BrightnessReads(), 0u) << "the open dialog read the camera again";
  EXPECT_EQ(BrightnessText(first), "128");
}

TEST_F(ParameterDialogsTest, AfterCloseTheNextDialogIsNewAndReadsAfresh) {
  Command(kParameters1);
  QPointer<QDialog> first = View().ParameterDialog(1);
  ASSERT_NE(first, nullptr);
  first->findChild<QPushButton*>(QStringLiteral("2"))->click();  // Close
  EXPECT_FALSE(first->isVisible());
  EXPECT_NE(first, nullptr) << "Close only hides the dialog";
  Probe().SetCommand(0x800, 0x82000020);
  Command(kParameters1);
  EXPECT_EQ(first, nullptr) << "the hidden dialog was not deleted";
  QDialog* second = View().ParameterDialog(1);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->isVisible());
  EXPECT_EQ(BrightnessText(second), "32");
}

TEST_F(ParameterDialogsTest, EscapeHidesTheDialogToo) {
  Command(kParameters2);
  QPointer<QDialog> dialog = View().ParameterDialog(2);
  ASSERT_NE(dialog, nullptr);
  QTest::keyClick(dialog, Qt::Key_Escape);
  EXPECT_FALSE(dialog->isVisible());
  EXPECT_NE(dialog, nullptr);
}

TEST_F(ParameterDialogsTest, ReleaseDestroysAllFourAndDisablesTheCommands) {
  std::vector<QPointer<QDialog>> open;
  for (int command : kParameterCommands) Command(command);
  for (int slot = 1; slot <= 4; ++slot) open.emplace_back(View().ParameterDialog(slot));
  // One of them hidden by its Close button: it goes as well.
  open[2]->findChild<QPushButton*>(QStringLiteral("2"))->click();
  Command(kRelease);
  for (int slot = 1; slot <= 4; ++slot) {
    EXPECT_EQ(open[slot - 1], nullptr) << "dialog " << slot << " outlived the release";
    EXPECT_EQ(View().ParameterDialog(slot), nullptr);
    EXPECT_FALSE(Controller().IsCommandEnabled(kParameterCommands[slot - 1]));
  }
}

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
  ASSERT_TRUE(WaitFor([&] { return !m_boxes.empty(); })) << "no notice reached the view";
  for (int slot = 1; slot <= 4; ++slot) EXPECT_EQ(open[slot - 1], nullptr) << slot;
  EXPECT_FALSE(Controller().IsConnected());
}

INSTANTIATE_TEST_SUITE_P(Notices, ParameterDialogsNoticeTest, ::testing::Values(true, false),
                         [](const auto& paramInfo) {
                           return std::string(paramInfo.param ? "BusReset" : "DeviceChange");
                         });

TEST_F(ParameterDialogsTest, ADialogReloadRunsToItsEndBeforeANoticeIsHandled) {
  Command(kParameters1);
  QPointer<QDialog> dialog = View().ParameterDialog(1);
  ASSERT_NE(dialog, nullptr);
  bool connectedAfterReload = false;
  static sim::SimBus* bus = nullptr;
  bus = &Bus();
  // A bus reset while the dialog waits for the camera to reload.
  ParameterDialog::SetReloadWait([](uint32_t) {
    bus->BusReset();
    SleepMs(50);  // the notice is posted meanwhile
  });
  dialog->findChild<QPushButton*>(QStringLiteral("1075"))->click();  // INITIALIZE
  ParameterDialog::SetReloadWait(nullptr);
  connectedAfterReload = Controller().IsConnected();
  EXPECT_TRUE(connectedAfterReload) << "Release ran inside the dialog's command";
  EXPECT_NE(dialog, nullptr);
  ASSERT_TRUE(WaitFor([&] { return !m_boxes.empty(); })) << "the notice was lost";
  EXPECT_EQ(dialog, nullptr);
  EXPECT_FALSE(Controller().IsConnected());
}

}  // namespace
}  // namespace lumoxa::apptest
