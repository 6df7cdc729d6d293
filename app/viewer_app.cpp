#include "app/viewer_app.h"

#include <QApplication>
#include <QIcon>

#include "app/instance_lock.h"
#include "app/main_frame.h"
#include "app/message_pump.h"
#include "app/quit_signals.h"
#include "driver/driver_install.h"

namespace lumoxa {

CViewerApp::CViewerApp(const QString& instanceDirectory)
    : m_lock(std::make_unique<InstanceLock>(instanceDirectory, kTitle)) {}

CViewerApp::~CViewerApp() {
  // The frame (and with it the camera) goes before the pump and the driver.
  m_quitSignals.reset();
  delete m_frame.data();
  m_pump.reset();
  if (m_driverInstalled) UninstallDriver();
}

CViewerApp::Start CViewerApp::InitInstance(int argc, const char* const* argv, std::string* error) {
  if (!m_lock->Acquire()) {
    m_lock->NotifyRunning();
    return Start::kOtherInstance;
  }
  if (!InstallDriverFromOptions(argc, argv, error)) return Start::kBadOptions;
  m_driverInstalled = true;
  QObject::connect(m_lock.get(), &InstanceLock::ActivationRequested, [this] { ActivateFrame(); });

  QApplication::setWindowIcon(QIcon(":/lumoxa-view.png"));
  m_pump = std::make_unique<MessagePump>();
  m_frame = new CMainFrame;
  m_frame->setAttribute(Qt::WA_DeleteOnClose);
  m_frame->show();
  m_frame->Create();
  // A request to stop closes the frame, as the user's Exit does.
  m_quitSignals = std::make_unique<QuitSignals>([this] {
    if (m_frame != nullptr) {
      m_frame->close();
    } else {
      QApplication::quit();
    }
  });
  return Start::kRunning;
}

void CViewerApp::ActivateFrame() {
  // A frame whose title carries a connection is not the one a second start looks for.
  if (m_frame == nullptr || m_frame->windowTitle() != kTitle) return;
  m_frame->raise();
  m_frame->activateWindow();
}

}  // namespace lumoxa
