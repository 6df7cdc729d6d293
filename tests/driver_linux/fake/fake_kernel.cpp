/*
 * Holds the state of a simulated FireWire bus: its devices, the resource manager's registers, the
 * open descriptors, and the faults a test has asked for. Public methods take the one mutex and
 * then work on that state, while methods ending in Locked expect it to be held already. Plugging,
 * unplugging and replugging all run through a bus reset, which renumbers the nodes, empties the
 * reservations and queues an event for the descriptors concerned. Changes that a sleeping read or
 * poll must see notify a shared condition variable, and the sleeper then looks at the state again.
 */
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
#include "tests/driver_linux/fake/fake_kernel_parts.h"
#include "tests/driver_linux/fake/fake_rom.h"

namespace lumoxa::linux_fw {

using namespace fake_parts;

// The host must be the first device, because other methods find it as entry 0. A null node marks
// it as the host for Open, Unplug and DeviceAttribute. The engine thread starts last, so until
// then the Locked call needs no lock.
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
    // The inner scope releases the mutex before the join; an engine waiting for it could otherwise
    // never finish.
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
  // IDs only grow, so the order is that of plugging in, even when a minor is used again.
  device->order = device->id;
  // The lowest minor no device holds, as the kernel hands them out.
  int minor = 1;
  // With minors 1 and 3 taken, a new node gets 2. A device in its grace period is still in the
  // list and so keeps its minor. The search starts at 1 because the host has /dev/fw0.
  while (std::any_of(m_devices.begin(), m_devices.end(),
                     [minor](const auto& d) { return d->minor == minor; }))
    ++minor;
  device->minor = minor;
  device->path = "/dev/fw" + std::to_string(minor);
  // The host took ID 1, so the first node plugged without a GUID gets 0x0000A0B000000002.
  device->guid = identity.guid != 0 ? identity.guid
                                    : 0x0000A0B000000000ull | static_cast<uint64_t>(device->id);
  // The ROM must be built before the identity and the node are moved into the device, since both
  // are read here.
  device->rom = FakeRom::Build(node.get(), identity, device->guid);
  device->identity = std::move(identity);
  device->node = std::move(node);
  // Copied because the device pointer is null once it has been moved into the list.
  const std::string path = device->path;
  m_devices.push_back(std::move(device));
  InotifyLocked(IN_CREATE, path);
  BusResetLocked();
  return path;
}

// Unknown paths, the host and nodes already off the bus are ignored. The device stays in the list
// with its path and descriptors, and the time noted here is when its grace period began.
void FakeKernel::Unplug(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Device* device = DeviceLocked(path);
  if (!device || !device->onBus || !device->node) return;
  device->onBus = false;
  device->goneAtNs = NowNs();
  BusResetLocked();
}

// Also returns false for a node that never left. Watchers get no record, as the path stayed in
// place throughout.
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

// Only later calls to Open are affected; descriptors already open keep working.
void FakeKernel::Deny(const std::string& path, bool denied) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (Device* device = DeviceLocked(path)) device->denied = denied;
}

void FakeKernel::AllowHostNode(bool allowed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_hostAllowed = allowed;
}

// The path is not looked up, so it need not name a device.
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
  // With nodes A, B, C and generation 1, B gets 0, C gets 1 and A gets 2; in generation 2, C gets
  // 0, A 1 and B 2. A lone node stays at 0. With no nodes the loop is skipped, so there is no
  // division by zero.
  for (size_t i = 0; i < n; ++i) nodes[(i + m_generation) % n]->number = static_cast<int>(i);
  m_devices[0]->number = static_cast<int>(n);
}

// The generation must rise before the numbering, which uses it for the rotation, and the numbering
// must come before any node ID is computed or reported.
void FakeKernel::BusResetLocked() {
  ++m_generation;
  NumberNodesLocked();
  // The resource manager's registers start afresh: every reservation is gone.
  m_channelsAvailable = ~uint64_t{0};
  m_bandwidthAvailable = kBandwidthUnits;
  m_grants.clear();
  // Another talker takes what it needs in the new generation.
  m_channelsAvailable &= ~m_otherChannels;
  // A demand larger than the register takes nothing, as the unsigned value would wrap: 1000 units
  // leave 3915, but 5000 leave all 4915.
  if (m_otherUnits <= m_bandwidthAvailable) m_bandwidthAvailable -= m_otherUnits;
  for (auto& d : m_devices) {
    if (!d->onBus) continue;
    d->nodeId = static_cast<uint32_t>(NodeIdLocked(*d));
    d->generation = m_generation;
    // Called with the mutex held, so a node must not call back into a public method of this class
    // from here.
    if (d->node) d->node->OnBusReset();
  }
  for (auto& [fd, d] : m_fds) {
    // GET_INFO supplies the closure the event carries, so a descriptor that has not called it gets
    // no event.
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

// The descriptors stay in the table until Close. Their queued packets are dropped, but events
// already waiting can still be read.
void FakeKernel::ShutDownLocked(Device& device) {
  for (auto& [fd, d] : m_fds) {
    if (d->kind != Descriptor::kNode || d->device != device.id) continue;
    d->hungUp = true;
    d->started = false;
    d->queue.clear();
  }
  InotifyLocked(IN_DELETE, device.path);
  // The erase destroys the device, so its ID is copied first, and its path must be used before
  // this point.
  const int id = device.id;
  m_devices.erase(std::remove_if(m_devices.begin(), m_devices.end(),
                                 [id](const auto& d) { return d->id == id; }),
                  m_devices.end());
  m_changed.notify_all();
}

void FakeKernel::InotifyLocked(uint32_t mask, const std::string& path) {
  // "/dev/fw3" becomes "fw3". Without a slash, rfind gives npos, which wraps to 0 here and keeps
  // the whole string.
  const std::string name = path.substr(path.rfind('/') + 1);
  inotify_event record{};
  record.wd = 1;
  record.mask = mask;
  record.len = 16;
  std::vector<uint8_t> bytes = EventBytes(record, 16);
  // At most 15 of the 16 name bytes are filled, which leaves the last for the terminating zero.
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

// Descriptors hold an ID rather than a path or pointer: a path can pass to a new device after a
// shutdown, an ID cannot.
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
  // The count replaces what was left of an earlier one and is not added to it, so 0 ends the
  // fault.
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

// Takes effect at the next bus reset; the registers are not touched now.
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
  // The target is a running total: with 7 packets lost so far and 3 asked for, calls are refused
  // until the total reaches 10.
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
  // Watch and wakeup descriptors count too.
  return m_fds.size();
}

size_t FakeKernel::Contexts() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<size_t>(std::count_if(m_fds.begin(), m_fds.end(),
                                           [](const auto& f) { return f.second->hasContext; }));
}

// Close does not release a buffer, so one that was never unmapped still counts here after its
// descriptor is gone.
size_t FakeKernel::MappedBuffers() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_maps.size();
}

uint64_t FakeKernel::ChannelsHeld() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The register marks free channels, so it is inverted: if only channel 5 is taken, the result is
  // 0x20. Channels of the other talker are included, unlike in ClientChannels.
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
  // Grants are cleared by each bus reset, so this sum starts again from 0 in a new generation.
  uint32_t units = 0;
  for (const Grant& g : m_grants) units += g.units;
  return units;
}

size_t FakeKernel::ForeignFrees() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A bus reset leaves this count as it is.
  return m_foreignFrees;
}

uint64_t FakeKernel::PacketsLost() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_packetsLost;
}

}  // namespace lumoxa::linux_fw
