/*
 * Turns termination signals into a callback on the event loop through a non-blocking pipe. The
 * constructor makes the pipe, attaches the notifier and only then installs the handlers. The pipe
 * is shared by the whole process because a signal handler gets no object pointer.
 */
#include "app/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace lumoxa {

namespace {

// The pipe of the one instance: [0] read by the event loop, [1] written by
// the handler.
int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

QuitSignals::QuitSignals(std::function<void(int)> onQuit, QObject* parent)
    : QObject(parent), m_onQuit(std::move(onQuit)) {
  // A second instance leaves m_notifier null, which also keeps its destructor away from the first
  // one's pipe and handlers.
  if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    return;
  }
  m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] {
    unsigned char received[16];
    int last = 0;
    ssize_t got = 0;
    // Empties the pipe, so several signals make one call: bytes 2 then 15 report 15.
    while ((got = ::read(g_pipe[0], received, sizeof received)) > 0) {
      last = received[got - 1];
    }
    if (last != 0 && m_onQuit) {
      m_onQuit(last);
    }
  });
  struct sigaction action = {};
  action.sa_handler = &QuitSignals::OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kSignals) {
    sigaction(s, &action, nullptr);
  }
}

QuitSignals::~QuitSignals() {
  if (m_notifier == nullptr) {
    return;
  }
  // The default actions return before the pipe closes, so no later signal writes to a closed
  // descriptor.
  for (int s : kSignals) {
    std::signal(s, SIG_DFL);
  }
  delete m_notifier;
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::OnSignal(int signal) {
  // Only async-signal-safe calls here; a full pipe already holds a request.
  const int savedErrno = errno;
  const auto number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &number, 1);
  errno = savedErrno;
}

}  // namespace lumoxa
