#include "driver/linux/linux_driver.h"

#include <linux/firewire-cdev.h>
#include <unistd.h>

#include <mutex>

#include "driver/linux/system_kernel.h"
#include "platform/driver_backend.h"
#include "platform/shared_memory.h"

namespace lumoxa::linux_fw {

namespace {

std::mutex g_kernelMutex;
std::shared_ptr<KernelInterface> g_kernel;

}  // namespace

void SetProcessKernel(std::shared_ptr<KernelInterface> kernel) {
  std::lock_guard<std::mutex> lock(g_kernelMutex);
  g_kernel = std::move(kernel);
}

std::shared_ptr<KernelInterface> ProcessKernel() {
  std::lock_guard<std::mutex> lock(g_kernelMutex);
  if (!g_kernel) return std::make_shared<SystemKernel>();
  return g_kernel;
}

std::shared_ptr<LinuxBus> InstallLinuxDriver(std::string* error, const LinuxBusConfig& config) {
  auto bus = LinuxBus::Create(ProcessKernel(), config);
  if (!bus->Start(error)) return nullptr;
  // The device-interface registry and the notice windows live in this
  // process, so the NodeTable that lists them is the process's own too.
  SharedMemory::SetScope("fw" + std::to_string(getpid()));
  InstallDriverBackend(bus);
  return bus;
}

bool HasFireWireDevices(KernelInterface& kernel) {
  for (const std::string& path : kernel.ListDeviceNodes()) {
    const int fd = kernel.Open(path);
    // A node that cannot be opened may still be a camera the user means.
    if (fd < 0) return true;
    fw_cdev_event_bus_reset reset{};
    fw_cdev_get_info info{};
    info.version = kCdevAbiVersion;
    info.bus_reset = reinterpret_cast<uintptr_t>(&reset);
    const int rc = kernel.Ioctl(fd, FW_CDEV_IOC_GET_INFO, &info);
    kernel.Close(fd);
    if (rc < 0 || reset.node_id != reset.local_node_id) return true;
  }
  return false;
}

std::string DeniedMessage(const std::vector<std::string>& denied) {
  if (denied.empty()) return "";
  std::string nodes;
  for (const auto& path : denied) nodes += (nodes.empty() ? "" : ", ") + path;
  return "Cannot open " + nodes +
         ": permission denied. The user needs read and write access to the FireWire device "
         "nodes, for example through a udev rule (see README).";
}

}  // namespace lumoxa::linux_fw
