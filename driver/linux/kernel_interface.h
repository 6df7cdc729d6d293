#pragma once
// The kernel calls the Linux backend makes, and nothing else: open, close,
// ioctl, read, poll and mmap on the FireWire character devices, a look at
// /dev for them and a watch on /dev for their arrival and removal, and a
// wake-up descriptor that ends a poll early. SystemKernel makes the real
// calls; tests put a fake kernel behind the same interface.
//
// Results follow the system calls, with the error as a negative errno in
// place of -1 and errno.

#include <poll.h>
#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

namespace lumoxa::linux_fw {

// The firewire-cdev ABI version the backend is written against (GET_INFO's
// version): since 5 the kernel flushes a full iso header buffer as an event
// instead of dropping headers.
constexpr unsigned kCdevAbiVersion = 5;

class KernelInterface {
 public:
  virtual ~KernelInterface() = default;

  // Opens a device node for reading and writing, non-blocking: a
  // descriptor, or -errno (-EACCES when the user may not use the node).
  virtual int Open(const std::string& path) = 0;
  virtual void Close(int fd) = 0;
  // The ioctl's result (>= 0), or -errno.
  virtual int Ioctl(int fd, unsigned long request, void* argument) = 0;
  // Bytes read, or -errno (-EAGAIN when nothing is there to read). A read
  // of a FireWire device returns one whole event.
  virtual ssize_t Read(int fd, void* buffer, size_t bytes) = 0;
  // Descriptors ready, 0 at the time-out, or -errno.
  virtual int Poll(pollfd* fds, size_t count, int timeoutMs) = 0;
  // A shared read-only mapping of the descriptor's isochronous packet
  // buffer, or nullptr. Read-only: the kernel maps a writable buffer for
  // transmission, a read-only one for reception.
  virtual void* Map(int fd, size_t bytes) = 0;
  virtual void Unmap(void* address, size_t bytes) = 0;

  // The FireWire device nodes present now ("/dev/fw0", ...), in number order.
  virtual std::vector<std::string> ListDeviceNodes() = 0;
  // A descriptor whose reads give inotify records for /dev (creation,
  // deletion, attribute change), or -errno.
  virtual int WatchDeviceNodes() = 0;
  // A descriptor that polls readable once Wake was called, until it is read.
  virtual int CreateWakeup() = 0;
  virtual void Wake(int fd) = 0;

  // An attribute of the device behind a node, as sysfs shows it to every
  // user even when the node itself may not be opened ("is_local", "units",
  // "vendor_name", "model_name", "guid"), without the line end; "" when the
  // device or the attribute is not there.
  virtual std::string DeviceAttribute(const std::string& path, const std::string& name) = 0;
};

// Whether a name in /dev is a FireWire device node ("fw" and digits).
bool IsDeviceNodeName(const std::string& name);

}  // namespace lumoxa::linux_fw
