#pragma once
// Ends the viewer the normal way (the frame closes: the camera is released,
// the settings are written, the bus is left) when the process is asked to
// stop: SIGTERM, SIGINT or SIGHUP. The handler only writes to a pipe; the
// event loop reads it and runs the quit on the user-interface thread.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace lumoxa {

class QuitSignals : public QObject {
  Q_OBJECT
 public:
  explicit QuitSignals(std::function<void()> onQuit, QObject* parent = nullptr);
  ~QuitSignals() override;

 private:
  static void OnSignal(int signal);

  std::function<void()> m_onQuit;
  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace lumoxa
