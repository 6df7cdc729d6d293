#pragma once
// CViewerApp: the application's start-up. One instance runs per user: a
// second start brings the first window to the front (only while its title is
// exactly "LumoxaView"), makes no window and ends. Otherwise it installs the
// bus driver, creates the main frame and shows it.

#include <QPointer>
#include <QString>
#include <memory>

#include "app/main_frame.h"

namespace lumoxa {

class CMainFrame;
class InstanceLock;
class MessagePump;
class QuitSignals;

class CViewerApp {
 public:
  static constexpr const char* kTitle = "LumoxaView";

  // instanceDirectory: where the instance lock lives (empty: the user's
  // runtime directory).
  explicit CViewerApp(const QString& instanceDirectory = QString());
  ~CViewerApp();

  enum class Start { kRunning, kOtherInstance, kBadOptions };
  // Takes the instance lock, installs the driver from the command line
  // (--driver, --sim, or LUMOXA_DRIVER / LUMOXA_SIM) and shows the frame.
  // kBadOptions writes its reason to *error.
  Start InitInstance(int argc, const char* const* argv, std::string* error);

  CMainFrame* Frame() const { return m_frame.data(); }

 private:
  void ActivateFrame();

  std::unique_ptr<InstanceLock> m_lock;
  std::unique_ptr<MessagePump> m_pump;
  std::unique_ptr<QuitSignals> m_quitSignals;
  QPointer<CMainFrame> m_frame;
  bool m_driverInstalled = false;
};

}  // namespace lumoxa
