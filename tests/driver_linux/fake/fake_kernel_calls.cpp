// FakeKernel: the calls of the kernel interface on descriptors: open,
// close, ioctl, read, poll, mmap, the look at /dev and sysfs.

#include <linux/firewire-cdev.h>
#include <linux/firewire-constants.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/byte_order.h"
#include "tests/driver_linux/fake/fake_kernel.h"
#include "tests/driver_linux/fake/fake_kernel_parts.h"
#include "tests/driver_linux/fake/fake_rom.h"

namespace lumoxa::linux_fw {

using namespace fake_parts;

// --- the kernel interface --------------------------------------------------

int FakeKernel::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Device* device = DeviceLocked(path);
  // A missing device is reported before a denied one. A device in its grace period is still listed
  // and can be opened.
  if (!device) return -ENOENT;
  // The host's own node is root's alone, as udev leaves it.
  if (device->denied || (!device->node && !m_hostAllowed)) return -EACCES;
  auto d = std::make_unique<Descriptor>();
  d->device = device->id;
  // Numbers only count up, so a closed descriptor gives -EBADF later and can't reach a newer one.
  const int fd = m_nextFd++;
  m_fds[fd] = std::move(d);
  return fd;
}

void FakeKernel::Close(int fd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fds.erase(fd);
  // Wakes a Read asleep on this descriptor, which then finds it gone and returns -EBADF; a Poll
  // reports POLLNVAL.
  m_changed.notify_all();
}

int FakeKernel::Ioctl(int fd, unsigned long request, void* argument) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_fds.find(fd);
  if (it == m_fds.end()) return -EBADF;
  Descriptor& d = *it->second;
  // Watch and wakeup descriptors belong to no device, so they must be turned away before the
  // device check.
  if (d.kind != Descriptor::kNode) return -ENOTTY;
  Device* device = DeviceByIdLocked(d.device);
  // A device shut down answers nothing; one in its grace period still does.
  if (d.hungUp || !device) return -ENODEV;
  switch (request) {
    case FW_CDEV_IOC_GET_INFO:
      return GetInfoLocked(d, *device, argument);
    case FW_CDEV_IOC_SEND_REQUEST:
      return SendRequestLocked(d, *device, argument);
    case FW_CDEV_IOC_ALLOCATE_ISO_RESOURCE_ONCE:
      return IsoResourceLocked(d, *device, true, argument);
    case FW_CDEV_IOC_DEALLOCATE_ISO_RESOURCE_ONCE:
      return IsoResourceLocked(d, *device, false, argument);
    case FW_CDEV_IOC_CREATE_ISO_CONTEXT:
      return CreateContextLocked(d, argument);
    case FW_CDEV_IOC_QUEUE_ISO:
      return QueueIsoLocked(d, argument);
    case FW_CDEV_IOC_START_ISO:
      return StartIsoLocked(d, argument);
    case FW_CDEV_IOC_STOP_ISO: {
      fw_cdev_stop_iso stop;
      std::memcpy(&stop, argument, sizeof stop);
      // A descriptor has at most one context, so 0 is the only valid handle.
      if (!d.hasContext || stop.handle != 0) return -EINVAL;
      // The context and its mapped buffer remain, but the queued packets are forgotten and must be
      // queued again before a restart.
      d.started = false;
      d.queue.clear();
      d.headers.clear();
      return 0;
    }
    case FW_CDEV_IOC_FLUSH_ISO: {
      fw_cdev_flush_iso flush;
      std::memcpy(&flush, argument, sizeof flush);
      if (!d.hasContext || flush.handle != 0) return -EINVAL;
      // Counted after the checks, so refused calls are left out.
      ++m_flushes;
      FlushLocked(d);
      return 0;
    }
    default:
      return -ENOTTY;
  }
}

int FakeKernel::GetInfoLocked(Descriptor& d, Device& device, void* argument) {
  fw_cdev_get_info info;
  std::memcpy(&info, argument, sizeof info);
  const size_t romBytes = device.rom.size() * 4;
  if (info.rom != 0)
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(info.rom)), device.rom.data(),
                std::min<size_t>(info.rom_length, romBytes));
  // The caller's room has to be used for the copy before it is overwritten with the full size.
  // With room for 64 bytes and a ROM of 100, 64 are copied and 100 is reported, which tells the
  // caller to ask again with more room.
  info.rom_length = static_cast<uint32_t>(romBytes);
  if (info.bus_reset != 0) {
    // The device's own record: a device in its grace period keeps the
    // generation and node ID it was last seen with.
    fw_cdev_event_bus_reset reset{};
    reset.closure = info.bus_reset_closure;
    reset.type = FW_CDEV_EVENT_BUS_RESET;
    reset.node_id = device.nodeId;
    reset.local_node_id = kLocalBusBits | HostNodeLocked();
    reset.bm_node_id = reset.irm_node_id = reset.root_node_id = reset.local_node_id;
    reset.generation = device.generation;
    std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(info.bus_reset)), &reset,
                sizeof reset);
  }
  info.card = 0;
  info.version = 5;
  // From now on bus resets are queued for this descriptor, with the closure of the latest call,
  // even if no record was asked for here.
  d.gotInfo = true;
  d.resetClosure = info.bus_reset_closure;
  std::memcpy(argument, &info, sizeof info);
  return 0;
}

ssize_t FakeKernel::Read(int fd, void* buffer, size_t bytes) {
  std::unique_lock<std::mutex> lock(m_mutex);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  // Fixed once for the whole call, so wakes meant for other descriptors don't extend the bound.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_readBoundMs);
  bool slept = false;
  for (;;) {
    // Looked up again on every pass, because waiting releases the mutex and Close may have
    // destroyed the descriptor meanwhile. No reference into it may be kept across the wait.
    auto it = m_fds.find(fd);
    if (it == m_fds.end()) return -EBADF;
    Descriptor& d = *it->second;
    switch (d.kind) {
      case Descriptor::kWakeup: {
        // A wakeup read never sleeps. The flag holds one bit, so several Wake calls before a read
        // count as one.
        if (!d.woken) return -EAGAIN;
        d.woken = false;
        const uint64_t one = 1;
        std::memcpy(out, &one, std::min(bytes, sizeof one));
        return static_cast<ssize_t>(std::min(bytes, sizeof one));
      }
      case Descriptor::kWatch: {
        size_t used = 0;
        // Only whole records are copied: with 32-byte records, a buffer of 100 bytes takes three
        // and returns 96. If not even the first fits, it stays queued and the result is -EAGAIN.
        while (!d.events.empty() && used + d.events.front().size() <= bytes) {
          std::memcpy(out + used, d.events.front().data(), d.events.front().size());
          used += d.events.front().size();
          d.events.pop_front();
        }
        return used == 0 ? -EAGAIN : static_cast<ssize_t>(used);
      }
      case Descriptor::kNode:
        break;
    }
    if (!d.events.empty()) {
      // One event per read; what does not fit the buffer is lost.
      std::vector<uint8_t> event = std::move(d.events.front());
      d.events.pop_front();
      const size_t n = std::min(bytes, event.size());
      std::memcpy(out, event.data(), n);
      return static_cast<ssize_t>(n);
    }
    // Checked after the queue, so events that arrived before the shutdown are handed out first.
    if (d.hungUp) return -ENODEV;
    // The kernel's read sleeps here, O_NONBLOCK or not, until an event comes
    // or the device is shut down.
    if (!slept) {
      // One call may wait several times but is counted once.
      slept = true;
      ++m_readsSlept;
    }
    if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // An event or hang-up can arrive just as the wait times out; it is then served on the next
      // pass and not counted as a fault.
      auto again = m_fds.find(fd);
      if (again != m_fds.end() && (!again->second->events.empty() || again->second->hungUp))
        continue;
      ++m_readsPastBound;
      std::fprintf(stderr, "fake kernel: read() of descriptor %d slept past %u ms\n", fd,
                   m_readBoundMs);
      // Returning instead of sleeping on lets a test finish and look at the count.
      return -EAGAIN;
    }
  }
}

int FakeKernel::Poll(pollfd* fds, size_t count, int timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int ready = 0;
    for (size_t i = 0; i < count; ++i) {
      fds[i].revents = 0;
      auto it = m_fds.find(fds[i].fd);
      if (it == m_fds.end()) {
        // An unknown descriptor counts as ready, so the call returns at once and doesn't wait on
        // it.
        fds[i].revents = POLLNVAL;
      } else {
        const Descriptor& d = *it->second;
        if (!d.events.empty() || d.woken) fds[i].revents |= POLLIN;
        if (d.hungUp) fds[i].revents |= POLLHUP | POLLERR;
      }
      // Counts descriptors, not flags: one with both an event and a hang-up adds 1.
      ready += fds[i].revents != 0 ? 1 : 0;
    }
    // A timeout of 0 takes a single look and never waits.
    if (ready > 0 || timeoutMs == 0) return ready;
    if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) return 0;
  }
}

void* FakeKernel::Map(int fd, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_fds.find(fd);
  // One buffer per descriptor.
  if (it == m_fds.end() || !it->second->hasContext || it->second->map || bytes == 0) return nullptr;
  auto storage = std::make_unique<uint8_t[]>(bytes);
  uint8_t* address = storage.get();
  // Moving the owner leaves the bytes where they are, so the address taken above stays valid as
  // key and result.
  m_maps[address] = {std::move(storage), bytes};
  it->second->map = address;
  return address;
}

// The size noted by Map decides, not the one passed in, so the whole buffer is released. An
// address other than the start of a buffer is ignored.
void FakeKernel::Unmap(void* address, size_t bytes) {
  (void)bytes;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_maps.find(static_cast<uint8_t*>(address));
  if (it == m_maps.end()) return;
  // A context still queued into the buffer lets go of it.
  for (auto& [fd, d] : m_fds) {
    // Must happen before the buffer is freed, or a queued packet would still point into released
    // memory. The range excludes its end, where another buffer might start.
    d->queue.erase(std::remove_if(d->queue.begin(), d->queue.end(),
                                  [&](const Queued& q) {
                                    return q.data >= it->first &&
                                           q.data < it->first + it->second.second;
                                  }),
                   d->queue.end());
    if (d->map == it->first) d->map = nullptr;
  }
  // Comes last, since the loop above still uses the entry for the address and size.
  m_maps.erase(it);
}

std::vector<std::string> FakeKernel::ListDeviceNodes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::pair<int, std::string>> found;
  // The minor leads each pair so that the sort is numeric: fw2 comes before fw10, which sorting by
  // path would reverse. The host, denied devices and those in their grace period are all listed.
  for (auto& d : m_devices) found.emplace_back(d->minor, d->path);
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& f : found) paths.push_back(f.second);
  return paths;
}

// A watch receives only changes made after it was created, so a caller should start it before
// listing the nodes, or a node arriving in between is missed.
int FakeKernel::WatchDeviceNodes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto d = std::make_unique<Descriptor>();
  d->kind = Descriptor::kWatch;
  const int fd = m_nextFd++;
  m_fds[fd] = std::move(d);
  return fd;
}

int FakeKernel::CreateWakeup() {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto d = std::make_unique<Descriptor>();
  d->kind = Descriptor::kWakeup;
  const int fd = m_nextFd++;
  m_fds[fd] = std::move(d);
  return fd;
}

void FakeKernel::Wake(int fd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_fds.find(fd);
  if (it == m_fds.end()) return;
  // The flag stays set until Read clears it, so a wake that comes before the Poll is not lost.
  it->second->woken = true;
  m_changed.notify_all();
}

std::string FakeKernel::DeviceAttribute(const std::string& path, const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Neither denial nor an open descriptor matters here, and a device in its grace period still
  // answers.
  const Device* device = DeviceLocked(path);
  if (!device) return "";
  if (name == "is_local") return device->node ? "0" : "1";
  if (name == "guid") return Hex(device->guid, 16);
  // The host answers only the two attributes above. An empty string stands for an unknown device
  // or attribute as well.
  if (!device->node) return "";
  if (name == "units") return FakeRom::Units(device->rom);
  if (name == "vendor_name") return device->identity.vendorName;
  if (name == "model_name") return device->identity.modelName;
  if (name == "vendor") return Hex(device->identity.vendorId, 6);
  if (name == "model") return Hex(device->identity.modelId, 6);
  return "";
}

}  // namespace lumoxa::linux_fw
