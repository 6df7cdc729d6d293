/*
 * Keeps a process-wide table of device paths per interface class and tells windows when it
 * changes. Arrive and Remove edit the table and copy the list of registered windows under one
 * lock, then release it and pass that copy to Announce. A change that is refused sends nothing.
 * Enumerate and IsPresent only read, and an unknown class counts as one without paths.
 */
#include "platform/device_interfaces.h"

#include <map>
#include <mutex>

#include "platform/byte_order.h"

namespace lumoxa {

namespace {

// Notice record: size, type, reserved, interface class, path.
constexpr size_t kNoticeSizeOffset = 0;
constexpr size_t kNoticeReservedOffset = 8;

struct Registration {
  WindowHandle window = 0;
  Guid interfaceClass;
};

struct Registry {
  std::mutex mutex;
  std::vector<std::pair<Guid, std::vector<std::string>>> classes;
  std::map<uint32_t, Registration> registrations;
  uint32_t nextRegistration = 1;

  // The caller holds the mutex. With create, an unknown class gets an empty list. The pointer is
  // good only under that lock, since adding another class may move the lists.
  std::vector<std::string>* PathsOf(const Guid& interfaceClass, bool create) {
    for (auto& entry : classes) {
      if (entry.first == interfaceClass) {
        return &entry.second;
      }
    }
    if (!create) {
      return nullptr;
    }
    classes.emplace_back(interfaceClass, std::vector<std::string>{});
    return &classes.back().second;
  }
};

// The object is never deleted, so calls made while static objects are destroyed at exit still find
// it.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

std::vector<uint8_t> BuildNotice(const Guid& interfaceClass, const std::string& path) {
  // The extra byte stays 0 and ends the path: a 10-character path gives 28 + 10 + 1 = 39 bytes,
  // and 39 goes into the size field.
  std::vector<uint8_t> record(kNoticeNameOffset + path.size() + 1, 0);
  uint8_t* p = record.data();
  StoreLe32(p, kNoticeSizeOffset, static_cast<uint32_t>(record.size()));
  StoreLe32(p, kNoticeTypeOffset, kNoticeTypeDeviceInterface);
  StoreLe32(p, kNoticeReservedOffset, 0);
  for (size_t i = 0; i < interfaceClass.bytes.size(); ++i) {
    p[kNoticeClassOffset + i] = interfaceClass.bytes[i];
  }
  for (size_t i = 0; i < path.size(); ++i) {
    p[kNoticeNameOffset + i] = static_cast<uint8_t>(path[i]);
  }
  return record;
}

// Sends the class notice to its registered windows, then the node-change
// notice to every window. Runs without the registry's lock: handlers
// enumerate and register.
void Announce(uint32_t event, const Guid& interfaceClass, const std::string& path,
              const std::vector<WindowHandle>& registered) {
  std::vector<uint8_t> record = BuildNotice(interfaceClass, path);
  for (WindowHandle window : registered) {
    // The windows share one record, which is freed when Announce returns; a handler that needs it
    // longer has to copy it.
    MessageWindows::Send(window, kMsgDeviceChange, event, reinterpret_cast<LParam>(record.data()));
  }
  for (WindowHandle window : MessageWindows::AllWindows()) {
    MessageWindows::Send(window, kMsgDeviceChange, kDeviceNodesChanged, 0);
  }
}

// The caller holds the registry's lock. A window registered twice for the class is listed twice
// and so is sent the notice twice.
std::vector<WindowHandle> RegisteredWindowsLocked(const Registry& reg, const Guid& interfaceClass) {
  std::vector<WindowHandle> windows;
  for (const auto& entry : reg.registrations) {
    if (entry.second.interfaceClass == interfaceClass) {
      windows.push_back(entry.second.window);
    }
  }
  return windows;
}

}  // namespace

bool DeviceInterfaces::Arrive(const Guid& interfaceClass, const std::string& path) {
  std::vector<WindowHandle> registered;
  {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    std::vector<std::string>* paths = reg.PathsOf(interfaceClass, true);
    for (const std::string& p : *paths) {
      if (p == path) {
        return false;
      }
    }
    paths->push_back(path);
    // Copied under the same lock that added the path: a window registering later misses this
    // notice but already finds the path through Enumerate.
    registered = RegisteredWindowsLocked(reg, interfaceClass);
  }
  Announce(kDeviceArrival, interfaceClass, path, registered);
  return true;
}

bool DeviceInterfaces::Remove(const Guid& interfaceClass, const std::string& path) {
  std::vector<WindowHandle> registered;
  {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    std::vector<std::string>* paths = reg.PathsOf(interfaceClass, false);
    // A class whose last path was removed keeps its empty list, so null means that no path of it
    // ever arrived.
    if (paths == nullptr) {
      return false;
    }
    bool found = false;
    for (auto it = paths->begin(); it != paths->end(); ++it) {
      if (*it == path) {
        paths->erase(it);
        found = true;
        break;
      }
    }
    if (!found) {
      return false;
    }
    registered = RegisteredWindowsLocked(reg, interfaceClass);
  }
  Announce(kDeviceRemoveComplete, interfaceClass, path, registered);
  return true;
}

std::vector<std::string> DeviceInterfaces::Enumerate(const Guid& interfaceClass) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  std::vector<std::string>* paths = reg.PathsOf(interfaceClass, false);
  return paths != nullptr ? *paths : std::vector<std::string>{};
}

bool DeviceInterfaces::IsPresent(const Guid& interfaceClass, const std::string& path) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  std::vector<std::string>* paths = reg.PathsOf(interfaceClass, false);
  if (paths == nullptr) {
    return false;
  }
  for (const std::string& p : *paths) {
    if (p == path) {
      return true;
    }
  }
  return false;
}

uint32_t DeviceInterfaces::RegisterNotification(WindowHandle window, const Guid& interfaceClass) {
  if (!MessageWindows::IsWindow(window)) {
    return 0;
  }
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  // The counter can wrap: after 4294967295 it becomes 0, which is skipped because callers read 0
  // as failure, as is an id still registered.
  while (reg.nextRegistration == 0 || reg.registrations.count(reg.nextRegistration) != 0) {
    ++reg.nextRegistration;
  }
  const uint32_t id = reg.nextRegistration++;
  reg.registrations[id] = Registration{window, interfaceClass};
  return id;
}

// False when the id is not registered. A notice whose window list was copied before this call may
// still go out afterwards.
bool DeviceInterfaces::UnregisterNotification(uint32_t registration) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  return reg.registrations.erase(registration) != 0;
}

}  // namespace lumoxa
