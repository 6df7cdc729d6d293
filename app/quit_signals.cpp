#include "app/quit_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace lumoxa {

namespace {

// The pipe of the one instance: [0] read by the event loop, [1] written by
// the handler.
int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

}  // namespace

QuitSignals::QuitSignals(std::function<void()> onQuit, QObject* parent)
    : QObject(parent), m_onQuit(std::move(onQuit)) {
  if (g_pipe[0] >= 0 || ::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, [this] {
    char drained[16];
    while (::read(g_pipe[0], drained, sizeof drained) > 0) {
    }
    if (m_onQuit) m_onQuit();
  });
  struct sigaction action = {};
  action.sa_handler = &QuitSignals::OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int s : kSignals) sigaction(s, &action, nullptr);
}

QuitSignals::~QuitSignals() {
  if (m_notifier == nullptr) return;
  for (int s : kSignals) std::signal(s, SIG_DFL);
  delete m_notifier;
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::OnSignal(int) {
  const char quit = 'q';
  // Only async-signal-safe calls here; a full pipe already holds a request.
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &quit, 1);
}

}  // namespace lumoxa
