/*
 * Forwards the requests, cancels and close of one bus handle to the shared LinuxBus, and turns
 * requests away once the handle is closed.
 */
#include "driver/linux/linux_file.h"

#include "driver/linux/linux_bus.h"
#include "platform/error_codes.h"

namespace lumoxa::linux_fw {

LinuxFile::LinuxFile(std::shared_ptr<LinuxBus> bus, uint64_t handle)
    : m_bus(std::move(bus)), m_handle(handle) {}

LinuxFile::~LinuxFile() { Close(); }

int32_t LinuxFile::Submit(const std::shared_ptr<IoRequest>& request) {
  if (m_closed) {
    // Completed as well as refused, so that nobody waiting on the request is left hanging.
    request->Complete(kErrorInvalidHandle, 0);
    return kErrorInvalidHandle;
  }
  return m_bus->Submit(m_handle, request);
}

void LinuxFile::CancelAll() {
  if (!m_closed) {
    m_bus->CancelHandle(m_handle);
  }
}

void LinuxFile::Close() {
  // The exchange lets a single caller through, so an explicit Close followed by the destructor
  // closes the handle once.
  if (m_closed.exchange(true)) {
    return;
  }
  m_bus->CloseHandle(m_handle);
}

int64_t LinuxFile::FramesDroppedNoRead(uint32_t resourceHandle) const {
  return m_bus->ResourceFramesDropped(resourceHandle);
}

}  // namespace lumoxa::linux_fw
