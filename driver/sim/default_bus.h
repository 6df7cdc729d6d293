#pragma once
// Building the simulated bus from options: the Lumoxa cameras (SimCamera) and
// plain nodes they ask for, the host's capabilities and the request log.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/sim/sim_bus.h"
#include "driver/sim/sim_options.h"

namespace lumoxa::sim {

// Makes camera number `index` with the camera options that apply to it (in
// the order given); nullptr with *error when an option is not the camera's.
using CameraFactory = std::function<std::shared_ptr<SimNode>(
    int index, const std::vector<CameraOption>& options, std::string* error)>;

// Replaces the camera factory (an empty function restores SimCamera).
void SetCameraFactory(CameraFactory factory);

// The bus with the cameras and nodes of `options` plugged; nullptr with
// *error when a camera option is rejected or the log file cannot be opened.
std::shared_ptr<SimBus> CreateSimBus(const SimOptions& options, std::string* error);

// A bus with `cameras` default cameras.
std::shared_ptr<SimBus> CreateDefaultBus(int cameras = 1);

// Parses the options of the command line or the environment, builds the bus
// and installs it as the process's driver backend. nullptr with *error when
// the options are bad (nothing is installed then).
std::shared_ptr<SimBus> InstallSimBus(int argc, const char* const* argv, std::string* error);

// Installs the bus as the process's driver backend, and scopes the process's
// named shared memory to it (the simulated bus is private to the process).
void InstallAsProcessDriver(std::shared_ptr<SimBus> bus);

}  // namespace lumoxa::sim
