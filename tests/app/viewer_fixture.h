#pragma once
// The fixture of the viewer tests: a simulated bus with one camera (colour
// bars on) installed as the driver, settings in a temporary directory, the
// message pump, and the main frame created as the program creates it. Modal
// boxes and dialogs are answered by the test through the seam; every message
// box text is recorded.

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMessageBox>
#include <QRadioButton>
#include <QSettings>
#include <QTemporaryDir>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/camera_view.h"
#include "app/command_ids.h"
#include "app/main_frame.h"
#include "app/message_pump.h"
#include "app/modal_seam.h"
#include "app/video_setting_dlg.h"
#include "app/viewer_controller.h"
#include "driver/sim/default_bus.h"
#include "driver/sim/sim_bus.h"
#include "driver/sim/sim_options.h"
#include "platform/driver_backend.h"
#include "platform/message_window.h"
#include "platform/shared_memory.h"
#include "platform/system_info.h"

namespace lumoxa::apptest {

constexpr int kWaitMs = 5000;  // bound of every wait
// Free memory that gives a 640 x 480 YUV 4:2:2 ring of 20 slots at the
// default share (50 percent).
constexpr uint64_t kMemoryFor20Slots = 24676000;
constexpr const char* kBarsOn = "camera0.vendor.0xDC=0x82000000";

// Pumps Qt's events until pred() holds or the time is up.
inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs = kWaitMs) {
  QElapsedTimer timer;
  timer.start();
  while (!pred()) {
    if (timer.elapsed() > timeoutMs) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

class ViewerTest : public ::testing::Test {
 protected:
  // What the test answers a modal dialog with; called instead of exec().
  using Answer = std::function<int(QDialog&)>;

  static void SetUpTestSuite() { SharedMemory::SetScope("test_app." + std::to_string(getpid())); }

  void SetUp() override { SetUpWith(kBarsOn); }

  void SetUpWith(const std::string& simOptions, bool create = true) {
    ASSERT_TRUE(m_settingsDir.isValid());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_settingsDir.path());
    SetAvailablePhysicalMemoryForTest(kMemoryFor20Slots);
    sim::SimOptions options;
    std::string error;
    ASSERT_TRUE(options.Parse(simOptions, &error)) << error;
    m_bus = sim::CreateSimBus(options, &error);
    ASSERT_TRUE(m_bus != nullptr) << error;
    m_bus->Log().SetMaxEntries(sim::RequestLog::kTestEntries);  // the tests read the bus traffic
    sim::InstallAsProcessDriver(m_bus);
    ModalSeam::SetRunner([this](QDialog& dialog) { return Answer_(dialog); });
    m_pump = std::make_unique<MessagePump>();
    if (create) CreateFrame();
  }

  void CreateFrame() {
    m_frame = new CMainFrame;
    m_frame->show();
    // Accelerators reach only the active window.
    QApplication::setActiveWindow(m_frame);
    m_created = m_frame->Create();
  }

  void TearDown() override {
    DestroyFrame();
    m_pump.reset();
    MessageWindows::Pump();
    ModalSeam::SetRunner(nullptr);
    InstallDriverBackend(nullptr);
    m_bus.reset();
    SetAvailablePhysicalMemoryForTest(0);
  }

  void DestroyFrame() {
    delete m_frame;
    m_frame = nullptr;
  }

  CCameraView& View() { return *m_frame->View(); }
  ViewerController& Controller() { return m_frame->Controller(); }
  bool Command(int id) {
    m_frame->OnCommand(id);
    return true;
  }
  // The next modal dialogs are answered in order; then message boxes are
  // accepted and any other dialog rejected.
  void Then(Answer answer) { m_answers.push_back(std::move(answer)); }
  // Answers the video setting dialog with its choices after `pick` set them.
  void ThenVideoSetting(std::function<void(CVideoSettingDlg&)> pick = nullptr) {
    Then([pick](QDialog& dialog) {
      auto* video = qobject_cast<CVideoSettingDlg*>(&dialog);
      if (video == nullptr) return static_cast<int>(QDialog::Rejected);
      if (pick) pick(*video);
      video->accept();
      return static_cast<int>(QDialog::Accepted);
    });
  }

  // Connect New with the dialog's first choices (640 x 480 YUV4:2:2 30fps).
  void ConnectNew() {
    ThenVideoSetting();
    Command(command::kConnectNew);
  }
  void ConnectAndStream() {
    ConnectNew();
    ASSERT_TRUE(Controller().IsConnected()) << Boxes();
    Command(command::kStart);
    ASSERT_TRUE(WaitFor([&] { return Controller().CurrentIndex() >= 0; })) << "no frame was shown";
  }

  std::string Boxes() const {
    std::string all;
    for (const std::string& b : m_boxes) all += "[" + b + "]";
    return all;
  }

  sim::SimBus& Bus() { return *m_bus; }

  QTemporaryDir m_settingsDir;
  std::shared_ptr<sim::SimBus> m_bus;
  std::unique_ptr<MessagePump> m_pump;
  CMainFrame* m_frame = nullptr;
  bool m_created = false;
  std::vector<std::string> m_boxes;    // texts of the message boxes shown
  std::vector<std::string> m_reasons;  // their informative texts, in the same order
  std::vector<std::string> m_dialogs;  // object names of the other dialogs run
  std::deque<Answer> m_answers;

 private:
  int Answer_(QDialog& dialog) {
    if (auto* box = qobject_cast<QMessageBox*>(&dialog)) {
      m_boxes.push_back(box->text().toStdString());
      m_reasons.push_back(box->informativeText().toStdString());
      EXPECT_EQ(box->windowTitle(), "LumoxaView");
      EXPECT_EQ(box->icon(), QMessageBox::Warning);
      EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
      return QMessageBox::Ok;
    }
    m_dialogs.push_back(dialog.objectName().toStdString());
    if (m_answers.empty()) return QDialog::Rejected;
    Answer answer = std::move(m_answers.front());
    m_answers.pop_front();
    return answer(dialog);
  }
};

}  // namespace lumoxa::apptest
