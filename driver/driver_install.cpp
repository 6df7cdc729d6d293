#include "driver/driver_install.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "driver/linux/linux_driver.h"
#include "driver/sim/default_bus.h"
#include "driver/sim/sim_options.h"
#include "platform/driver_backend.h"

namespace lumoxa {

namespace {

constexpr const char* kDriverVariable = "LUMOXA_DRIVER";
constexpr const char* kSimDriver = "sim";
constexpr const char* kLinuxDriver = "linux";

bool InstallSimulator(const std::string& optionText, std::string* error) {
  sim::SimOptions options;
  std::string why;
  std::shared_ptr<sim::SimBus> bus;
  if (!options.Parse(optionText, &why) || !(bus = sim::CreateSimBus(options, &why))) {
    if (error != nullptr) {
      *error = "simulator options: " + why;
    }
    return false;
  }
  sim::InstallAsProcessDriver(std::move(bus));
  return true;
}

// The kernel's FireWire devices. A bus without a usable camera and with
// nodes the user may not open installs nothing and says which nodes and
// what to do; a bus with
// no camera yet installs (one may be plugged in), and says why on asking.
bool InstallLinux(const std::string& /*optionText*/, std::string* error) {
  std::string why;
  auto bus = linux_fw::InstallLinuxDriver(&why);
  if (!bus) {
    if (error != nullptr) {
      *error = "FireWire devices: " + why;
    }
    return false;
  }
  // No usable camera, and nodes the user may not open: those are what the
  // user meant, and the message tells how to get at them.
  const std::string noCamera = linux_fw::NoCameraReason(bus->NodeReports());
  if (!noCamera.empty() && !bus->DeniedNodes().empty()) {
    if (error != nullptr) {
      *error = noCamera;
    }
    UninstallDriver();
    bus->Stop();
    return false;
  }
  return true;
}

struct Backend {
  const char* name;
  bool (*install)(const std::string& optionText, std::string* error);
};

// The backends by name; the first is the default.
constexpr Backend kBackends[] = {
    {kSimDriver, InstallSimulator},
    {kLinuxDriver, InstallLinux},
};

// The value of --NAME VALUE or --NAME=VALUE; nullptr when absent.
const char* OptionValue(int argc, const char* const* argv, const char* name) {
  const size_t length = std::strlen(name);
  for (int i = 1; i < argc; ++i) {
    if (argv[i] == nullptr) {
      continue;
    }
    if (std::strncmp(argv[i], name, length) == 0 && argv[i][length] == '=') {
      return argv[i] + length + 1;
    }
    if (std::strcmp(argv[i], name) == 0 && i + 1 < argc) {
      return argv[i + 1];
    }
  }
  return nullptr;
}

}  // namespace

bool InstallDriverFromOptions(int argc, const char* const* argv, std::string* error) {
  const char* driver = OptionValue(argc, argv, "--driver");
  if (driver == nullptr) {
    driver = std::getenv(kDriverVariable);
  }
  // Nothing chosen: the kernel's devices when /dev shows an IIDC camera
  // (one the user may not open too: its message tells the fix), otherwise
  // the simulator. A host controller alone or devices that are no camera
  // leave the simulator in place.
  if (driver == nullptr && sim::SimOptions::TextFrom(argc, argv).empty() &&
      linux_fw::HasFireWireCamera(*linux_fw::ProcessKernel())) {
    driver = kLinuxDriver;
  }
  return InstallDriver(driver != nullptr ? driver : "", sim::SimOptions::TextFrom(argc, argv),
                       error);
}

bool InstallDriver(const std::string& driverName, const std::string& optionText,
                   std::string* error) {
  for (const Backend& backend : kBackends) {
    if (driverName.empty() || driverName == backend.name) {
      return backend.install(optionText, error);
    }
  }
  if (error != nullptr) {
    *error = "unknown driver \"" + driverName + "\" (sim, linux)";
  }
  return false;
}

void UninstallDriver() { InstallDriverBackend(nullptr); }

std::string InstalledDriverNoCameraReason() {
  auto bus = std::dynamic_pointer_cast<linux_fw::LinuxBus>(InstalledDriverBackend());
  return bus ? linux_fw::NoCameraReason(bus->NodeReports()) : std::string();
}

std::vector<std::string> InstalledDriverNodeReport() {
  auto bus = std::dynamic_pointer_cast<linux_fw::LinuxBus>(InstalledDriverBackend());
  return bus ? linux_fw::NodeReportLines(bus->NodeReports()) : std::vector<std::string>();
}

}  // namespace lumoxa
