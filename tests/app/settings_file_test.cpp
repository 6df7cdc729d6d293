// The settings file as the user's folder may hold it: a FIFO in its place is
// never opened (the start does not wait on it, the defaults stand in, and it
// is not replaced); a file or folder that cannot take the values is told once
// with the reason, at the start, before the session's values are lost; a
// stop request during the start closes the viewer cleanly.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/camera_view.h"
#include "app/command_ids.h"
#include "app/main_frame.h"
#include "app/modal_seam.h"
#include "app/viewer_app.h"
#include "app/viewer_controller.h"
#include "platform/shared_memory.h"
#include "tests/app/viewer_fixture.h"

namespace lumoxa::apptest {
namespace {

constexpr int kPromptMs = 2000;  // a start that waits on the file takes longer

struct Box {
  std::string text;
  std::string informative;
};

class SettingsFileTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SharedMemory::SetScope("test_app_settings." + std::to_string(getpid()));
  }

  void SetUp() override {
    ASSERT_TRUE(m_config.isValid() && m_runtime.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
    ASSERT_TRUE(QDir(m_config.path()).mkpath("Velmora"));
    ModalSeam::SetRunner([this](QDialog& dialog) {
      if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
        m_boxes.push_back({box->text().toStdString(), box->informativeText().toStdString()});
        if (m_onBox) m_onBox();
        return static_cast<int>(QMessageBox::Ok);
      }
      if (!m_acceptDialogs) return static_cast<int>(QDialog::Rejected);
      dialog.accept();
      return static_cast<int>(QDialog::Accepted);
    });
  }

  void TearDown() override {
    m_app.reset();
    m_done.store(true);
    if (m_watchdog.joinable()) m_watchdog.join();
    ModalSeam::SetRunner(nullptr);
    // A folder made read-only must be writable again to be removed.
    ::chmod(QFile::encodeName(Folder()).constData(), 0700);
  }

  QString Folder() const { return m_config.path() + "/Velmora"; }
  QString ConfPath() const { return Folder() + "/LumoxaView.conf"; }

  void MakeFifo() {
    ASSERT_EQ(::mkfifo(QFile::encodeName(ConfPath()).constData(), 0600), 0);
    // A start that opens the FIFO waits in open() until a writer comes: the
    // watchdog comes after a while, so that the failure shows as time.
    m_watchdog = std::thread([this] {
      for (int i = 0; i < 60 && !m_done.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      while (!m_done.load()) {
        ReleaseFifoReader();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
  void ReleaseFifoReader() {
    const int fd = ::open(QFile::encodeName(ConfPath()).constData(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }

  // Starts the viewer; the time it took in *ms.
  bool StartViewer(qint64* ms = nullptr) {
    const char* argv[] = {"lumoxa-view", "--sim", kBarsOn};
    std::string error;
    QElapsedTimer timer;
    timer.start();
    m_app = std::make_unique<CViewerApp>(m_runtime.path());
    const bool running = m_app->InitInstance(3, argv, &error) == CViewerApp::Start::kRunning;
    if (ms != nullptr) *ms = timer.elapsed();
    EXPECT_TRUE(running) << error;
    return running && m_app->Frame() != nullptr;
  }

  bool IsFifo() const {
    struct stat st = {};
    return ::stat(QFile::encodeName(ConfPath()).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
  }

  QTemporaryDir m_config;
  QTemporaryDir m_runtime;
  std::unique_ptr<CViewerApp> m_app;
  std::vector<Box> m_boxes;
  std::function<void()> m_onBox;
  bool m_acceptDialogs = false;  // the video setting dialog with its first choices
  std::thread m_watchdog;
  std::atomic<bool> m_done{false};
};

TEST_F(SettingsFileTest, AFifoInPlaceOfTheSettingsFileIsNeverOpenedAndStaysAsItIs) {
  MakeFifo();
  qint64 ms = 0;
  ASSERT_TRUE(StartViewer(&ms));
  EXPECT_LT(ms, kPromptMs) << "the start waited on the FIFO";
  // Told once, with the file and why; the defaults stand in.
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, "The settings could not be read.");
  EXPECT_NE(m_boxes[0].informative.find(ConfPath().toStdString() + " is a FIFO"), std::string::npos)
      << m_boxes[0].informative;
  const ConnectSettings& settings = m_app->Frame()->Controller().Settings();
  EXPECT_EQ(settings.busSpeed, 2);
  EXPECT_EQ(settings.bufferRate, 4);
  EXPECT_EQ(settings.syncSy, 1);

  // Connect > Recent finds nothing stored and asks; a setting changed and the
  // exit write nothing into the FIFO's place, and tell nothing more.
  m_app->Frame()->OnCommand(command::kConnectRecent);
  m_app->Frame()->OnCommand(command::kSpeed.firstId);
  QElapsedTimer timer;
  timer.start();
  m_app.reset();
  EXPECT_LT(timer.elapsed(), kPromptMs) << "the exit waited on the FIFO";
  EXPECT_TRUE(IsFifo()) << "the FIFO was replaced";
  EXPECT_EQ(m_boxes.size(), 1u);
}

TEST_F(SettingsFileTest, AStopSignalDuringTheStartClosesTheViewerCleanly) {
  // The start's own box is open inside the frame's creation when the signal
  // comes.
  MakeFifo();
  bool raised = false;
  m_onBox = [&raised] {
    raised = true;
    std::raise(SIGTERM);
    QApplication::processEvents();
  };
  ASSERT_TRUE(StartViewer());
  ASSERT_TRUE(raised) << "no box was shown during the start";
  QPointer<CMainFrame> frame = m_app->Frame();
  EXPECT_TRUE(WaitFor([&] { return frame == nullptr || !frame->isVisible(); }));
  EXPECT_EQ(m_app->ExitCode(0), 128 + SIGTERM);
  m_app.reset();
  EXPECT_TRUE(IsFifo());
}

struct UnsavableCase {
  const char* name;
  // Makes the settings unsavable; false when it cannot in this run.
  bool (*make)(const QString& folder, const QString& conf);
  const char* reason;  // what the informative text says, after the path
};

bool ConfIsADirectory(const QString&, const QString& conf) { return QDir().mkpath(conf); }
bool FolderIsAFile(const QString& folder, const QString&) {
  if (!QDir(folder).removeRecursively()) return false;
  QFile file(folder);
  return file.open(QIODevice::WriteOnly);
}
bool FolderIsReadOnly(const QString& folder, const QString&) {
  // Permission bits do not hold root back.
  return ::geteuid() != 0 && ::chmod(QFile::encodeName(folder).constData(), 0500) == 0;
}

class UnsavableSettingsTest : public SettingsFileTest,
                              public ::testing::WithParamInterface<UnsavableCase> {};

TEST_P(UnsavableSettingsTest, SettingsThatCannotBeSavedAreToldOnceWithTheReason) {
  const UnsavableCase& c = GetParam();
  if (!c.make(Folder(), ConfPath())) GTEST_SKIP() << "cannot be set up as this user";
  ASSERT_TRUE(StartViewer());
  ASSERT_EQ(m_boxes.size(), 1u);
  EXPECT_EQ(m_boxes[0].text, "The settings could not be saved.");
  EXPECT_NE(m_boxes[0].informative.find(c.reason), std::string::npos) << m_boxes[0].informative;

  // A connect (which stores "Recent") and the exit are not told again.
  m_acceptDialogs = true;
  m_app->Frame()->OnCommand(command::kConnectNew);
  EXPECT_TRUE(m_app->Frame()->Controller().IsConnected());
  m_app.reset();
  EXPECT_EQ(m_boxes.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Places, UnsavableSettingsTest,
                         ::testing::Values(UnsavableCase{"FileIsADirectory", ConfIsADirectory,
                                                         "LumoxaView.conf is a directory."},
                                           UnsavableCase{"FolderIsAFile", FolderIsAFile,
                                                         ": Not a directory"},
                                           UnsavableCase{"FolderIsReadOnly", FolderIsReadOnly,
                                                         "Velmora: Permission denied"}),
                         [](const ::testing::TestParamInfo<UnsavableCase>& paramInfo) {
                           return std::string(paramInfo.param.name);
                         });

}  // namespace
}  // namespace lumoxa::apptest
