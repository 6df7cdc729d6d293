#pragma once
// CViewerApp: the application's start-up. One instance runs per user: a
// second start brings the first window to the front (only while its title is
// exactly "LumoxaView"), makes no window and ends. Otherwise it installs the
// bus driver, creates the main frame and shows it.
//
// A request to stop (SIGTERM, SIGINT, SIGHUP) is taken from the very start:
// it ends any modal box, lets the command that opened it return, and then
// closes the frame as Exit does. The frame is deleted only after the event
// loop has ended, never inside a box's own loop.

#include <QPointer>
#include <QString>
#include <memory>
#include <string>

#include "app/main_frame.h"

namespace lumoxa {

class CMainFrame;
class InstanceLock;
class MessagePump;
class QuitSignals;

class CViewerApp {
 public:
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
  // The process's exit code after the event loop returned loopResult:
  // 128 + the signal that asked the viewer to stop (130 SIGINT, 143
  // SIGTERM, 129 SIGHUP), else loopResult.
  int ExitCode(int loopResult) const;

 private:
  void ActivateFrame();
  void OnQuitSignal(int signal);
  void CloseWhenCommandsReturned();
  void OnSettingsNotice(const char* text, const std::string& reason);

  std::unique_ptr<QuitSignals> m_quitSignals;
  std::unique_ptr<InstanceLock> m_lock;
  std::unique_ptr<MessagePump> m_pump;
  QPointer<CMainFrame> m_frame;
  bool m_driverInstalled = false;
  bool m_closing = false;
  int m_quitSignal = 0;
};

}  // namespace lumoxa
