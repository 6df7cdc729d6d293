/*
 * Carries out the kernel interface with direct Linux calls on device nodes, inotify, eventfd and
 * sysfs. Calls that return a descriptor, count or status report failure as a negative errno, while
 * a failed mapping gives null and a failed attribute lookup an empty string. Ioctl and Read start
 * again after a signal, whereas Poll returns early. Descriptors come out non-blocking and
 * close-on-exec, and the caller has to close them.
 */
#include "driver/linux/system_kernel.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fstream>

namespace lumoxa::linux_fw {

namespace {

constexpr const char* kDeviceDirectory = "/dev";
// Where the FireWire core shows each device's attributes, by the node's name.
constexpr const char* kSysfsDevices = "/sys/bus/firewire/devices/";
constexpr size_t kMaxAttributeBytes = 4096;

// Has to run before another call can change errno. An errno of 0 becomes -EIO, because a plain 0
// would read as success.
int NegativeErrno() { return errno != 0 ? -errno : -EIO; }

}  // namespace

int SystemKernel::Open(const std::string& path) {
  // With O_NONBLOCK, a Read with no event queued returns -EAGAIN instead of blocking the thread.
  const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  return fd >= 0 ? fd : NegativeErrno();
}

void SystemKernel::Close(int fd) { ::close(fd); }

int SystemKernel::Ioctl(int fd, unsigned long request, void* argument) {
  int result;
  do {
    result = ::ioctl(fd, request, argument);
  } while (result < 0 && errno == EINTR);
  return result >= 0 ? result : NegativeErrno();
}

ssize_t SystemKernel::Read(int fd, void* buffer, size_t bytes) {
  ssize_t result;
  do {
    result = ::read(fd, buffer, bytes);
  } while (result < 0 && errno == EINTR);
  return result >= 0 ? result : NegativeErrno();
}

int SystemKernel::Poll(pollfd* fds, size_t count, int timeoutMs) {
  const int result = ::poll(fds, count, timeoutMs);
  // Repeating with the full timeout would stretch the wait, so a signal looks like a timeout with
  // nothing ready.
  if (result < 0 && errno == EINTR) {
    return 0;
  }
  return result >= 0 ? result : NegativeErrno();
}

void* SystemKernel::Map(int fd, size_t bytes) {
  void* address = ::mmap(nullptr, bytes, PROT_READ, MAP_SHARED, fd, 0);
  // mmap reports failure as MAP_FAILED, which is not null, so it is translated for callers that
  // test the pointer.
  return address == MAP_FAILED ? nullptr : address;
}

void SystemKernel::Unmap(void* address, size_t bytes) { ::munmap(address, bytes); }

std::vector<std::string> SystemKernel::ListDeviceNodes() {
  std::vector<std::pair<long, std::string>> found;
  if (DIR* dir = ::opendir(kDeviceDirectory)) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (IsDeviceNodeName(name)) {
        // The number behind the two-letter prefix is the sort key, so fw2 comes before fw10;
        // sorting by text would reverse them.
        found.emplace_back(std::strtol(name.c_str() + 2, nullptr, 10),
                           std::string(kDeviceDirectory) + "/" + name);
      }
    }
    ::closedir(dir);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& f : found) {
    paths.push_back(std::move(f.second));
  }
  return paths;
}

int SystemKernel::WatchDeviceNodes() {
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) {
    return NegativeErrno();
  }
  // A node appears with root's permissions and gets its group from udev a
  // moment later: the attribute change is when it becomes usable.
  if (::inotify_add_watch(fd, kDeviceDirectory, IN_CREATE | IN_DELETE | IN_ATTRIB) < 0) {
    // Saved before close, which may overwrite errno.
    const int error = NegativeErrno();
    ::close(fd);
    return error;
  }
  return fd;
}

int SystemKernel::CreateWakeup() {
  const int fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  return fd >= 0 ? fd : NegativeErrno();
}

void SystemKernel::Wake(int fd) {
  const uint64_t one = 1;
  // The write adds to the eventfd's counter. It would block only with the counter at its limit,
  // when the descriptor is readable anyway, so the result is ignored.
  [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
}

std::string SystemKernel::DeviceAttribute(const std::string& path, const std::string& name) {
  const size_t slash = path.rfind('/');
  const std::string node = slash == std::string::npos ? path : path.substr(slash + 1);
  // Only a FireWire node's own attribute: neither part may climb elsewhere.
  if (!IsDeviceNodeName(node) || name.empty() || name.find('/') != std::string::npos ||
      name.find("..") != std::string::npos) {
    return "";
  }
  std::ifstream in(std::string(kSysfsDevices) + node + "/" + name);
  if (!in) {
    return "";
  }
  std::string text;
  char buffer[kMaxAttributeBytes];
  in.read(buffer, sizeof buffer);
  // A file shorter than the buffer sets the stream's fail bit, so gcount and not the stream state
  // tells how much arrived. Longer values are cut at 4096 bytes.
  text.assign(buffer, static_cast<size_t>(in.gcount()));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\0')) {
    text.pop_back();
  }
  return text;
}

}  // namespace lumoxa::linux_fw
