#pragma once
// Installing the Linux FireWire backend as the process's driver.

#include <memory>
#include <string>
#include <vector>

#include "driver/linux/kernel_interface.h"
#include "driver/linux/linux_bus.h"

namespace lumoxa::linux_fw {

// The kernel the backend is installed over: the system's, unless a test put
// another one in its place (nullptr gives the system's back).
void SetProcessKernel(std::shared_ptr<KernelInterface> kernel);
std::shared_ptr<KernelInterface> ProcessKernel();

// Builds the bus over the process's kernel, starts it (the devices present
// are in the device-interface registry when it returns) and installs it as
// the process's driver backend. nullptr with *error when /dev cannot be
// watched. Nodes the user may not open are left out; DeniedMessage tells
// which, for the caller to show.
std::shared_ptr<LinuxBus> InstallLinuxDriver(std::string* error, const LinuxBusConfig& config = {});

// Whether /dev shows FireWire nodes other than a host controller's own: a
// device the user could mean to use.
bool HasFireWireDevices(KernelInterface& kernel);

// "" for none; otherwise which nodes could not be opened and what the user
// needs to do about it.
std::string DeniedMessage(const std::vector<std::string>& denied);

}  // namespace lumoxa::linux_fw
