#pragma once
// A fake of the kernel's FireWire character devices for tests: one card
// whose host node is /dev/fw0 and whose device nodes are simulated nodes of
// driver/sim (SimCamera, PlainNode). It answers the firewire-cdev ioctls
// and events the Linux backend uses: GET_INFO with the node's configuration
// ROM (host-order quadlets, built from the node's directories) and its
// bus-reset record, SEND_REQUEST answered by the node's registers,
// ALLOCATE/DEALLOCATE_ISO_RESOURCE_ONCE at a resource manager of 64
// channels and 4915 bandwidth units that a bus reset clears, receive
// contexts with a mapped buffer, QUEUE_ISO, START_ISO (with the sy match of
// the SYNC flag) and STOP_ISO, and iso interrupt events with big-endian
// packet headers. The talkers send their frames packet by packet, spread
// over the frame period; a packet that finds nothing queued is lost, as on
// a real context. Plugging and unplugging show in /dev (inotify records) and
// cause a bus reset; an unplugged node's descriptors hang up.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/linux/kernel_interface.h"
#include "driver/sim/sim_node.h"

namespace lumoxa::linux_fw {

class FakeKernel : public KernelInterface {
 public:
  FakeKernel();
  ~FakeKernel() override;

  // The node arrives as /dev/fwN (returned) after a bus reset.
  std::string Plug(std::shared_ptr<sim::SimNode> node);
  // The node leaves: its descriptors hang up, /dev loses it, the bus resets.
  void Unplug(const std::string& path);
  void BusReset();
  uint32_t Generation() const;
  // Opening the node fails with EACCES while denied.
  void Deny(const std::string& path, bool denied);
  // Makes the node's path show up in /dev (or vanish) without anything else.
  void ShowAttributeChange(const std::string& path);

  // Faults.
  void DropNextResponses(int count);        // transactions that never get an answer
  void ResetDuringNextRequests(int count);  // the request meets a bus reset
  void SetResourceManagerBusy(bool busy);   // allocations are refused
  void DropNextResourceAnswers(int count);  // allocations answered late: never
  // Every `every`th packet of every talker is sent short (half its bytes) or
  // oversized (8 bytes more than the talker's packet size).
  void SetShortPackets(int every);
  void SetOversizedPackets(int every);
  // The next `count` QUEUE_ISO calls take no packets, as a kernel whose
  // queue is full.
  void RefuseNextQueues(int count);

  // What is left open.
  size_t OpenDescriptors() const;
  size_t Contexts() const;
  size_t MappedBuffers() const;
  uint64_t ChannelsHeld() const;  // bit c: channel c held at the resource manager
  uint32_t BandwidthFree() const;
  uint64_t PacketsLost() const;

  // The kernel interface.
  int Open(const std::string& path) override;
  void Close(int fd) override;
  int Ioctl(int fd, unsigned long request, void* argument) override;
  ssize_t Read(int fd, void* buffer, size_t bytes) override;
  int Poll(pollfd* fds, size_t count, int timeoutMs) override;
  void* Map(int fd, size_t bytes) override;
  void Unmap(void* address, size_t bytes) override;
  std::vector<std::string> ListDeviceNodes() override;
  int WatchDeviceNodes() override;
  int CreateWakeup() override;
  void Wake(int fd) override;

  static constexpr uint32_t kBandwidthUnits = 4915;

 private:
  struct Device;
  struct Descriptor;
  struct Queued;

  void BusResetLocked();
  void InotifyLocked(uint32_t mask, const std::string& path);
  void PushLocked(Descriptor& d, std::vector<uint8_t> event);
  Device* DeviceLocked(const std::string& path);
  int32_t NodeIdLocked(const Device& device) const;
  uint32_t HostNodeLocked() const;
  int SendRequestLocked(Descriptor& d, Device& device, void* argument);
  int IsoResourceLocked(Descriptor& d, bool allocate, void* argument);
  int QueueIsoLocked(Descriptor& d, void* argument);
  void RunEngine();
  void TalkLocked(Device& device, uint64_t now);
  void DeliverPacketLocked(Descriptor& d, uint32_t header, const uint8_t* payload, uint32_t bytes);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::unique_ptr<Device>> m_devices;  // [0] is the host
  std::map<int, std::unique_ptr<Descriptor>> m_fds;
  int m_nextFd = 1000;
  uint32_t m_generation = 1;
  uint64_t m_channels = 0;
  uint32_t m_bandwidthFree = kBandwidthUnits;
  int m_dropResponses = 0;
  int m_resetDuring = 0;
  bool m_irmBusy = false;
  int m_dropResourceAnswers = 0;
  int m_shortEvery = 0;
  int m_oversizedEvery = 0;
  int m_refuseQueues = 0;
  int m_nextMinor = 1;
  std::map<uint8_t*, std::pair<std::unique_ptr<uint8_t[]>, size_t>> m_maps;
  uint64_t m_packetsLost = 0;
  bool m_stop = false;
  std::thread m_engine;
};

}  // namespace lumoxa::linux_fw
