/*
 * Builds a simulated bus from parsed options and, when asked, makes it the driver backend of the
 * process. CreateSimBus makes the cameras and plain nodes and checks the options first, and only
 * then creates the bus, opens its log and plugs the nodes, so a bad option is reported before a
 * device has appeared. Cameras come from a replaceable factory in a mutex-guarded global, with
 * MakeSimCamera as the fallback. InstallSimBus puts option parsing in front of this and the
 * installation behind it.
 */
#include "driver/sim/default_bus.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <string_view>

#include "driver/sim/bus_requests.h"
#include "driver/sim/plain_node.h"
#include "driver/sim/sim_camera.h"
#include "platform/driver_backend.h"
#include "platform/shared_memory.h"

namespace lumoxa::sim {

namespace {

constexpr const char* kStallKey = "stall";

// NAME[+NAME...], each a request name with or without "BUSREQ_".
bool ParseStall(const std::string& value, std::vector<uint32_t>* codes) {
  size_t start = 0;
  // The test is <= so that an empty value, or the empty piece after a trailing '+', is still
  // looked up as a name. For "A+B" the pieces end at 1 and 3; start then becomes 4, past the size
  // of 3, and the loop ends.
  while (start <= value.size()) {
    const size_t end = std::min(value.find('+', start), value.size());
    const uint32_t code = RequestCodeNamed(std::string_view(value).substr(start, end - start));
    if (code == 0) {
      return false;
    }
    codes->push_back(code);
    start = end + 1;
  }
  return true;
}

std::mutex g_factoryMutex;
CameraFactory g_factory;

std::shared_ptr<SimNode> MakeSimCamera(int index, const std::vector<CameraOption>& options,
                                       std::string* error) {
  CameraConfig config;
  for (const auto& option : options) {
    // The key is tried as written first, so an option whose own name begins with "no" is not taken
    // for a negation.
    if (ApplyCameraOption(config, option.key, option.value)) {
      continue;
    }
    // A bare word "noX" of cameraN=... turns the flag X off.
    if (option.negatable && option.key.size() > 2 && option.key.compare(0, 2, "no") == 0 &&
        ApplyCameraOption(config, std::string_view(option.key).substr(2), "0")) {
      continue;
    }
    if (error) {
      *error = "camera " + std::to_string(index) + ": bad option \"" + option.key + "=" +
               option.value + "\"";
    }
    return nullptr;
  }
  auto camera = std::make_shared<SimCamera>(config);
  uint32_t badOffset = 0;
  if (!camera->ApplyPresets(&badOffset)) {
    if (error) {
      char offset[16];
      std::snprintf(offset, sizeof offset, "0x%X", badOffset);
      *error = "camera " + std::to_string(index) + ": no writable register at offset " + offset +
               " for a preset value";
    }
    return nullptr;
  }
  return camera;
}

}  // namespace

void SetCameraFactory(CameraFactory factory) {
  std::lock_guard<std::mutex> lock(g_factoryMutex);
  g_factory = std::move(factory);
}

std::shared_ptr<SimBus> CreateSimBus(const SimOptions& options, std::string* error) {
  CameraFactory factory;
  {
    std::lock_guard<std::mutex> lock(g_factoryMutex);
    // Copied under the lock but called after it is released: a factory that itself calls
    // SetCameraFactory would otherwise deadlock on this mutex.
    factory = g_factory ? g_factory : CameraFactory(MakeSimCamera);
  }
  std::vector<std::shared_ptr<SimNode>> nodes;
  // stalls[i] keeps the codes of camera i until the camera is plugged and has a device index to
  // stall.
  std::vector<std::vector<uint32_t>> stalls(static_cast<size_t>(options.cameras));
  for (int i = 0; i < options.cameras; ++i) {
    std::vector<CameraOption> mine;
    for (const auto& o : options.cameraOptions) {
      // Camera -1 stands for all cameras, so such an option is handed to each of them.
      if (o.camera != -1 && o.camera != i) {
        continue;
      }
      // A stall belongs to the bus (requests on the camera's handles), not
      // to the camera model.
      if (o.key == kStallKey) {
        if (!ParseStall(o.value, &stalls[static_cast<size_t>(i)])) {
          if (error) {
            *error =
                "camera " + std::to_string(i) + ": bad option \"" + o.key + "=" + o.value + "\"";
          }
          return nullptr;
        }
        continue;
      }
      mine.push_back(o);
    }
    auto node = factory(i, mine, error);
    if (!node) {
      return nullptr;
    }
    nodes.push_back(std::move(node));
  }
  // Camera numbers run from 0, so with two cameras an option for camera 2 is refused here. The
  // loop above would have skipped it silently.
  for (const auto& o : options.cameraOptions) {
    if (o.camera >= options.cameras) {
      if (error) {
        *error = "camera " + std::to_string(o.camera) + " has options but is not on the bus";
      }
      return nullptr;
    }
  }
  for (uint32_t version : options.plainNodes) {
    nodes.push_back(std::make_shared<PlainNode>(version));
  }

  SimBusConfig config;
  config.hostCapabilities = options.hostCapabilities;
  config.renumberOnReset = options.renumber;
  config.logEntries = options.logMax;
  auto bus = SimBus::Create(config);
  // Opened before the first Plug, so a failure returns while no device path has been announced
  // yet.
  if (!options.logPath.empty() && !bus->Log().OpenFile(options.logPath)) {
    if (error) {
      *error = "cannot open the request log \"" + options.logPath + "\"";
    }
    return nullptr;
  }
  for (size_t i = 0; i < nodes.size(); ++i) {
    const int device = bus->Plug(std::move(nodes[i]));
    // Cameras were added before the plain nodes, so the first stalls.size() entries are the
    // cameras, in order. The stall has to follow Plug, which supplies the index.
    if (i < stalls.size()) {
      for (uint32_t code : stalls[i]) {
        bus->StallRequests(device, code);
      }
    }
  }
  return bus;
}

std::shared_ptr<SimBus> CreateDefaultBus(int cameras) {
  SimOptions options;
  options.cameras = cameras;
  return CreateSimBus(options, nullptr);
}

std::shared_ptr<SimBus> InstallSimBus(int argc, const char* const* argv, std::string* error) {
  SimOptions options;
  if (!options.Parse(SimOptions::TextFrom(argc, argv), error)) {
    return nullptr;
  }
  auto bus = CreateSimBus(options, error);
  if (bus) {
    InstallAsProcessDriver(bus);
  }
  return bus;
}

void InstallAsProcessDriver(std::shared_ptr<SimBus> bus) {
  // The simulated bus lives inside this process, so its device paths and the
  // notice windows mean nothing to another process: give the process a shared
  // NodeTable of its own rather than one shared with other programs.
  SharedMemory::SetScope("sim" + std::to_string(getpid()));
  InstallDriverBackend(std::move(bus));
}

}  // namespace lumoxa::sim
