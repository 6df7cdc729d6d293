/*
 * Carries a driver request from submission to its end and holds the process's one backend pointer.
 * Complete claims the request, publishes the outcome, calls OnComplete and then settles; both
 * waits end only at that last step.
 */
#include "platform/driver_backend.h"

#include <chrono>

namespace lumoxa {

namespace {

std::mutex g_backendMutex;
std::shared_ptr<DriverBackend> g_backend;

}  // namespace

IoRequest::IoRequest(uint32_t code, uint8_t* buffer, uint32_t size)
    : m_code(code), m_buffer(buffer), m_size(size) {}

IoRequest::~IoRequest() = default;

bool IoRequest::Complete(int32_t result, uint32_t bytesTransferred) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_claimed) {
      return false;
    }
    m_claimed = true;
  }
  // A driver cannot report more bytes than the caller's buffer holds.
  m_bytes.store(bytesTransferred <= m_size ? bytesTransferred : m_size);
  // Stored before m_complete, so whoever sees IsComplete return true reads the final result and
  // bytes.
  m_result.store(result);
  m_complete.store(true);
  // Runs without m_mutex held. Waiters stay blocked until it returns, so what it touches must live
  // until then.
  OnComplete();
  std::lock_guard<std::mutex> lock(m_mutex);
  m_settled = true;
  m_cv.notify_all();
  return true;
}

void IoRequest::WaitComplete() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_cv.wait(lock, [this] { return m_settled; });
}

bool IoRequest::WaitCompleteFor(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_settled; });
}

void InstallDriverBackend(std::shared_ptr<DriverBackend> backend) {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  g_backend = std::move(backend);
}

std::shared_ptr<DriverBackend> InstalledDriverBackend() {
  std::lock_guard<std::mutex> lock(g_backendMutex);
  return g_backend;
}

}  // namespace lumoxa
