#include "app/viewer_app.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>
#include <iostream>

#include "app/instance_lock.h"
#include "app/main_frame.h"
#include "app/message_pump.h"
#include "app/modal_seam.h"
#include "app/quit_signals.h"
#include "app/viewer_settings.h"
#include "app/viewer_texts.h"
#include "driver/driver_install.h"

namespace lumoxa {

namespace {

// How often a quit looks again whether the boxes it ended have returned.
constexpr int kQuitRetryMs = 10;
constexpr int kSignalExitBase = 128;

}  // namespace

CViewerApp::CViewerApp(const QString& instanceDirectory)
    : m_lock(std::make_unique<InstanceLock>(instanceDirectory, ViewerTexts::kProgramName)) {}

CViewerApp::~CViewerApp() {
  // The frame (and with it the camera) goes before the pump and the driver,
  // outside every event loop. A notice of its last settings write goes to
  // the standard error only: no box opens while the frame goes.
  m_closing = true;
  delete m_frame.data();
  ViewerSettings::SetNoticeHandler(nullptr);
  ModalSeam::SetEnding(false);
  m_pump.reset();
  if (m_driverInstalled) {
    UninstallDriver();
  }
  // Last: a signal during the release above still waits in the pipe.
  m_quitSignals.reset();
}

CViewerApp::Start CViewerApp::InitInstance(int argc, const char* const* argv, std::string* error) {
  // First of all, so that a stop request during the start closes cleanly.
  m_quitSignals = std::make_unique<QuitSignals>([this](int signal) { OnQuitSignal(signal); });
  if (!m_lock->Acquire()) {
    m_lock->NotifyRunning();
    return Start::kOtherInstance;
  }
  if (!InstallDriverFromOptions(argc, argv, error)) {
    return Start::kBadOptions;
  }
  m_driverInstalled = true;
  QObject::connect(m_lock.get(), &InstanceLock::ActivationRequested, [this] { ActivateFrame(); });
  ViewerSettings::SetNoticeHandler(
      [this](const char* text, const std::string& reason) { OnSettingsNotice(text, reason); });

  QApplication::setWindowIcon(QIcon(":/lumoxa-view.png"));
  m_pump = std::make_unique<MessagePump>();
  // Closing the frame (Exit, the close box, a stop request) ends the event
  // loop; the frame is deleted after it, in the destructor.
  m_frame = new CMainFrame;
  m_frame->show();
  m_frame->Create();
  // The session's values would be lost at exit: the user hears it now.
  ViewerSettings::CheckFile();
  return Start::kRunning;
}

int CViewerApp::ExitCode(int loopResult) const {
  return m_quitSignal != 0 ? kSignalExitBase + m_quitSignal : loopResult;
}

void CViewerApp::OnQuitSignal(int signal) {
  m_quitSignal = signal;
  // The boxes end as if cancelled and no new one opens; the commands that
  // opened them return before the frame closes.
  ModalSeam::EndAll();
  CloseWhenCommandsReturned();
}

void CViewerApp::CloseWhenCommandsReturned() {
  if (ModalSeam::Depth() > 0) {
    QTimer::singleShot(kQuitRetryMs, m_quitSignals.get(), [this] { CloseWhenCommandsReturned(); });
    return;
  }
  if (m_frame != nullptr && m_frame->isVisible()) {
    m_frame->close();
  } else {
    QApplication::quit();
  }
}

void CViewerApp::OnSettingsNotice(const char* text, const std::string& reason) {
  std::cerr << "lumoxa-view: " << text << " " << reason << "\n";
  if (m_closing || m_frame == nullptr || !m_frame->isVisible()) {
    return;
  }
  ModalSeam::Warning(m_frame, text, QString::fromStdString(reason));
}

void CViewerApp::ActivateFrame() {
  // A frame whose title carries a connection is not the one a second start looks for.
  if (m_frame == nullptr || m_frame->windowTitle() != ViewerTexts::kProgramName) {
    return;
  }
  m_frame->raise();
  m_frame->activateWindow();
}

}  // namespace lumoxa
