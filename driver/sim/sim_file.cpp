/*
 * Passes requests to the simulated bus under one handle until Close, which the destructor also
 * runs; after that Submit completes each request with kErrorInvalidHandle.
 */
#include "driver/sim/sim_file.h"

#include "driver/sim/sim_bus.h"
#include "platform/error_codes.h"

namespace lumoxa::sim {

SimFile::SimFile(std::shared_ptr<SimBus> bus, uint64_t handle)
    : m_bus(std::move(bus)), m_handle(handle) {}

SimFile::~SimFile() { Close(); }

int32_t SimFile::Submit(const std::shared_ptr<IoRequest>& request) {
  if (m_closed) {
    request->Complete(kErrorInvalidHandle, 0);
    return kErrorInvalidHandle;
  }
  return m_bus->Submit(m_handle, request);
}

void SimFile::CancelAll() {
  if (!m_closed) {
    m_bus->CancelHandle(m_handle);
  }
}

void SimFile::Close() {
  // The atomic exchange lets a single caller through, so a repeated Close does not close the bus
  // handle twice.
  if (m_closed.exchange(true)) {
    return;
  }
  m_bus->CloseHandle(m_handle);
}

int64_t SimFile::FramesDroppedNoRead(uint32_t resourceHandle) const {
  return m_bus->ResourceFramesDropped(resourceHandle);
}

}  // namespace lumoxa::sim
