#include "tools/lumoxa-grab/pipe_reader_wait.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace lumoxa {

namespace {

// How often a pipe without a reader is tried again: the delay a stop can
// take to end the wait, and the delay a reader that comes sees at most.
constexpr auto kRetryEvery = std::chrono::milliseconds(20);

}  // namespace

PipeReaderWait::~PipeReaderWait() {
  if (m_fd >= 0) {
    close(m_fd);
  }
}

std::string PipeReaderWait::WaitForReader(const std::string& path, const std::atomic<int>& stop) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISFIFO(info.st_mode)) {
    return "";
  }
  for (;;) {
    // Without a reader this fails at once with ENXIO instead of waiting.
    const int fd = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      if (m_fd >= 0) {
        close(m_fd);
      }
      m_fd = fd;
      return "";
    }
    if (errno != ENXIO && errno != EINTR) {
      return std::strerror(errno);
    }
    if (stop.load() != 0) {
      return "interrupted while waiting for a reader of the pipe";
    }
    std::this_thread::sleep_for(kRetryEvery);
  }
}

}  // namespace lumoxa
