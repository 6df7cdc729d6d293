#pragma once
// One open handle on the simulated bus. It keeps the bus alive while open and
// hands every request, cancel and close to it.

#include <atomic>
#include <memory>

#include "platform/driver_backend.h"

namespace lumoxa::sim {

class SimBus;

class SimFile : public DriverFile {
 public:
  SimFile(std::shared_ptr<SimBus> bus, uint64_t handle);
  ~SimFile() override;

  int32_t Submit(const std::shared_ptr<IoRequest>& request) override;
  void CancelAll() override;
  void Close() override;
  int64_t FramesDroppedNoRead(uint32_t resourceHandle) const override;

 private:
  std::shared_ptr<SimBus> m_bus;
  uint64_t m_handle;
  std::atomic<bool> m_closed{false};
};

}  // namespace lumoxa::sim
