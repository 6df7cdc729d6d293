#pragma once
// One open handle on the Linux FireWire bus. It keeps the bus alive while
// open and hands every request, cancel and close to it.

#include <atomic>
#include <memory>

#include "platform/driver_backend.h"

namespace lumoxa::linux_fw {

class LinuxBus;

class LinuxFile : public DriverFile {
 public:
  LinuxFile(std::shared_ptr<LinuxBus> bus, uint64_t handle);
  ~LinuxFile() override;

  int32_t Submit(const std::shared_ptr<IoRequest>& request) override;
  void CancelAll() override;
  void Close() override;
  int64_t FramesDroppedNoRead(uint32_t resourceHandle) const override;

 private:
  std::shared_ptr<LinuxBus> m_bus;
  uint64_t m_handle;
  std::atomic<bool> m_closed{false};
};

}  // namespace lumoxa::linux_fw
