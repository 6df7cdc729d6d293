#pragma once
// A fake of the kernel's FireWire character devices for tests, as strict as
// the kernel in every way the Linux backend can notice: one card whose host
// node is /dev/fw0 and whose device nodes are simulated nodes of driver/sim
// (SimCamera, PlainNode).
//
// What it does as the kernel does:
// - read() of a node's descriptor ignores O_NONBLOCK: with no event queued
//   it sleeps until one is queued or the device is shut down. A read that
//   sleeps past a bound is a fault of the caller and counted
//   (ReadsPastBound); every read that slept at all is counted too.
// - GET_INFO with the node's configuration ROM (host-order quadlets) and
//   its bus-reset record; the host's own node is root-only, so opening it
//   fails with EACCES unless AllowHostNode; sysfs attributes (is_local,
//   units, vendor_name, model_name, guid) readable by everyone.
// - SEND_REQUEST goes to the descriptor's own device whatever the
//   destination; every request gets exactly one RESPONSE event: the node's
//   answer, RCODE_GENERATION for a stale generation, or RCODE_CANCELLED when
//   no answer came within the split timeout (2 s by default).
// - ALLOCATE/DEALLOCATE_ISO_RESOURCE_ONCE as lock compare-swaps on the
//   resource manager's BANDWIDTH_AVAILABLE and CHANNELS_AVAILABLE, which a
//   bus reset sets back to their initial values; run in the device's
//   current generation (-EAGAIN for a device that left the bus). Another
//   talker may take channels and bandwidth after every reset. A free of
//   what this client did not allocate in the current generation is carried
//   out as the kernel would and counted (ForeignFrees).
// - Bus resets renumber the surviving nodes (each reset rotates them).
// - Receive contexts: one per descriptor and one per channel (EBUSY), the
//   iso header only, START_ISO refused with nothing queued (ENODATA) or with
//   tags 0 (EINVAL), QUEUE_ISO into the mapped buffer, iso interrupt events
//   only for a packet queued with INTERRUPT, for FLUSH_ISO and for a full
//   header buffer (a page), headers big-endian. A packet that finds nothing
//   queued is lost, as on a real context.
// - A node that leaves the bus causes a bus reset; its device lives on for
//   the grace period (2 s by default) and one that comes back within it
//   keeps its /dev/fwN and its descriptors. After it the device is shut
//   down: its descriptors hang up and /dev loses the node (inotify).
//
// The talkers send their frames packet by packet, spread over the frame
// period; with SetBurstFrames each talk sends that many frames, then the
// talker is quiet, as a camera after a trigger or a one-shot.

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

// What a plugged node's configuration ROM says about itself beyond the
// simulated node's directories.
struct FakeRomIdentity {
  uint32_t vendorId = 0x00A0B0;
  uint32_t modelId = 0x000001;
  std::string vendorName = "Velmora";
  std::string modelName = "Lumoxa";
  // When non-zero: the unit directory announces this specifier and version
  // in place of the simulated node's.
  uint32_t unitSpecifier = 0;
  uint32_t unitVersion = 0;
  uint64_t guid = 0;  // 0: one made from the node's number
};

class FakeKernel : public KernelInterface {
 public:
  static constexpr uint32_t kBandwidthUnits = 4915;  // BANDWIDTH_AVAILABLE's initial value
  static constexpr uint32_t kDefaultSplitTimeoutMs = 2000;
  static constexpr uint32_t kDefaultGracePeriodMs = 2000;
  static constexpr uint32_t kDefaultReadBoundMs = 1000;

  FakeKernel();
  ~FakeKernel() override;

  // The node arrives as /dev/fwN (returned, the lowest free number) after a
  // bus reset; `denied`: the user may not open it from the start.
  std::string Plug(std::shared_ptr<sim::SimNode> node, FakeRomIdentity identity = {},
                   bool denied = false);
  // The node leaves the bus (a bus reset); its device is shut down once the
  // grace period has passed.
  void Unplug(const std::string& path);
  // The node that left comes back: within the grace period it keeps its
  // /dev/fwN and descriptors; false when its device was shut down already.
  bool Replug(const std::string& path);
  void SetGracePeriodMs(uint32_t ms);
  void BusReset();
  uint32_t Generation() const;
  // The node's ID in the current generation (bus 0x3FF), -1 for none.
  int32_t NodeId(const std::string& path) const;
  // Opening the node fails with EACCES while denied.
  void Deny(const std::string& path, bool denied);
  void AllowHostNode(bool allowed);
  // Makes the node's path show up in /dev (or vanish) without anything else.
  void ShowAttributeChange(const std::string& path);

  // Transactions.
  void DropNextResponses(
      int count);  // the node never answers: RCODE_CANCELLED at the split timeout
  void DelayNextResponses(int count, uint32_t ms);     // the node answers late
  void AnswerNextRequests(uint32_t rcode, int count);  // e.g. RCODE_BUSY, RCODE_CONFLICT_ERROR
  void SetSplitTimeoutMs(uint32_t ms);
  void ResetDuringNextRequests(int count);  // the request meets a bus reset
  size_t RequestsSent() const;

  // The isochronous resource manager.
  void SetResourceManagerBusy(bool busy);   // allocations are refused
  void DropNextResourceAnswers(int count);  // allocations answered late: never
  // After every bus reset another talker takes these channels and units.
  void SetOtherTalker(uint64_t channels, uint32_t units);
  uint64_t ChannelsHeld() const;   // bit c: channel c not available at the resource manager
  uint32_t BandwidthFree() const;  // BANDWIDTH_AVAILABLE
  // What this client holds in the current generation.
  uint64_t ClientChannels() const;
  uint32_t ClientBandwidth() const;
  // Frees of channels or units this client did not allocate in the
  // current generation.
  size_t ForeignFrees() const;

  // The isochronous stream. Every `every`th packet of every talker is sent
  // short (half its bytes) or oversized (8 bytes more than its packet size).
  void SetShortPackets(int every);
  void SetOversizedPackets(int every);
  // The next `count` QUEUE_ISO calls take no packets, as a kernel whose
  // queue is full; with RefuseQueuesUntilLost every call takes none until
  // that many packets found nothing queued (the queue surely ran dry).
  void RefuseNextQueues(int count);
  void RefuseQueuesUntilLost(uint64_t packets);
  // Each talk sends this many frames, then the talker is quiet (0: no end).
  void SetBurstFrames(int frames);
  // When the last packet of any talker went out (steady clock, ns), 0 if none.
  uint64_t LastPacketNs() const;
  uint64_t PacketsLost() const;
  size_t Flushes() const;  // FLUSH_ISO calls

  // Reads that slept, and reads that slept past the bound (a fault).
  void SetReadBoundMs(uint32_t ms);
  size_t ReadsThatSlept() const;
  size_t ReadsPastBound() const;

  // What is left open.
  size_t OpenDescriptors() const;
  size_t Contexts() const;
  size_t MappedBuffers() const;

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
  std::string DeviceAttribute(const std::string& path, const std::string& name) override;

 private:
  struct Device;
  struct Descriptor;
  struct Queued;
  struct Grant;
  struct Later;

  void BusResetLocked();
  void InotifyLocked(uint32_t mask, const std::string& path);
  void PushLocked(Descriptor& d, std::vector<uint8_t> event);
  Device* DeviceLocked(const std::string& path);  // the device /dev/path names now
  Device* DeviceByIdLocked(int id);
  const Device* DeviceLocked(const std::string& path) const;
  int32_t NodeIdLocked(const Device& device) const;
  uint32_t HostNodeLocked() const;
  void NumberNodesLocked();
  int GetInfoLocked(Descriptor& d, Device& device, void* argument);
  int SendRequestLocked(Descriptor& d, Device& device, void* argument);
  int IsoResourceLocked(Descriptor& d, Device& device, bool allocate, void* argument);
  int CreateContextLocked(Descriptor& d, void* argument);
  int QueueIsoLocked(Descriptor& d, void* argument);
  int StartIsoLocked(Descriptor& d, void* argument);
  void FlushLocked(Descriptor& d);
  void ShutDownLocked(Device& device);
  void RunEngine();
  void TalkLocked(Device& device, uint64_t now);
  void DeliverPacketLocked(Descriptor& d, uint32_t header, const uint8_t* payload, uint32_t bytes);

  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::unique_ptr<Device>> m_devices;  // [0] is the host
  std::map<int, std::unique_ptr<Descriptor>> m_fds;
  int m_nextFd = 1000;
  int m_nextDeviceId = 1;
  uint32_t m_generation = 1;
  bool m_hostAllowed = false;
  uint32_t m_graceMs = kDefaultGracePeriodMs;
  uint32_t m_splitTimeoutMs = kDefaultSplitTimeoutMs;
  uint32_t m_readBoundMs = kDefaultReadBoundMs;
  // The resource manager's registers: a set bit is an available channel.
  uint64_t m_channelsAvailable = ~uint64_t{0};
  uint32_t m_bandwidthAvailable = kBandwidthUnits;
  std::vector<Grant> m_grants;  // this client's, in the current generation
  uint64_t m_otherChannels = 0;
  uint32_t m_otherUnits = 0;
  size_t m_foreignFrees = 0;
  uint32_t m_resourceHandles = 0;
  int m_dropResponses = 0;
  int m_delayResponses = 0;
  uint32_t m_delayMs = 0;
  uint32_t m_answerRcode = 0;
  int m_answerCount = 0;
  int m_resetDuring = 0;
  size_t m_requestsSent = 0;
  bool m_irmBusy = false;
  int m_dropResourceAnswers = 0;
  int m_shortEvery = 0;
  int m_oversizedEvery = 0;
  int m_refuseQueues = 0;
  uint64_t m_refuseUntilLost = 0;  // refuse while fewer packets were lost
  int m_burstFrames = 0;
  uint64_t m_lastPacketNs = 0;
  size_t m_flushes = 0;
  size_t m_readsSlept = 0;
  size_t m_readsPastBound = 0;
  std::deque<Later> m_later;  // events the engine pushes when they are due
  std::map<uint8_t*, std::pair<std::unique_ptr<uint8_t[]>, size_t>> m_maps;
  uint64_t m_packetsLost = 0;
  bool m_stop = false;
  std::thread m_engine;
};

}  // namespace lumoxa::linux_fw
