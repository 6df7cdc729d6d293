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

// Whether /dev shows an IIDC camera: one the user may open, or one the user
// may not open (its units, as sysfs shows every user, name a camera unit),
// for which the backend's message tells the fix. The host controller's own
// node and devices that are no camera do not count.
bool HasFireWireCamera(KernelInterface& kernel);

// "" for none; otherwise which nodes could not be opened and what the user
// needs to do about it.
std::string DeniedMessage(const std::vector<std::string>& denied);

// Why the nodes offer no camera, a sentence: no FireWire device at all, nodes
// the user may not open (which, and the fix), or devices that are no IIDC
// camera (which); "" when one is a usable camera.
std::string NoCameraReason(const std::vector<NodeReport>& reports);

// One line per node: its path, vendor and model, units, and why it is or is
// not usable.
std::vector<std::string> NodeReportLines(const std::vector<NodeReport>& reports);

}  // namespace lumoxa::linux_fw
