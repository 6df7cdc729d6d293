#pragma once
// The registry of device interfaces that stands in for the system's device
// installer: interface classes with their present device paths, enumerated in
// order of arrival, and device notices to the windows that registered for a
// class.
//
// Notices are sent to windows as kMsgDeviceChange:
//   wparam 0x8000 (arrival) or 0x8004 (removal), lparam = address of a notice
//   record: 0 size (LE32), 4 type 5 = device interface (LE32), 8 reserved,
//   12..27 the interface class (Guid bytes), 28.. the path, zero-terminated.
//   They go to every window registered for that class.
//   wparam 7 (device nodes changed), lparam 0, to every window that exists.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/guid.h"
#include "platform/message_window.h"

namespace lumoxa {

constexpr uint32_t kDeviceArrival = 0x8000;
constexpr uint32_t kDeviceRemoveComplete = 0x8004;
constexpr uint32_t kDeviceNodesChanged = 0x0007;
constexpr uint32_t kNoticeTypeDeviceInterface = 5;
constexpr size_t kNoticeTypeOffset = 4;
constexpr size_t kNoticeClassOffset = 12;
constexpr size_t kNoticeNameOffset = 28;

class DeviceInterfaces {
 public:
  // A device interface appears: the path joins its class, the arrival notice
  // and then the node-change notice are sent. False if the path exists.
  static bool Arrive(const Guid& interfaceClass, const std::string& path);
  // The interface goes away: removal notice, then node-change notice.
  static bool Remove(const Guid& interfaceClass, const std::string& path);
  // Present paths of the class, in order of arrival.
  static std::vector<std::string> Enumerate(const Guid& interfaceClass);
  static bool IsPresent(const Guid& interfaceClass, const std::string& path);

  // Notices of the class go to the window until Unregister; returns a
  // registration handle (nonzero) or 0.
  static uint32_t RegisterNotification(WindowHandle window, const Guid& interfaceClass);
  static bool UnregisterNotification(uint32_t registration);
};

}  // namespace lumoxa
