#include "tests/driver_linux/fake/fake_kernel.h"

#include <linux/firewire-cdev.h>
#include <linux/firewire-constants.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>

#include "platform/byte_order.h"

namespace lumoxa::linux_fw {

namespace {

constexpr uint32_t kLocalBusBits = 0xFFC0;
constexpr size_t kMaxRomQuadlets = 256;
constexpr uint32_t kMaxContexts = 4;
constexpr size_t kHeaderFlushBytes = 4096;
constexpr uint32_t kIsoTag = 1;
constexpr uint32_t kStreamTcode = 0xA;
constexpr uint64_t kMaxFramesBehind = 4;

uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

template <typename T>
std::vector<uint8_t> EventBytes(const T& event, size_t extra = 0) {
  std::vector<uint8_t> bytes(sizeof(T) + extra, 0);
  std::memcpy(bytes.data(), &event, sizeof(T));
  return bytes;
}

std::vector<uint32_t> Quadlets(const std::vector<uint8_t>& bigEndian) {
  std::vector<uint32_t> q(bigEndian.size() / 4);
  for (size_t i = 0; i < q.size(); ++i) q[i] = LoadBe32(bigEndian.data(), i * 4);
  return q;
}

// A configuration ROM: bus information block, a root directory with the
// unit directory, the unit directory with the node's entries and, where its
// unit-dependent entry points, the unit-dependent directory.
std::vector<uint32_t> BuildRom(const sim::SimNode* node, uint32_t serial) {
  std::vector<uint32_t> rom = {0x04040000, 0x31333934, 0xE0648000, 0x4C4D5800, serial};
  if (!node) {
    rom.push_back(0);  // an empty root directory
    return rom;
  }
  const std::vector<uint32_t> unit = Quadlets(node->UnitDirectory());
  const std::vector<uint32_t> dependent = Quadlets(node->UnitDependentDirectory());
  if (unit.empty()) {
    rom.push_back(1u << 16);
    rom.push_back(0x0C0083C0);  // node capabilities
    return rom;
  }
  rom.push_back(2u << 16);
  rom.push_back(0x0C0083C0);
  rom.push_back(0xD1000001);  // the unit directory follows
  const size_t unitHeader = rom.size();
  rom.push_back(static_cast<uint32_t>(unit.size()) << 16);
  rom.insert(rom.end(), unit.begin(), unit.end());
  for (size_t i = 0; i < unit.size(); ++i) {
    if ((unit[i] >> 24) != 0xD4) continue;
    const size_t target = unitHeader + 1 + i + (unit[i] & 0xFFFFFF);
    if (target < rom.size() || target + 1 + dependent.size() > kMaxRomQuadlets) break;
    rom.resize(target, 0);
    rom.push_back(static_cast<uint32_t>(dependent.size()) << 16);
    rom.insert(rom.end(), dependent.begin(), dependent.end());
    break;
  }
  if (rom.size() > kMaxRomQuadlets) rom.resize(kMaxRomQuadlets);
  return rom;
}

}  // namespace

struct FakeKernel::Device {
  std::string path;
  int minor = 0;
  std::shared_ptr<sim::SimNode> node;  // nullptr: the host
  int number = 0;
  bool present = true;
  bool denied = false;
  std::vector<uint32_t> rom;
  sim::IsoTalk talk;
  bool talkSeen = false;
  uint64_t talkStartNs = 0;
  uint64_t nextPacket = 0;
  std::vector<uint8_t> frame;
  uint64_t frameRendered = UINT64_MAX;
  std::vector<uint8_t> scratch;
  uint64_t packetCount = 0;
};

struct FakeKernel::Queued {
  uint8_t* data = nullptr;
  uint32_t payload = 0;
  bool interrupt = false;
  bool sync = false;
};

struct FakeKernel::Descriptor {
  enum Kind { kNode, kWatch, kWakeup } kind = kNode;
  std::string path;
  bool gotInfo = false;
  uint64_t resetClosure = 0;
  std::deque<std::vector<uint8_t>> events;
  bool hungUp = false;
  bool woken = false;
  bool hasContext = false;
  uint32_t channel = 0;
  uint64_t closure = 0;
  bool started = false;
  uint32_t syncValue = 0;
  std::deque<Queued> queue;
  std::vector<uint8_t> headers;
};

FakeKernel::FakeKernel() {
  auto host = std::make_unique<Device>();
  host->path = "/dev/fw0";
  host->minor = 0;
  host->rom = BuildRom(nullptr, 0);
  m_devices.push_back(std::move(host));
  m_engine = std::thread([this] { RunEngine(); });
}

FakeKernel::~FakeKernel() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
  }
  m_changed.notify_all();
  m_engine.join();
}

// --- topology --------------------------------------------------------------

std::string FakeKernel::Plug(std::shared_ptr<sim::SimNode> node) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto device = std::make_unique<Device>();
  device->minor = m_nextMinor++;
  device->path = "/dev/fw" + std::to_string(device->minor);
  device->rom = BuildRom(node.get(), static_cast<uint32_t>(device->minor));
  device->node = std::move(node);
  int number = 0;
  for (bool taken = true; taken; ++number) {
    taken = std::any_of(m_devices.begin() + 1, m_devices.end(),
                        [number](const auto& d) { return d->present && d->number == number; });
    if (!taken) break;
  }
  device->number = number;
  const std::string path = device->path;
  m_devices.push_back(std::move(device));
  InotifyLocked(IN_CREATE, path);
  BusResetLocked();
  return path;
}

void FakeKernel::Unplug(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Device* device = DeviceLocked(path);
  if (!device || !device->present || !device->node) return;
  device->present = false;
  for (auto& [fd, d] : m_fds)
    if (d->kind == Descriptor::kNode && d->path == path) d->hungUp = true;
  InotifyLocked(IN_DELETE, path);
  BusResetLocked();
}

void FakeKernel::BusReset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  BusResetLocked();
}

uint32_t FakeKernel::Generation() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_generation;
}

void FakeKernel::Deny(const std::string& path, bool denied) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (Device* device = DeviceLocked(path)) device->denied = denied;
}

void FakeKernel::ShowAttributeChange(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  InotifyLocked(IN_ATTRIB, path);
}

void FakeKernel::BusResetLocked() {
  ++m_generation;
  // The resource manager starts afresh: every reservation is gone.
  m_channels = 0;
  m_bandwidthFree = kBandwidthUnits;
  m_devices[0]->number = static_cast<int>(HostNodeLocked());
  for (auto& [fd, d] : m_fds) {
    if (d->kind != Descriptor::kNode || !d->gotInfo || d->hungUp) continue;
    Device* device = DeviceLocked(d->path);
    if (!device) continue;
    fw_cdev_event_bus_reset reset{};
    reset.closure = d->resetClosure;
    reset.type = FW_CDEV_EVENT_BUS_RESET;
    reset.node_id = static_cast<uint32_t>(NodeIdLocked(*device));
    reset.local_node_id = kLocalBusBits | HostNodeLocked();
    reset.bm_node_id = reset.local_node_id;
    reset.irm_node_id = reset.local_node_id;
    reset.root_node_id = reset.local_node_id;
    reset.generation = m_generation;
    PushLocked(*d, EventBytes(reset));
  }
  for (auto& d : m_devices)
    if (d->present && d->node) d->node->OnBusReset();
  m_changed.notify_all();
}

void FakeKernel::InotifyLocked(uint32_t mask, const std::string& path) {
  const std::string name = path.substr(path.rfind('/') + 1);
  inotify_event record{};
  record.wd = 1;
  record.mask = mask;
  record.len = 16;
  std::vector<uint8_t> bytes = EventBytes(record, 16);
  std::memcpy(bytes.data() + sizeof record, name.data(), std::min<size_t>(name.size(), 15));
  for (auto& [fd, d] : m_fds)
    if (d->kind == Descriptor::kWatch) d->events.push_back(bytes);
  m_changed.notify_all();
}

void FakeKernel::PushLocked(Descriptor& d, std::vector<uint8_t> event) {
  d.events.push_back(std::move(event));
  m_changed.notify_all();
}

FakeKernel::Device* FakeKernel::DeviceLocked(const std::string& path) {
  for (auto& d : m_devices)
    if (d->path == path) return d.get();
  return nullptr;
}

int32_t FakeKernel::NodeIdLocked(const Device& device) const {
  return static_cast<int32_t>(kLocalBusBits | static_cast<uint32_t>(device.number));
}

uint32_t FakeKernel::HostNodeLocked() const {
  int highest = -1;
  for (size_t i = 1; i < m_devices.size(); ++i)
    if (m_devices[i]->present) highest = std::max(highest, m_devices[i]->number);
  return static_cast<uint32_t>(highest + 1);
}

// --- faults and queries ----------------------------------------------------

void FakeKernel::DropNextResponses(int count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_dropResponses = count;
}

void FakeKernel::ResetDuringNextRequests(int count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_resetDuring = count;
}

void FakeKernel::SetResourceManagerBusy(bool busy) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_irmBusy = busy;
}

void FakeKernel::DropNextResourceAnswers(int count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_dropResourceAnswers = count;
}

void FakeKernel::SetShortPackets(int every) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_shortEvery = every;
}

void FakeKernel::SetOversizedPackets(int every) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_oversizedEvery = every;
}

void FakeKernel::RefuseNextQueues(int count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refuseQueues = count;
}

size_t FakeKernel::OpenDescriptors() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_fds.size();
}

size_t FakeKernel::Contexts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<size_t>(std::count_if(m_fds.begin(), m_fds.end(),
                                           [](const auto& f) { return f.second->hasContext; }));
}

size_t FakeKernel::MappedBuffers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_maps.size();
}

uint64_t FakeKernel::ChannelsHeld() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_channels;
}

uint32_t FakeKernel::BandwidthFree() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bandwidthFree;
}

uint64_t FakeKernel::PacketsLost() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_packetsLost;
}

// --- the kernel interface --------------------------------------------------

int FakeKernel::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Device* device = DeviceLocked(path);
  if (!device || !device->present) return -ENOENT;
  if (device->denied) return -EACCES;
  auto d = std::make_unique<Descriptor>();
  d->path = path;
  const int fd = m_nextFd++;
  m_fds[fd] = std::move(d);
  return fd;
}

void FakeKernel::Close(int fd) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fds.erase(fd);
  m_changed.notify_all();
}

int FakeKernel::Ioctl(int fd, unsigned long request, void* argument) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_fds.find(fd);
  if (it == m_fds.end()) return -EBADF;
  Descriptor& d = *it->second;
  if (d.kind != Descriptor::kNode) return -ENOTTY;
  Device* device = DeviceLocked(d.path);
  if (d.hungUp || !device || !device->present) return -ENODEV;
  switch (request) {
    case FW_CDEV_IOC_GET_INFO: {
      fw_cdev_get_info info;
      std::memcpy(&info, argument, sizeof info);
      const size_t romBytes = device->rom.size() * 4;
      if (info.rom != 0)
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(info.rom)), device->rom.data(),
                    std::min<size_t>(info.rom_length, romBytes));
      info.rom_length = static_cast<uint32_t>(romBytes);
      if (info.bus_reset != 0) {
        fw_cdev_event_bus_reset reset{};
        reset.closure = info.bus_reset_closure;
        reset.type = FW_CDEV_EVENT_BUS_RESET;
        reset.node_id = static_cast<uint32_t>(NodeIdLocked(*device));
        reset.local_node_id = kLocalBusBits | HostNodeLocked();
        reset.bm_node_id = reset.irm_node_id = reset.root_node_id = reset.local_node_id;
        reset.generation = m_generation;
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(info.bus_reset)), &reset,
                    sizeof reset);
      }
      info.card = 0;
      if (info.version > 5) info.version = 5;
      d.gotInfo = true;
      d.resetClosure = info.bus_reset_closure;
      std::memcpy(argument, &info, sizeof info);
      return 0;
    }
    case FW_CDEV_IOC_SEND_REQUEST:
      return SendRequestLocked(d, *device, argument);
    case FW_CDEV_IOC_ALLOCATE_ISO_RESOURCE_ONCE:
      return IsoResourceLocked(d, true, argument);
    case FW_CDEV_IOC_DEALLOCATE_ISO_RESOURCE_ONCE:
      return IsoResourceLocked(d, false, argument);
    case FW_CDEV_IOC_CREATE_ISO_CONTEXT: {
      fw_cdev_create_iso_context create;
      std::memcpy(&create, argument, sizeof create);
      if (d.hasContext) return -EBUSY;
      size_t contexts = 0;
      for (auto& f : m_fds) contexts += f.second->hasContext ? 1 : 0;
      if (contexts >= kMaxContexts) return -EBUSY;
      if (create.type != FW_CDEV_ISO_CONTEXT_RECEIVE || create.header_size != 4 ||
          create.channel >= 64)
        return -EINVAL;
      d.hasContext = true;
      d.channel = create.channel;
      d.closure = create.closure;
      create.handle = 0;
      std::memcpy(argument, &create, sizeof create);
      return 0;
    }
    case FW_CDEV_IOC_QUEUE_ISO:
      return QueueIsoLocked(d, argument);
    case FW_CDEV_IOC_START_ISO: {
      fw_cdev_start_iso start;
      std::memcpy(&start, argument, sizeof start);
      if (!d.hasContext || start.handle != 0) return -EINVAL;
      d.started = true;
      d.syncValue = start.sync;
      return 0;
    }
    case FW_CDEV_IOC_STOP_ISO: {
      fw_cdev_stop_iso stop;
      std::memcpy(&stop, argument, sizeof stop);
      if (!d.hasContext || stop.handle != 0) return -EINVAL;
      d.started = false;
      d.queue.clear();
      d.headers.clear();
      return 0;
    }
    default:
      return -ENOTTY;
  }
}

int FakeKernel::SendRequestLocked(Descriptor& d, Device& device, void* argument) {
  fw_cdev_send_request send;
  std::memcpy(&send, argument, sizeof send);
  const bool quadlet =
      send.tcode == TCODE_READ_QUADLET_REQUEST || send.tcode == TCODE_WRITE_QUADLET_REQUEST;
  const bool read =
      send.tcode == TCODE_READ_QUADLET_REQUEST || send.tcode == TCODE_READ_BLOCK_REQUEST;
  const bool write =
      send.tcode == TCODE_WRITE_QUADLET_REQUEST || send.tcode == TCODE_WRITE_BLOCK_REQUEST;
  if ((!read && !write) || send.length == 0 || (quadlet && send.length != 4) ||
      send.length > 4096 || (write && send.data == 0))
    return -EINVAL;
  if (!device.node) return -EINVAL;  // the fake's host answers no transactions
  if (m_dropResponses > 0) {
    --m_dropResponses;
    return 0;
  }
  fw_cdev_event_response response{};
  response.closure = send.closure;
  response.type = FW_CDEV_EVENT_RESPONSE;
  std::vector<uint8_t> data(read ? send.length : 0, 0);
  if (m_resetDuring > 0) {
    --m_resetDuring;
    BusResetLocked();
    response.rcode = RCODE_GENERATION;
  } else if (send.generation != m_generation) {
    response.rcode = RCODE_GENERATION;
  } else {
    const bool ok =
        read ? device.node->ReadBlock(send.offset, data.data(), send.length)
             : device.node->WriteBlock(
                   send.offset, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(send.data)),
                   send.length);
    response.rcode = ok ? RCODE_COMPLETE : RCODE_ADDRESS_ERROR;
  }
  if (response.rcode != RCODE_COMPLETE) data.clear();
  response.length = static_cast<uint32_t>(data.size());
  std::vector<uint8_t> bytes(offsetof(fw_cdev_event_response, data) + data.size());
  std::memcpy(bytes.data(), &response, offsetof(fw_cdev_event_response, data));
  if (!data.empty())
    std::memcpy(bytes.data() + offsetof(fw_cdev_event_response, data), data.data(), data.size());
  PushLocked(d, std::move(bytes));
  return 0;
}

int FakeKernel::IsoResourceLocked(Descriptor& d, bool allocate, void* argument) {
  fw_cdev_allocate_iso_resource request;
  std::memcpy(&request, argument, sizeof request);
  if (request.channels == 0 && request.bandwidth == 0) return -EINVAL;
  if (m_dropResourceAnswers > 0) {
    --m_dropResourceAnswers;
    return 0;
  }
  fw_cdev_event_iso_resource answer{};
  answer.closure = request.closure;
  answer.type =
      allocate ? FW_CDEV_EVENT_ISO_RESOURCE_ALLOCATED : FW_CDEV_EVENT_ISO_RESOURCE_DEALLOCATED;
  answer.channel = -1;
  answer.bandwidth = 0;
  if (allocate && !m_irmBusy) {
    int channel = -1;
    for (int c = 0; c < 64 && request.channels != 0; ++c) {
      if ((request.channels >> c & 1) && !(m_channels >> c & 1)) {
        channel = c;
        break;
      }
    }
    const bool channelOk = request.channels == 0 || channel >= 0;
    const bool bandwidthOk = request.bandwidth <= m_bandwidthFree;
    if (channelOk && bandwidthOk) {
      if (channel >= 0) m_channels |= 1ull << channel;
      m_bandwidthFree -= request.bandwidth;
      answer.channel = channel;
      answer.bandwidth = static_cast<int32_t>(request.bandwidth);
    } else {
      answer.channel = -EBUSY;
    }
  } else if (!allocate) {
    for (int c = 0; c < 64; ++c) {
      if ((request.channels >> c & 1) && (m_channels >> c & 1)) {
        m_channels &= ~(1ull << c);
        answer.channel = c;
        break;
      }
    }
    const uint32_t used = kBandwidthUnits - m_bandwidthFree;
    const uint32_t back = std::min(request.bandwidth, used);
    m_bandwidthFree += back;
    answer.bandwidth = static_cast<int32_t>(back);
  } else {
    answer.channel = -EBUSY;
  }
  PushLocked(d, EventBytes(answer));
  return 0;
}

int FakeKernel::QueueIsoLocked(Descriptor& d, void* argument) {
  fw_cdev_queue_iso queue;
  std::memcpy(&queue, argument, sizeof queue);
  if (!d.hasContext || queue.handle != 0 || queue.size % 4 != 0) return -EINVAL;
  uint8_t* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(queue.data));
  // The buffer the data lies in.
  auto map = std::find_if(m_maps.begin(), m_maps.end(), [data](const auto& m) {
    return data >= m.first && data <= m.first + m.second.second;
  });
  if (map == m_maps.end()) return -EFAULT;
  uint8_t* const end = map->first + map->second.second;
  const uint32_t* controls =
      reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(queue.packets));
  const uint32_t count = queue.size / 4;
  uint32_t taken = 0;
  if (m_refuseQueues > 0) {
    --m_refuseQueues;
  } else {
    for (; taken < count; ++taken) {
      const uint32_t control = controls[taken];
      const uint32_t payload = control & 0xFFFF;
      if ((control >> 24) != 4) return -EINVAL;
      if (data + payload > end) return -EFAULT;
      Queued q;
      q.data = data;
      q.payload = payload;
      q.interrupt = (control & FW_CDEV_ISO_INTERRUPT) != 0;
      q.sync = (control & FW_CDEV_ISO_SYNC) != 0;
      d.queue.push_back(q);
      data += payload;
    }
  }
  queue.packets += taken * 4ull;
  queue.data = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
  queue.size -= taken * 4;
  std::memcpy(argument, &queue, sizeof queue);
  return 0;
}

ssize_t FakeKernel::Read(int fd, void* buffer, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_fds.find(fd);
  if (it == m_fds.end()) return -EBADF;
  Descriptor& d = *it->second;
  uint8_t* out = static_cast<uint8_t*>(buffer);
  switch (d.kind) {
    case Descriptor::kWakeup: {
      if (!d.woken) return -EAGAIN;
      d.woken = false;
      const uint64_t one = 1;
      std::memcpy(out, &one, std::min(bytes, sizeof one));
      return static_cast<ssize_t>(std::min(bytes, sizeof one));
    }
    case Descriptor::kWatch: {
      size_t used = 0;
      while (!d.events.empty() && used + d.events.front().size() <= bytes) {
        std::memcpy(out + used, d.events.front().data(), d.events.front().size());
        used += d.events.front().size();
        d.events.pop_front();
      }
      return used == 0 ? -EAGAIN : static_cast<ssize_t>(used);
    }
    case Descriptor::kNode: {
      if (d.events.empty()) return d.hungUp ? -ENODEV : -EAGAIN;
      std::vector<uint8_t> event = std::move(d.events.front());
      d.events.pop_front();
      const size_t n = std::min(bytes, event.size());
      std::memcpy(out, event.data(), n);
      return static_cast<ssize_t>(n);
    }
  }
  return -EINVAL;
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
        fds[i].revents = POLLNVAL;
      } else {
        const Descriptor& d = *it->second;
        if (!d.events.empty() || d.woken) fds[i].revents |= POLLIN;
        if (d.hungUp) fds[i].revents |= POLLHUP | POLLERR;
      }
      ready += fds[i].revents != 0 ? 1 : 0;
    }
    if (ready > 0) return ready;
    if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) return 0;
  }
}

void* FakeKernel::Map(int fd, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_fds.find(fd);
  if (it == m_fds.end() || !it->second->hasContext || bytes == 0) return nullptr;
  auto storage = std::make_unique<uint8_t[]>(bytes);
  uint8_t* address = storage.get();
  m_maps[address] = {std::move(storage), bytes};
  return address;
}

void FakeKernel::Unmap(void* address, size_t bytes) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_maps.find(static_cast<uint8_t*>(address));
  if (it == m_maps.end()) return;
  // A context still queued into the buffer lets go of it.
  for (auto& [fd, d] : m_fds)
    d->queue.erase(std::remove_if(d->queue.begin(), d->queue.end(),
                                  [&](const Queued& q) {
                                    return q.data >= it->first &&
                                           q.data < it->first + it->second.second;
                                  }),
                   d->queue.end());
  m_maps.erase(it);
}

std::vector<std::string> FakeKernel::ListDeviceNodes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> paths;
  for (auto& d : m_devices)
    if (d->present) paths.push_back(d->path);
  return paths;
}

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
  it->second->woken = true;
  m_changed.notify_all();
}

// --- the talkers -----------------------------------------------------------

void FakeKernel::RunEngine() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    const uint64_t now = NowNs();
    for (auto& device : m_devices)
      if (device->present && device->node) TalkLocked(*device, now);
    m_changed.wait_for(lock, std::chrono::milliseconds(1));
  }
}

void FakeKernel::TalkLocked(Device& device, uint64_t now) {
  const sim::IsoTalk talk = device.node->CurrentTalk();
  if (!device.talkSeen || talk.generation != device.talk.generation ||
      talk.talking != device.talk.talking) {
    device.talk = talk;
    device.talkSeen = true;
    device.talkStartNs = now;
    device.nextPacket = 0;
    device.frameRendered = UINT64_MAX;
  }
  const uint64_t ppf = talk.packetsPerFrame;
  const uint64_t period = talk.framePeriodNs;
  const uint32_t bpp = talk.bytesPerPacket;
  if (!talk.talking || ppf == 0 || period == 0 || bpp == 0 || talk.frameBytes < ppf * bpp) return;
  auto dueAt = [&](uint64_t at) {
    const uint64_t elapsed = at - device.talkStartNs;
    return elapsed / period * ppf + std::min<uint64_t>(ppf, elapsed % period * ppf / period + 1);
  };
  uint64_t due = dueAt(now);
  // A fake that fell far behind (a slow machine) lets the talker's clock
  // slip rather than lose packets no real bus would lose.
  if (due - device.nextPacket > kMaxFramesBehind * ppf) {
    const uint64_t keep = device.nextPacket + ppf;
    const uint64_t sentAt = keep / ppf * period + keep % ppf * period / ppf;
    device.talkStartNs = now > sentAt ? now - sentAt : 0;
    due = std::max(dueAt(now), device.nextPacket);
  }
  for (uint64_t p = device.nextPacket; p < due; ++p) {
    const uint64_t k = p / ppf;
    const uint64_t j = p % ppf;
    if (device.frameRendered != k) {
      device.frame.resize(talk.frameBytes);
      device.node->RenderFrame(k, device.frame.data(), talk.frameBytes);
      device.frameRendered = k;
    }
    const uint8_t* payload = device.frame.data() + j * bpp;
    uint32_t bytes = bpp;
    ++device.packetCount;
    if (m_shortEvery > 0 && device.packetCount % static_cast<uint64_t>(m_shortEvery) == 0) {
      bytes = bpp / 2;
    } else if (m_oversizedEvery > 0 &&
               device.packetCount % static_cast<uint64_t>(m_oversizedEvery) == 0) {
      device.scratch.assign(bpp + 8, 0xEE);
      std::memcpy(device.scratch.data(), payload, bpp);
      payload = device.scratch.data();
      bytes = bpp + 8;
    }
    const uint32_t header = (bytes << 16) | (kIsoTag << 14) |
                            (static_cast<uint32_t>(talk.channel) << 8) | (kStreamTcode << 4) |
                            (j == 0 ? 1u : 0u);
    for (auto& [fd, d] : m_fds) {
      if (d->kind != Descriptor::kNode || !d->hasContext || !d->started || d->hungUp ||
          d->channel != static_cast<uint32_t>(talk.channel))
        continue;
      DeliverPacketLocked(*d, header, payload, bytes);
    }
  }
  device.nextPacket = due;
}

void FakeKernel::DeliverPacketLocked(Descriptor& d, uint32_t header, const uint8_t* payload,
                                     uint32_t bytes) {
  if (d.queue.empty()) {
    ++m_packetsLost;
    return;
  }
  Queued& q = d.queue.front();
  // A packet queued with the sync flag waits for the sy value.
  if (q.sync && (header & 0xF) != d.syncValue) return;
  std::memcpy(q.data, payload, std::min(bytes, q.payload));
  const size_t at = d.headers.size();
  d.headers.resize(at + 4);
  StoreBe32(d.headers.data(), at, header);
  const bool interrupt = q.interrupt;
  d.queue.pop_front();
  if (!interrupt && d.headers.size() < kHeaderFlushBytes) return;
  fw_cdev_event_iso_interrupt event{};
  event.closure = d.closure;
  event.type = FW_CDEV_EVENT_ISO_INTERRUPT;
  event.cycle = 0;
  event.header_length = static_cast<uint32_t>(d.headers.size());
  std::vector<uint8_t> bytesOut(offsetof(fw_cdev_event_iso_interrupt, header) + d.headers.size());
  std::memcpy(bytesOut.data(), &event, offsetof(fw_cdev_event_iso_interrupt, header));
  std::memcpy(bytesOut.data() + offsetof(fw_cdev_event_iso_interrupt, header), d.headers.data(),
              d.headers.size());
  d.headers.clear();
  PushLocked(d, std::move(bytesOut));
}

}  // namespace lumoxa::linux_fw
