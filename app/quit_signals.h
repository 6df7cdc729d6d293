#pragma once
// Ends the viewer the normal way (the frame closes: the camera is released,
// the settings are written, the bus is left) when the process is asked to
// stop: SIGTERM, SIGINT or SIGHUP. The handler only writes the signal's
// number to a pipe; the event loop reads it and runs the quit on the
// user-interface thread, with the last signal that came.

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace lumoxa {

class QuitSignals : public QObject {
  Q_OBJECT
 public:
  explicit QuitSignals(std::function<void(int signal)> onQuit, QObject* parent = nullptr);
  ~QuitSignals() override;

  // False when the pipe could not be made (or another instance holds it):
  // the signals then keep their default action.
  bool IsInstalled() const { return m_notifier != nullptr; }

 private:
  static void OnSignal(int signal);

  std::function<void(int)> m_onQuit;
  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace lumoxa
