/*
 * Puts a LinuxBus over the process's kernel interface in place as the driver backend, and turns
 * what the device nodes show into answers and texts for the user. Installation takes its kernel
 * from ProcessKernel, so a replacement has to be set before InstallLinuxDriver runs.
 * HasFireWireCamera asks the kernel interface it is given and needs no bus, while the text
 * functions work purely on the reports or paths passed in. The one piece of state kept here is the
 * kernel pointer, guarded by its mutex.
 */
#include "driver/linux/linux_driver.h"

#include <linux/firewire-cdev.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>

#include "driver/linux/config_rom.h"
#include "driver/linux/system_kernel.h"
#include "platform/driver_backend.h"
#include "platform/shared_memory.h"

namespace lumoxa::linux_fw {

namespace {

constexpr size_t kRomQuadlets = 256;  // a configuration ROM is at most 1 KiB

std::mutex g_kernelMutex;
std::shared_ptr<KernelInterface> g_kernel;

}  // namespace

void SetProcessKernel(std::shared_ptr<KernelInterface> kernel) {
  std::lock_guard<std::mutex> lock(g_kernelMutex);
  g_kernel = std::move(kernel);
}

std::shared_ptr<KernelInterface> ProcessKernel() {
  std::lock_guard<std::mutex> lock(g_kernelMutex);
  // With nothing set, each call builds a new SystemKernel and does not store it, so two callers
  // get separate objects.
  if (!g_kernel) {
    return std::make_shared<SystemKernel>();
  }
  return g_kernel;
}

std::shared_ptr<LinuxBus> InstallLinuxDriver(std::string* error, const LinuxBusConfig& config) {
  auto bus = LinuxBus::Create(ProcessKernel(), config);
  // A failed start returns before the scope and the backend are touched, so whatever backend the
  // process had stays in place.
  if (!bus->Start(error)) {
    return nullptr;
  }
  // The device-interface registry and the notice windows live in this
  // process, so the NodeTable that lists them is the process's own too.
  SharedMemory::SetScope("fw" + std::to_string(getpid()));
  InstallDriverBackend(bus);
  return bus;
}

bool HasFireWireCamera(KernelInterface& kernel) {
  for (const std::string& path : kernel.ListDeviceNodes()) {
    // The exact match with "1" relies on DeviceAttribute stripping the newline that sysfs puts
    // after a value.
    if (kernel.DeviceAttribute(path, "is_local") == "1") {
      continue;
    }
    const int fd = kernel.Open(path);
    if (fd < 0) {
      // Any failed open lands here, not just a denied one. The ROM cannot be read then, so the
      // units text decides alone.
      if (ConfigRom::UnitsHaveCamera(kernel.DeviceAttribute(path, "units"))) {
        return true;
      }
      continue;
    }
    std::vector<uint32_t> rom(kRomQuadlets, 0);
    fw_cdev_event_bus_reset reset{};
    fw_cdev_get_info info{};
    info.version = kCdevAbiVersion;
    // The kernel counts rom_length in bytes: 256 quadlets make 1024.
    info.rom_length = static_cast<uint32_t>(rom.size() * 4);
    info.rom = reinterpret_cast<uintptr_t>(rom.data());
    info.bus_reset = reinterpret_cast<uintptr_t>(&reset);
    const int rc = kernel.Ioctl(fd, FW_CDEV_IOC_GET_INFO, &info);
    // The ROM and the reset record are in local memory by now, so the descriptor can go before the
    // result is checked and no exit below leaks it.
    kernel.Close(fd);
    // Catches the host controller's own node a second time, for when is_local could not be read.
    if (rc < 0 || reset.node_id == reset.local_node_id) {
      continue;
    }
    // The call writes back the ROM's real length, which may exceed the buffer, hence the cap. A
    // ROM of 80 bytes gives 20 quadlets, so the zero padding behind it is not parsed.
    const size_t quadlets = std::min<size_t>(info.rom_length / 4, rom.size());
    if (ConfigRom::Parse(rom.data(), quadlets).IsCamera()) {
      return true;
    }
  }
  return false;
}

std::string DeniedMessage(const std::vector<std::string>& denied) {
  if (denied.empty()) {
    return "";
  }
  std::string nodes;
  for (const auto& path : denied) {
    nodes += (nodes.empty() ? "" : ", ") + path;
  }
  return "Cannot open " + nodes +
         ": permission denied. The user needs read and write access to the camera's FireWire "
         "device node: install the udev rule 60-lumoxa-firewire.rules (see README), which gives "
         "IIDC cameras' nodes to the group video and to the user at the seat, and join the group "
         "video (then log in again); 'udevadm info -a -n " +
         denied.front() + "' shows what udev sees of the device.";
}

std::string NoCameraReason(const std::vector<NodeReport>& reports) {
  std::vector<std::string> denied;
  std::string others;
  bool device = false;
  for (const NodeReport& r : reports) {
    switch (r.use) {
      case NodeReport::Use::kCamera:
        return "";
      // This continues the loop, not the switch, and so skips device = true: a list of host nodes
      // alone still counts as no device.
      case NodeReport::Use::kHost:
        continue;
      case NodeReport::Use::kDenied:
        denied.push_back(r.path);
        break;
      case NodeReport::Use::kNotCamera:
        others += (others.empty() ? "" : ", ") + r.path + " (" + r.vendor + " " + r.model +
                  ", units " + (r.units.empty() ? "none" : r.units) + ")";
        break;
    }
    device = true;
  }
  if (!device) {
    return reports.empty() ? "no FireWire device: /dev has no FireWire node (no FireWire "
                             "controller, or its kernel driver firewire-ohci is not loaded)"
                           : "no FireWire device: /dev shows only the host controller's own node";
  }
  // Denied nodes take precedence: with one denied node and one non-camera, the text names just the
  // denied one.
  if (!denied.empty()) {
    return DeniedMessage(denied);
  }
  return "no IIDC camera among the FireWire devices: " + others;
}

std::vector<std::string> NodeReportLines(const std::vector<NodeReport>& reports) {
  std::vector<std::string> lines;
  for (const NodeReport& r : reports) {
    std::string line = r.path + ": ";
    if (r.use == NodeReport::Use::kHost) {
      lines.push_back(line + "the host controller's own node, not a camera");
      continue;
    }
    line += (r.vendor.empty() ? "unknown vendor" : r.vendor) + " " +
            (r.model.empty() ? "unknown model" : r.model) + ", units " +
            (r.units.empty() ? "none" : r.units) + ": ";
    switch (r.use) {
      case NodeReport::Use::kCamera:
        line += "an IIDC camera, usable";
        break;
      case NodeReport::Use::kDenied:
        // A denied node's kind comes from the report's camera flag, since its use value says
        // nothing about what it is.
        line += std::string(r.camera ? "an IIDC camera" : "not an IIDC camera") +
                ", not usable: permission denied (see the udev rule in README)";
        break;
      default:
        line += "not an IIDC camera";
        break;
    }
    lines.push_back(line);
  }
  return lines;
}

}  // namespace lumoxa::linux_fw
