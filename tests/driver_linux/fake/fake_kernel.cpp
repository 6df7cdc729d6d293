#include "tests/driver_linux/fake/fake_kernel.h"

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
#include "tests/driver_linux/fake/fake_rom.h"

namespace lumoxa::linux_fw {

namespace {

constexpr uint32_t kLocalBusBits = 0xFFC0;
constexpr uint32_t kMaxContexts = 4;
constexpr size_t kHeaderPageBytes = 4096;  // the kernel's iso header buffer: one page
constexpr uint32_t kIsoTag = 1;
constexpr uint32_t kStreamTcode = 0xA;
constexpr uint64_t kMaxFramesBehind = 4;
constexpr uint32_t kMaxSpeedCode = SCODE_3200;

uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

uint64_t MsToNs(uint32_t ms) { return uint64_t{ms} * 1000000u; }

template <typename T>
std::vector<uint8_t> EventBytes(const T& event, size_t extra = 0) {
  std::vector<uint8_t> bytes(sizeof(T) + extra, 0);
  std::memcpy(bytes.data(), &event, sizeof(T));
  return bytes;
}

std::string Hex(uint64_t value, int digits) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

struct FakeKernel::Device {
  int id = 0;
  std::string path;
  int minor = 0;
  int order = 0;                       // plug order, for the numbering
  std::shared_ptr<sim::SimNode> node;  // nullptr: the host
  FakeRomIdentity identity;
  uint64_t guid = 0;
  int number = 0;
  bool onBus = true;
  uint64_t goneAtNs = 0;  // when it left the bus
  bool denied = false;
  // The bus-reset record of the generation the device was last seen in.
  uint32_t nodeId = 0;
  uint32_t generation = 0;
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
  int device = 0;  // the device's id
  bool gotInfo = false;
  uint64_t resetClosure = 0;
  std::deque<std::vector<uint8_t>> events;
  bool hungUp = false;
  bool woken = false;
  uint8_t* map = nullptr;
  bool hasContext = false;
  uint32_t channel = 0;
  uint32_t headerSize = 4;
  uint64_t closure = 0;
  bool started = false;
  uint32_t syncValue = 0;
  uint32_t tags = 0;
  std::deque<Queued> queue;
  std::vector<uint8_t> headers;
};

struct FakeKernel::Grant {
  uint64_t channels = 0;
  uint32_t units = 0;
};

struct FakeKernel::Later {
  uint64_t dueNs = 0;
  int fd = -1;
  std::vector<uint8_t> event;
};

FakeKernel::FakeKernel() {
  auto host = std::make_unique<Device>();
  host->id = m_nextDeviceId++;
  host->path = "/dev/fw0";
  host->guid = 0x0000A0B0FFFF0000ull;
  host->rom = FakeRom::Build(nullptr, {}, host->guid);
  m_devices.push_back(std::move(host));
  NumberNodesLocked();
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

std::string FakeKernel::Plug(std::shared_ptr<sim::SimNode> node, FakeRomIdentity identity,
                             bool denied) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto device = std::make_unique<Device>();
  device->denied = denied;
  device->id = m_nextDeviceId++;
  device->order = device->id;
  // The lowest minor no device holds, as the kernel hands them out.
  int minor = 1;
  while (std::any_of(m_devices.begin(), m_devices.end(),
                     [minor](const auto& d) { return d->minor == minor; }))
    ++minor;
  device->minor = minor;
  device->path = "/dev/fw" + std::to_string(minor);
  device->guid = identity.guid != 0 ? identity.guid
                                    : 0x0000A0B000000000ull | static_cast<uint64_t>(device->id);
  device->rom = FakeRom::Build(node.get(), identity, device->guid);
  device->identity = std::move(identity);
  device->node = std::move(node);
  const std::string path = device->path;
  m_devices.push_back(std::move(device));
  InotifyLocked(IN_CREATE, path);
  BusResetLocked();
  return path;
}

void FakeKernel::Unplug(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Device* device = DeviceLocked(path);
  if (!device || !device->onBus || !device->node) return;
  device->onBus = false;
  device->goneAtNs = NowNs();
  BusResetLocked();
}

bool FakeKernel::Replug(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Device* device = DeviceLocked(path);
  if (!device || device->onBus) return false;
  device->onBus = true;
  BusResetLocked();
  return true;
}

void FakeKernel::SetGracePeriodMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_graceMs = ms;
}

void FakeKernel::BusReset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  BusResetLocked();
}

uint32_t FakeKernel::Generation() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_generation;
}

int32_t FakeKernel::NodeId(const std::string& path) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Device* device = DeviceLocked(path);
  return device && device->onBus ? NodeIdLocked(*device) : -1;
}

void FakeKernel::Deny(const std::string& path, bool denied) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (Device* device = DeviceLocked(path)) device->denied = denied;
}

void FakeKernel::AllowHostNode(bool allowed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hostAllowed = allowed;
}

void FakeKernel::ShowAttributeChange(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  InotifyLocked(IN_ATTRIB, path);
}

void FakeKernel::NumberNodesLocked() {
  // The surviving nodes get new numbers on every reset: the order turns by
  // one each generation. The host is the root, the highest number.
  std::vector<Device*> nodes;
  for (auto& d : m_devices)
    if (d->node && d->onBus) nodes.push_back(d.get());
  std::sort(nodes.begin(), nodes.end(),
            [](const Device* a, const Device* b) { return a->order < b->order; });
  const size_t n = nodes.size();
  for (size_t i = 0; i < n; ++i) nodes[(i + m_generation) % n]->number = static_cast<int>(i);
  m_devices[0]->number = static_cast<int>(n);
}

void FakeKernel::BusResetLocked() {
  ++m_generation;
  NumberNodesLocked();
  // The resource manager's registers start afresh: every reservation is gone.
  m_channelsAvailable = ~uint64_t{0};
  m_bandwidthAvailable = kBandwidthUnits;
  m_grants.clear();
  // Another talker takes what it needs in the new generation.
  m_channelsAvailable &= ~m_otherChannels;
  if (m_otherUnits <= m_bandwidthAvailable) m_bandwidthAvailable -= m_otherUnits;
  for (auto& d : m_devices) {
    if (!d->onBus) continue;
    d->nodeId = static_cast<uint32_t>(NodeIdLocked(*d));
    d->generation = m_generation;
    if (d->node) d->node->OnBusReset();
  }
  for (auto& [fd, d] : m_fds) {
    if (d->kind != Descriptor::kNode || !d->gotInfo || d->hungUp) continue;
    const Device* device = DeviceByIdLocked(d->device);
    // A device that left the bus hears of no reset.
    if (!device || !device->onBus) continue;
    fw_cdev_event_bus_reset reset{};
    reset.closure = d->resetClosure;
    reset.type = FW_CDEV_EVENT_BUS_RESET;
    reset.node_id = device->nodeId;
    reset.local_node_id = kLocalBusBits | HostNodeLocked();
    reset.bm_node_id = reset.irm_node_id = reset.root_node_id = reset.local_node_id;
    reset.generation = m_generation;
    PushLocked(*d, EventBytes(reset));
  }
  m_changed.notify_all();
}

void FakeKernel::ShutDownLocked(Device& device) {
  for (auto& [fd, d] : m_fds) {
    if (d->kind != Descriptor::kNode || d->device != device.id) continue;
    d->hungUp = true;
    d->started = false;
    d->queue.clear();
  }
  InotifyLocked(IN_DELETE, device.path);
  const int id = device.id;
  m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                 [id](const auto& d) { return d->id == id; }),
                  m_devices.end());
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

const FakeKernel::Device* FakeKernel::DeviceLocked(const std::string& path) const {
  for (auto& d : m_devices)
    if (d->path == path) return d.get();
  return nullptr;
}

FakeKernel::Device* FakeKernel::DeviceByIdLocked(int id) {
  for (auto& d : m_devices)
    if (d->id == id) return d.get();
  return nullptr;
}

int32_t FakeKernel::NodeIdLocked(const Device& device) const {
  return static_cast<int32_t>(kLocalBusBits | static_cast<uint32_t>(device.number));
}

uint32_t FakeKernel::HostNodeLocked() const { return static_cast<uint32_t>(m_devices[0]->number); }

// --- faults and queries ----------------------------------------------------

void FakeKernel::DropNextResponses(int count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_dropResponses = count;
}

void FakeKernel::DelayNextResponses(int count, uint32_t ms) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_delayResponses = count;
  m_delayMs = ms;
}

void FakeKernel::AnswerNextRequests(uint32_t rcode, int count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_answerRcode = rcode;
  m_answerCount = count;
}

void FakeKernel::SetSplitTimeoutMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_splitTimeoutMs = ms;
}

void FakeKernel::ResetDuringNextRequests(int count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_resetDuring = count;
}

size_t FakeKernel::RequestsSent() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requestsSent;
}

void FakeKernel::SetResourceManagerBusy(bool busy) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_irmBusy = busy;
}

void FakeKernel::DropNextResourceAnswers(int count) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_dropResourceAnswers = count;
}

void FakeKernel::SetOtherTalker(uint64_t channels, uint32_t units) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_otherChannels = channels;
  m_otherUnits = units;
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

void FakeKernel::RefuseQueuesUntilLost(uint64_t packets) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_refuseUntilLost = m_packetsLost + packets;
}

void FakeKernel::SetBurstFrames(int frames) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_burstFrames = frames;
}

uint64_t FakeKernel::LastPacketNs() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lastPacketNs;
}

void FakeKernel::SetReadBoundMs(uint32_t ms) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_readBoundMs = ms;
}

size_t FakeKernel::ReadsThatSlept() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_readsSlept;
}

size_t FakeKernel::ReadsPastBound() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_readsPastBound;
}

size_t FakeKernel::Flushes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_flushes;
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
  return ~m_channelsAvailable;
}

uint32_t FakeKernel::BandwidthFree() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bandwidthAvailable;
}

uint64_t FakeKernel::ClientChannels() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  uint64_t channels = 0;
  for (const Grant& g : m_grants) channels |= g.channels;
  return channels;
}

uint32_t FakeKernel::ClientBandwidth() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  uint32_t units = 0;
  for (const Grant& g : m_grants) units += g.units;
  return units;
}

size_t FakeKernel::ForeignFrees() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_foreignFrees;
}

uint64_t FakeKernel::PacketsLost() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_packetsLost;
}

// --- the kernel interface --------------------------------------------------

int FakeKernel::Open(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Device* device = DeviceLocked(path);
  if (!device) return -ENOENT;
  // The host's own node is root's alone, as udev leaves it.
  if (device->denied || (!device->node && !m_hostAllowed)) return -EACCES;
  auto d = std::make_unique<Descriptor>();
  d->device = device->id;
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
      if (!d.hasContext || stop.handle != 0) return -EINVAL;
      d.started = false;
      d.queue.clear();
      d.headers.clear();
      return 0;
    }
    case FW_CDEV_IOC_FLUSH_ISO: {
      fw_cdev_flush_iso flush;
      std::memcpy(&flush, argument, sizeof flush);
      if (!d.hasContext || flush.handle != 0) return -EINVAL;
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
  d.gotInfo = true;
  d.resetClosure = info.bus_reset_closure;
  std::memcpy(argument, &info, sizeof info);
  return 0;
}

// --- asynchronous transactions ---------------------------------------------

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
  ++m_requestsSent;
  fw_cdev_event_response response{};
  response.closure = send.closure;
  response.type = FW_CDEV_EVENT_RESPONSE;
  std::vector<uint8_t> data(read ? send.length : 0, 0);
  uint64_t delayNs = 0;
  // The request goes to the descriptor's own device, whatever the
  // destination: the kernel sends it to that device's node ID.
  if (send.generation != m_generation) {
    response.rcode = RCODE_GENERATION;
  } else if (m_resetDuring > 0) {
    --m_resetDuring;
    BusResetLocked();
    response.rcode = RCODE_GENERATION;
  } else if (!device.onBus) {
    response.rcode = RCODE_NO_ACK;
  } else if (m_answerCount > 0) {
    --m_answerCount;
    response.rcode = m_answerRcode;
  } else if (m_dropResponses > 0) {
    --m_dropResponses;
    response.rcode = RCODE_CANCELLED;
    delayNs = MsToNs(m_splitTimeoutMs);
  } else {
    const bool ok =
        read ? device.node->ReadBlock(send.offset, data.data(), send.length)
             : device.node->WriteBlock(
                   send.offset, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(send.data)),
                   send.length);
    response.rcode = ok ? RCODE_COMPLETE : RCODE_ADDRESS_ERROR;
    if (m_delayResponses > 0) {
      --m_delayResponses;
      delayNs = MsToNs(m_delayMs);
      // An answer later than the split timeout never reaches the asker.
      if (m_delayMs >= m_splitTimeoutMs) {
        response.rcode = RCODE_CANCELLED;
        delayNs = MsToNs(m_splitTimeoutMs);
      }
    }
  }
  if (response.rcode != RCODE_COMPLETE) data.clear();
  response.length = static_cast<uint32_t>(data.size());
  std::vector<uint8_t> bytes(offsetof(fw_cdev_event_response, data) + data.size());
  std::memcpy(bytes.data(), &response, offsetof(fw_cdev_event_response, data));
  if (!data.empty())
    std::memcpy(bytes.data() + offsetof(fw_cdev_event_response, data), data.data(), data.size());
  if (delayNs == 0) {
    PushLocked(d, std::move(bytes));
  } else {
    int fd = -1;
    for (auto& [f, desc] : m_fds)
      if (desc.get() == &d) fd = f;
    m_later.push_back({NowNs() + delayNs, fd, std::move(bytes)});
  }
  return 0;
}

// --- the isochronous resource manager --------------------------------------

int FakeKernel::IsoResourceLocked(Descriptor& d, Device& device, bool allocate, void* argument) {
  fw_cdev_allocate_iso_resource request;
  std::memcpy(&request, argument, sizeof request);
  if ((request.channels == 0 && request.bandwidth == 0) || request.bandwidth > kBandwidthUnits)
    return -EINVAL;
  request.handle = ++m_resourceHandles;
  std::memcpy(argument, &request, sizeof request);
  if (m_dropResourceAnswers > 0) {
    --m_dropResourceAnswers;
    return 0;
  }
  fw_cdev_event_iso_resource answer{};
  answer.closure = request.closure;
  answer.type =
      allocate ? FW_CDEV_EVENT_ISO_RESOURCE_ALLOCATED : FW_CDEV_EVENT_ISO_RESOURCE_DEALLOCATED;
  answer.handle = request.handle;
  answer.channel = -1;
  answer.bandwidth = 0;
  if (!device.onBus) {
    // Run in the generation the device was last seen in: a stale one.
    answer.channel = -EAGAIN;
  } else if (allocate) {
    int channel = -1;
    bool ok = !m_irmBusy;
    if (ok && request.channels != 0) {
      for (int c = 0; c < 64 && channel < 0; ++c)
        if ((request.channels >> c & 1) && (m_channelsAvailable >> c & 1)) channel = c;
      ok = channel >= 0;
    }
    if (ok && request.bandwidth > m_bandwidthAvailable) ok = false;
    if (ok) {
      if (channel >= 0) m_channelsAvailable &= ~(uint64_t{1} << channel);
      m_bandwidthAvailable -= request.bandwidth;
      Grant grant;
      grant.channels = channel >= 0 ? uint64_t{1} << channel : 0;
      grant.units = request.bandwidth;
      m_grants.push_back(grant);
      answer.channel = channel;
      answer.bandwidth = static_cast<int32_t>(request.bandwidth);
    } else {
      answer.channel = -EBUSY;
    }
  } else {
    // The compare-swap the kernel makes: a channel that is available already
    // and units beyond the initial value are not freed.
    for (int c = 0; c < 64; ++c) {
      const uint64_t bit = uint64_t{1} << c;
      if (!(request.channels & bit) || (m_channelsAvailable & bit)) continue;
      m_channelsAvailable |= bit;
      answer.channel = c;
      break;
    }
    if (request.bandwidth != 0 && m_bandwidthAvailable + request.bandwidth <= kBandwidthUnits) {
      m_bandwidthAvailable += request.bandwidth;
      answer.bandwidth = static_cast<int32_t>(request.bandwidth);
    }
    // Was it this client's to free, in this generation?
    bool ours = true;
    if (request.channels != 0) {
      auto g = std::find_if(m_grants.begin(), m_grants.end(),
                            [&](const Grant& x) { return (x.channels & request.channels) != 0; });
      if (g == m_grants.end()) {
        ours = false;
      } else {
        g->channels &= ~request.channels;
      }
    }
    if (request.bandwidth != 0) {
      auto g = std::find_if(m_grants.begin(), m_grants.end(),
                            [&](const Grant& x) { return x.units == request.bandwidth; });
      if (g == m_grants.end()) {
        ours = false;
      } else {
        g->units = 0;
      }
    }
    m_grants.erase(std::remove_if(m_grants.begin(), m_grants.end(),
                                  [](const Grant& x) { return x.channels == 0 && x.units == 0; }),
                   m_grants.end());
    if (!ours) {
      ++m_foreignFrees;
      std::fprintf(stderr,
                   "fake kernel: a free of channels %s, %u units this client did not allocate in "
                   "generation %u\n",
                   Hex(request.channels, 16).c_str(), request.bandwidth, m_generation);
    }
  }
  PushLocked(d, EventBytes(answer));
  return 0;
}

// --- isochronous reception -------------------------------------------------

int FakeKernel::CreateContextLocked(Descriptor& d, void* argument) {
  fw_cdev_create_iso_context create;
  std::memcpy(&create, argument, sizeof create);
  if (d.hasContext) return -EBUSY;  // one context per descriptor
  if (create.type != FW_CDEV_ISO_CONTEXT_RECEIVE || create.header_size < 4 ||
      (create.header_size & 3) != 0 || create.channel > 63 || create.speed > kMaxSpeedCode)
    return -EINVAL;
  size_t contexts = 0;
  for (auto& [fd, f] : m_fds) {
    if (!f->hasContext) continue;
    ++contexts;
    // The controller gives each channel to one receive context.
    if (f->channel == create.channel) return -EBUSY;
  }
  if (contexts >= kMaxContexts) return -EBUSY;
  d.hasContext = true;
  d.channel = create.channel;
  d.headerSize = create.header_size;
  d.closure = create.closure;
  create.handle = 0;
  std::memcpy(argument, &create, sizeof create);
  return 0;
}

int FakeKernel::QueueIsoLocked(Descriptor& d, void* argument) {
  fw_cdev_queue_iso queue;
  std::memcpy(&queue, argument, sizeof queue);
  if (!d.hasContext || queue.handle != 0 || queue.size % 4 != 0) return -EINVAL;
  uint8_t* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(queue.data));
  // The buffer the data lies in: the descriptor's own mapping.
  auto map = m_maps.find(d.map);
  if (map == m_maps.end() || data < map->first || data > map->first + map->second.second)
    return -EFAULT;
  uint8_t* const end = map->first + map->second.second;
  const uint32_t* controls =
      reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(queue.packets));
  const uint32_t count = queue.size / 4;
  uint32_t taken = 0;
  if (m_refuseQueues > 0 || m_packetsLost < m_refuseUntilLost) {
    if (m_refuseQueues > 0) --m_refuseQueues;
  } else {
    for (; taken < count; ++taken) {
      const uint32_t control = controls[taken];
      const uint32_t payload = control & 0xFFFF;
      const uint32_t headerLength = control >> 24;
      // Each control word stands for header_length / header_size packets
      // sharing the payload evenly.
      if (headerLength == 0 || headerLength % d.headerSize != 0) return -EINVAL;
      const uint32_t packets = headerLength / d.headerSize;
      if (payload % packets != 0) return -EINVAL;
      if (data + payload > end) return -EFAULT;
      for (uint32_t p = 0; p < packets; ++p) {
        Queued q;
        q.data = data + p * (payload / packets);
        q.payload = payload / packets;
        q.interrupt = p + 1 == packets && (control & FW_CDEV_ISO_INTERRUPT) != 0;
        q.sync = p == 0 && (control & FW_CDEV_ISO_SYNC) != 0;
        d.queue.push_back(q);
      }
      data += payload;
    }
  }
  queue.packets += taken * 4ull;
  queue.data = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
  queue.size -= taken * 4;
  std::memcpy(argument, &queue, sizeof queue);
  return 0;
}

int FakeKernel::StartIsoLocked(Descriptor& d, void* argument) {
  fw_cdev_start_iso start;
  std::memcpy(&start, argument, sizeof start);
  if (!d.hasContext || start.handle != 0) return -EINVAL;
  if (start.tags == 0 || start.tags > 15 || start.sync > 15) return -EINVAL;
  // The controller cannot start a context with nothing queued.
  if (d.queue.empty()) return -ENODATA;
  d.started = true;
  d.syncValue = start.sync;
  d.tags = start.tags;
  return 0;
}

void FakeKernel::FlushLocked(Descriptor& d) {
  if (d.headers.empty()) return;
  fw_cdev_event_iso_interrupt event{};
  event.closure = d.closure;
  event.type = FW_CDEV_EVENT_ISO_INTERRUPT;
  event.cycle = 0;
  event.header_length = static_cast<uint32_t>(d.headers.size());
  std::vector<uint8_t> bytes(offsetof(fw_cdev_event_iso_interrupt, header) + d.headers.size());
  std::memcpy(bytes.data(), &event, offsetof(fw_cdev_event_iso_interrupt, header));
  std::memcpy(bytes.data() + offsetof(fw_cdev_event_iso_interrupt, header), d.headers.data(),
              d.headers.size());
  d.headers.clear();
  PushLocked(d, std::move(bytes));
}

ssize_t FakeKernel::Read(int fd, void* buffer, size_t bytes) {
  std::unique_lock<std::mutex> lock(m_mutex);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_readBoundMs);
  bool slept = false;
  for (;;) {
    auto it = m_fds.find(fd);
    if (it == m_fds.end()) return -EBADF;
    Descriptor& d = *it->second;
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
    if (d.hungUp) return -ENODEV;
    // The kernel's read sleeps here, O_NONBLOCK or not, until an event comes
    // or the device is shut down.
    if (!slept) {
      slept = true;
      ++m_readsSlept;
    }
    if (m_changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      auto again = m_fds.find(fd);
      if (again != m_fds.end() && (!again->second->events.empty() || again->second->hungUp))
        continue;
      ++m_readsPastBound;
      std::fprintf(stderr, "fake kernel: read() of descriptor %d slept past %u ms\n", fd,
                   m_readBoundMs);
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
        fds[i].revents = POLLNVAL;
      } else {
        const Descriptor& d = *it->second;
        if (!d.events.empty() || d.woken) fds[i].revents |= POLLIN;
        if (d.hungUp) fds[i].revents |= POLLHUP | POLLERR;
      }
      ready += fds[i].revents != 0 ? 1 : 0;
    }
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
  m_maps[address] = {std::move(storage), bytes};
  it->second->map = address;
  return address;
}

void FakeKernel::Unmap(void* address, size_t bytes) {
  (void)bytes;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_maps.find(static_cast<uint8_t*>(address));
  if (it == m_maps.end()) return;
  // A context still queued into the buffer lets go of it.
  for (auto& [fd, d] : m_fds) {
    d->queue.erase(std::remove_if(d->queue.begin(), d->queue.end(),
                                  [&](const Queued& q) {
                                    return q.data >= it->first &&
                                           q.data < it->first + it->second.second;
                                  }),
                   d->queue.end());
    if (d->map == it->first) d->map = nullptr;
  }
  m_maps.erase(it);
}

std::vector<std::string> FakeKernel::ListDeviceNodes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::pair<int, std::string>> found;
  for (auto& d : m_devices) found.emplace_back(d->minor, d->path);
  std::sort(found.begin(), found.end());
  std::vector<std::string> paths;
  for (auto& f : found) paths.push_back(f.second);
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

std::string FakeKernel::DeviceAttribute(const std::string& path, const std::string& name) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Device* device = DeviceLocked(path);
  if (!device) return "";
  if (name == "is_local") return device->node ? "0" : "1";
  if (name == "guid") return Hex(device->guid, 16);
  if (!device->node) return "";
  if (name == "units") return FakeRom::Units(device->rom);
  if (name == "vendor_name") return device->identity.vendorName;
  if (name == "model_name") return device->identity.modelName;
  if (name == "vendor") return Hex(device->identity.vendorId, 6);
  if (name == "model") return Hex(device->identity.modelId, 6);
  return "";
}

// --- the engine: talkers, late answers, shut-downs -------------------------

void FakeKernel::RunEngine() {
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    const uint64_t now = NowNs();
    for (auto& device : m_devices)
      if (device->onBus && device->node) TalkLocked(*device, now);
    for (auto it = m_later.begin(); it != m_later.end();) {
      if (it->dueNs > now) {
        ++it;
        continue;
      }
      auto fd = m_fds.find(it->fd);
      if (fd != m_fds.end() && !fd->second->hungUp) PushLocked(*fd->second, std::move(it->event));
      it = m_later.erase(it);
    }
    for (size_t i = 1; i < m_devices.size(); ++i) {
      Device& d = *m_devices[i];
      if (!d.onBus && now - d.goneAtNs >= MsToNs(m_graceMs)) {
        ShutDownLocked(d);
        break;  // the list changed
      }
    }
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
  // A burst ends after its frames: the talker is quiet until the next talk.
  if (m_burstFrames > 0) due = std::min<uint64_t>(due, static_cast<uint64_t>(m_burstFrames) * ppf);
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
    m_lastPacketNs = now;
  }
  device.nextPacket = std::max(device.nextPacket, due);
}

void FakeKernel::DeliverPacketLocked(Descriptor& d, uint32_t header, const uint8_t* payload,
                                     uint32_t bytes) {
  // The context takes only the tags it was started for.
  const uint32_t tag = header >> 14 & 3;
  if ((d.tags & (1u << tag)) == 0) return;
  if (d.queue.empty()) {
    ++m_packetsLost;
    return;
  }
  Queued& q = d.queue.front();
  // A packet queued with the sync flag waits for the sy value.
  if (q.sync && (header & 0xF) != d.syncValue) return;
  // A header that would not fit the page makes the kernel hand over the
  // headers it holds first.
  if (d.headers.size() + d.headerSize > kHeaderPageBytes) FlushLocked(d);
  std::memcpy(q.data, payload, std::min(bytes, q.payload));
  const size_t at = d.headers.size();
  d.headers.resize(at + d.headerSize, 0);
  StoreBe32(d.headers.data(), at, header);
  const bool interrupt = q.interrupt;
  d.queue.pop_front();
  if (interrupt) FlushLocked(d);
}

}  // namespace lumoxa::linux_fw
