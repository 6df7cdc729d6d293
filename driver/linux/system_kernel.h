/*
 * Hands descriptors and mappings straight to the caller: the class adds no fields to keep track of
 * them, so each one stays open or mapped until the caller passes it back to Close or Unmap.
 */
#pragma once
// The kernel interface over the real system calls.

#include "driver/linux/kernel_interface.h"

namespace lumoxa::linux_fw {

class SystemKernel : public KernelInterface {
 public:
  int Open(const std::string& path) override;
  void Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  ssize_t Read(int fd, void* buffer, size_t bytes) override;
  int Poll(pollfd* fds, size_t count, int timeoutMs) override;
  void* Map(int fd, size_t bytes) override;
  void Unmap(void* address, size_t bytes) override;
  std::vector<std::string> ListDeviceNodes() override;
  int WatchDeviceNodes() override;
  int CreateWakeup() override;
  void Wake(int fd) override;
  std::string DeviceAttribute(const std::string& path, const std::string& name) override;
};

}  // namespace lumoxa::linux_fw
