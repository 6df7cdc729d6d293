// A request to stop (SIGTERM, SIGINT, SIGHUP) while a modal box is open: the
// box is ended, the viewer closes as on Exit (camera released, settings
// written) and the exit code tells the signal, as lumoxa-grab's does. The
// boxes run their real exec() here, and the signal comes from a timer inside
// the box's own event loop.

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <csignal>
#include <memory>
#include <string>

#include "app/about_dlg.h"
#include "app/camera_view.h"
#include "app/command_ids.h"
#include "app/main_frame.h"
#include "app/modal_seam.h"
#include "app/video_setting_dlg.h"
#include "app/viewer_app.h"
#include "app/viewer_controller.h"
#include "app/viewer_settings.h"
#include "platform/shared_memory.h"
#include "platform/system_info.h"
#include "tests/app/viewer_fixture.h"

namespace lumoxa::apptest {
namespace {

enum class Box { kAbout, kVideoSetting, kMessageBox, kFileDialog };

struct QuitCase {
  const char* name;
  Box box;
  int signal;
};

class QuitSignalTest : public ::testing::TestWithParam<QuitCase> {
 protected:
  static void SetUpTestSuite() {
    SharedMemory::SetScope("test_app_quit." + std::to_string(getpid()));
  }

  void SetUp() override {
    ASSERT_TRUE(m_settings.isValid() && m_runtime.isValid() && m_work.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    SetAvailablePhysicalMemoryForTest(kMemoryFor20Slots);
  }
  void TearDown() override {
    m_app.reset();
    ModalSeam::SetRunner(nullptr);
    SetAvailablePhysicalMemoryForTest(0);
  }

  bool StartViewer(const std::string& simOptions) {
    const std::string options = simOptions + ",log=" + LogPath();
    const char* argv[] = {"lumoxa-view", "--sim", options.c_str()};
    std::string error;
    m_app = std::make_unique<CViewerApp>(m_runtime.path());
    const bool running = m_app->InitInstance(3, argv, &error) == CViewerApp::Start::kRunning;
    EXPECT_TRUE(running) << error;
    return running && m_app->Frame() != nullptr;
  }

  // Connected and stopped with frames in the ring, so that a capture may run.
  void ConnectStreamAndStop() {
    ModalSeam::SetRunner([](QDialog& dialog) {
      dialog.accept();
      return static_cast<int>(QDialog::Accepted);
    });
    CMainFrame* frame = m_app->Frame();
    frame->OnCommand(command::kConnectNew);
    ModalSeam::SetRunner(nullptr);
    ASSERT_TRUE(frame->Controller().IsConnected());
    frame->OnCommand(command::kStart);
    ASSERT_TRUE(WaitFor([&] { return frame->Controller().CurrentIndex() >= 0; }));
    frame->OnCommand(command::kStop);
  }

  std::string LogPath() const { return (m_work.path() + "/bus.log").toStdString(); }
  QString BusLog() const {
    QFile file(QString::fromStdString(LogPath()));
    return file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll()) : QString();
  }

  QTemporaryDir m_settings;
  QTemporaryDir m_runtime;
  QTemporaryDir m_work;
  std::unique_ptr<CViewerApp> m_app;
};

// What kind of box was open when the signal came.
Box KindOf(QWidget* modal) {
  if (qobject_cast<CAboutDlg*>(modal) != nullptr) return Box::kAbout;
  if (qobject_cast<CVideoSettingDlg*>(modal) != nullptr) return Box::kVideoSetting;
  if (qobject_cast<QFileDialog*>(modal) != nullptr) return Box::kFileDialog;
  return Box::kMessageBox;
}

TEST_P(QuitSignalTest, AStopSignalWhileABoxIsOpenClosesTheViewerCleanly) {
  const QuitCase& c = GetParam();
  // No camera on the bus gives the "not connected" box of Connect.
  ASSERT_TRUE(StartViewer(c.box == Box::kMessageBox ? "cameras=0" : kBarsOn));
  if (c.box == Box::kFileDialog) ConnectStreamAndStop();
  if (HasFatalFailure()) return;
  QPointer<CMainFrame> frame = m_app->Frame();

  // Once the box is up, the signal comes from its own event loop; a box that
  // the signal did not end is closed after a while, so a failure cannot hang.
  Box seen = Box::kMessageBox;
  bool raised = false;
  QTimer trigger;
  QElapsedTimer waited;
  waited.start();
  QObject::connect(&trigger, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!raised && modal != nullptr && modal->isVisible()) {
      seen = KindOf(modal);
      raised = true;
      std::raise(c.signal);
    } else if (waited.elapsed() > kWaitMs && modal != nullptr) {
      if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
    }
  });
  trigger.start(20);

  switch (c.box) {
    case Box::kAbout:
      frame->OnCommand(command::kAbout);
      break;
    case Box::kVideoSetting:
    case Box::kMessageBox:
      frame->OnCommand(command::kConnectNew);
      break;
    case Box::kFileDialog:
      frame->OnCommand(command::kCaptureBitmap);
      break;
  }
  ASSERT_TRUE(raised) << "no box was shown";
  ASSERT_TRUE(waited.elapsed() < kWaitMs) << "the signal did not end the box";
  EXPECT_EQ(seen, c.box);
  ASSERT_TRUE(frame != nullptr) << "the frame went while the command still ran";

  // The frame closes once the command has returned, as on Exit.
  EXPECT_TRUE(WaitFor([&] { return frame == nullptr || !frame->isVisible(); }));
  trigger.stop();
  EXPECT_EQ(m_app->ExitCode(0), 128 + c.signal);
  m_app.reset();

  // The settings were written and, for a connection, the camera let go.
  QSettings settings(ViewerSettings::kOrganisation, ViewerSettings::kApplication);
  EXPECT_TRUE(settings.contains("Setting/BusSpeed"));
  if (c.box == Box::kFileDialog) {
    const QString log = BusLog();
    EXPECT_TRUE(log.contains("BUSREQ_FREE_RESOURCES")) << log.right(400).toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, QuitSignalTest,
    ::testing::Values(QuitCase{"AboutBoxSigterm", Box::kAbout, SIGTERM},
                      QuitCase{"VideoSettingSigint", Box::kVideoSetting, SIGINT},
                      QuitCase{"MessageBoxSighup", Box::kMessageBox, SIGHUP},
                      QuitCase{"FileDialogSigterm", Box::kFileDialog, SIGTERM}),
    [](const ::testing::TestParamInfo<QuitCase>& paramInfo) {
      return std::string(paramInfo.param.name);
    });

// The file dialog asks its overwrite question in a box of Qt's own, inside
// the dialog's loop and outside the seam: the quit ends that box too, then
// ours, and later boxes are not shown at all.
TEST(ModalSeamEnding, EndsABoxQtOpenedInsideOursAndShowsNoLaterOne) {
  ModalSeam::SetRunner(nullptr);
  QDialog outer;
  QMessageBox* inner = nullptr;
  int innerResult = -1;
  QTimer::singleShot(0, &outer, [&] {
    QMessageBox question(QMessageBox::Question, "q", "Replace?", QMessageBox::Yes | QMessageBox::No,
                         &outer);
    inner = &question;
    innerResult = question.exec();
    inner = nullptr;
  });
  QTimer ender;
  QObject::connect(&ender, &QTimer::timeout, [&] {
    if (inner != nullptr && inner->isVisible()) ModalSeam::EndAll();
  });
  ender.start(10);
  QTimer guard;  // a box left open would otherwise hang the test
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [&] {
    if (inner != nullptr) inner->reject();
    outer.reject();
  });
  guard.start(kWaitMs);
  QElapsedTimer took;
  took.start();
  EXPECT_EQ(ModalSeam::Exec(outer), QDialog::Rejected);
  EXPECT_LT(took.elapsed(), kWaitMs);
  EXPECT_EQ(innerResult, QMessageBox::No) << "the inner box was not ended as refused";
  EXPECT_EQ(ModalSeam::Depth(), 0);

  QDialog later;
  bool shown = false;
  QTimer::singleShot(0, &later, [&] {
    shown = later.isVisible();
    later.accept();
  });
  EXPECT_EQ(ModalSeam::Exec(later), QDialog::Rejected);
  EXPECT_FALSE(shown);
  ModalSeam::SetEnding(false);
}

}  // namespace
}  // namespace lumoxa::apptest
