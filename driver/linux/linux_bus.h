#pragma once
// The bus driver over the kernel's FireWire character devices: a
// DriverBackend that answers the bus driver's requests on device handles
// with the firewire-cdev ioctls and events of the /dev/fw* nodes.
//
// - Each /dev/fw* node that is not the host controller's own is one device
//   interface of the driver's class, with the node's path as its device
//   path. Nodes that come and go (a watch on /dev, a hang-up on a node)
//   arrive and leave as device interfaces; a node the user may not open is
//   left out and listed by DeniedNodes.
// - Register reads and writes are asynchronous transactions on the
//   addressed node at the bus generation last seen; a transaction that meets
//   a bus reset is sent once more in the new generation. Every answer of the
//   kernel is waited for with a bound (LinuxBusConfig::answerTimeoutMs).
// - Channels and bandwidth come from the bus's isochronous resource manager
//   for one bus generation; what a handle holds is given back when it closes.
// - An isochronous resource is a receive context on a descriptor of its
//   own, with a mapped packet buffer queued in chunks; the packets are put
//   together into whole frames for the frame reads (FrameAssembler). A frame
//   made whole while no frame read waits is dropped and counted.
// - The host's own node answers the host-information, node-address and
//   local requests; the local memory is the backend's own.
//
// Threads: requests may come from any thread. One event thread per bus reads
// the kernel's events and completes requests; one notice thread tells the
// device-interface registry of arrivals and removals, so that no notice is
// ever sent while a request waits on the event thread. Both are started by
// Start and ended by Stop (or the destructor). No request is ever completed
// while the bus's lock is held.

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
#include "platform/driver_backend.h"

namespace lumoxa::linux_fw {

struct LinuxBusConfig {
  // The longest wait for the kernel's answer to a transaction or to a
  // resource manager request, and for a new generation after a bus reset.
  uint32_t answerTimeoutMs = 2000;
  // What the host-information request reports: packet reception (0x01) and
  // header count (0x10) are both what this backend's frame reads give.
  uint32_t hostCapabilities = 0x11;
};

// What the bus still holds for the program.
struct LinuxHoldings {
  std::vector<int> channels;
  size_t bandwidthHandles = 0;
  size_t resources = 0;
  size_t contexts = 0;  // receive contexts with a descriptor open
  // Channels, bandwidth and resources given back because the handle they
  // were made through closed without freeing them.
  size_t releasedAtClose = 0;
  bool Empty() const { return channels.empty() && bandwidthHandles == 0 && resources == 0; }
};

class LinuxBus : public DriverBackend, public std::enable_shared_from_this<LinuxBus> {
 public:
  static std::shared_ptr<LinuxBus> Create(std::shared_ptr<KernelInterface> kernel,
                                          const LinuxBusConfig& config = {});
  ~LinuxBus() override;
  LinuxBus(const LinuxBus&) = delete;
  LinuxBus& operator=(const LinuxBus&) = delete;

  // Looks at every device node, announces the devices and starts the
  // threads. False with *error when /dev cannot be watched.
  bool Start(std::string* error);
  // Ends the threads and removes the device interfaces; harmless twice.
  void Stop();

  int32_t Open(const std::string& path, std::unique_ptr<DriverFile>* file) override;

  std::vector<std::string> DevicePaths() const;  // announced devices, in order
  std::vector<std::string> DeniedNodes() const;  // nodes the user may not open
  bool HostPresent() const;                      // a host controller's node was seen

  uint64_t FramesDropped() const;
  // FramesDropped of one isochronous resource; -1 for a resource not held.
  int64_t ResourceFramesDropped(uint32_t resourceHandle) const;
  uint64_t FramesDelivered() const;
  uint64_t FramesDamaged() const;
  LinuxHoldings Holdings() const;
  size_t PendingRequestCount() const;
  size_t OpenHandleCount() const;

 private:
  friend class LinuxFile;
  struct Node;
  struct Handle;
  struct Pending;
  struct Waiter;
  struct Resource;
  struct Outcome;
  struct Completion;
  struct Notice;

  LinuxBus(std::shared_ptr<KernelInterface> kernel, const LinuxBusConfig& config);

  // LinuxFile's entry points.
  int32_t Submit(uint64_t handle, const std::shared_ptr<IoRequest>& request);
  void CancelHandle(uint64_t handle);
  void CloseHandle(uint64_t handle);

  Outcome DispatchLocked(std::unique_lock<std::mutex>& lock, Handle& handle, IoRequest& request);
  Outcome NodeAddressLocked(Handle& handle, IoRequest& request);
  Outcome ConfigInfoLocked(Handle& handle, IoRequest& request);
  Outcome LocalLocked(IoRequest& request, bool write);
  Outcome HostInfoLocked(IoRequest& request);
  Outcome AsyncLocked(std::unique_lock<std::mutex>& lock, Handle& handle, IoRequest& request,
                      bool write);
  Outcome AllocBandwidthLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                               IoRequest& request);
  Outcome FreeBandwidthLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                              IoRequest& request);
  Outcome AllocChannelLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                             IoRequest& request);
  Outcome FreeChannelLocked(std::unique_lock<std::mutex>& lock, Handle& handle, IoRequest& request);
  Outcome AllocResourcesLocked(Handle& handle, IoRequest& request);
  Outcome FreeResourcesLocked(IoRequest& request);
  Outcome AttachLocked(IoRequest& request);
  Outcome ListenLocked(IoRequest& request);
  Outcome EndStreamLocked(IoRequest& request, uint32_t minBytes, bool stop);
  Outcome ReadFrameLocked(IoRequest& request);

  // One resource-manager request on a node of the handle's card, waited for:
  // 0 and the units or channel granted, or an error code.
  int32_t IsoResourceLocked(std::unique_lock<std::mutex>& lock, Handle& handle, bool allocate,
                            uint64_t channels, uint32_t bandwidth, int32_t* channel,
                            int32_t* units);
  // Gives a reservation back without waiting for the answer.
  void ReleaseIsoResourceLocked(uint32_t card, uint64_t channels, uint32_t bandwidth);
  std::shared_ptr<Waiter> NewWaiterLocked(Node& node);
  bool WaitLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Waiter>& waiter);

  // Receive contexts.
  int32_t OpenContextLocked(Resource& resource);
  void CloseContextLocked(Resource& resource);
  void QueueLocked(Resource& resource);
  void IsoInterruptLocked(Resource& resource, const uint8_t* event, size_t bytes,
                          std::vector<Completion>& done);
  void DeliverFrameLocked(Resource& resource, std::vector<Completion>& done);
  void EndResourceLocked(uint32_t handle, int32_t pendingResult, std::vector<Completion>& done);

  // Nodes.
  void ScanLocked();
  void AddNodeLocked(const std::string& path);
  void RemoveNodeLocked(const std::string& path, std::vector<Completion>& done);
  void BusResetLocked(Node& node, const uint8_t* event, size_t bytes,
                      std::vector<Completion>& done);
  bool HandleOpenLocked(uint64_t handle) const;
  Node* NodeLocked(const std::string& path);
  Node* NodeByIdLocked(uint32_t card, uint32_t nodeNumber);
  Node* AnyNodeOnCardLocked(uint32_t card);

  // The event thread.
  void RunEvents();
  void ReadEventsLocked(int fd, std::vector<Completion>& done);
  void DispatchEventLocked(int fd, const uint8_t* event, size_t bytes,
                           std::vector<Completion>& done);
  void WatchEventsLocked(std::vector<Completion>& done);
  void WakeEvents();
  static void CompleteAll(std::vector<Completion>& done);

  // The notice thread.
  void QueueNoticeLocked(bool arrival, const std::string& path);
  // Tells the registry what is queued; with untilStopped, waits for more
  // until Stop.
  void ServeNotices(bool untilStopped);

  const std::shared_ptr<KernelInterface> m_kernel;
  const LinuxBusConfig m_config;

  mutable std::mutex m_mutex;
  std::condition_variable m_answers;  // waiters, generations, node removals
  std::vector<std::unique_ptr<Node>> m_nodes;
  std::vector<std::string> m_denied;
  std::vector<std::shared_ptr<Handle>> m_handles;
  uint64_t m_nextHandle = 1;
  std::vector<Pending> m_pending;
  std::map<uint64_t, std::shared_ptr<Waiter>> m_waiters;  // by closure
  uint64_t m_nextClosure = 1;
  std::vector<std::unique_ptr<Resource>> m_resources;
  uint32_t m_nextResource = 0x50000001;
  struct Bandwidth {
    uint32_t units = 0;
    uint32_t card = 0;
    uint64_t owner = 0;
  };
  std::map<uint32_t, Bandwidth> m_bandwidth;  // our handle -> reservation
  uint32_t m_nextBandwidth = 0x2000;
  struct Channel {
    int channel = 0;
    uint32_t card = 0;
    uint64_t owner = 0;
  };
  std::vector<Channel> m_channels;
  size_t m_releasedAtClose = 0;
  std::vector<uint8_t> m_hostMemory;
  uint64_t m_framesDropped = 0;
  uint64_t m_framesDelivered = 0;
  uint64_t m_framesDamagedBefore = 0;  // of resources already freed
  std::vector<uint8_t> m_eventBuffer;  // the event thread's

  int m_watchFd = -1;
  int m_wakeFd = -1;
  bool m_started = false;
  bool m_stopping = false;
  std::thread m_events;

  std::mutex m_noticeMutex;
  std::condition_variable m_noticeWake;
  std::deque<std::pair<bool, std::string>> m_notices;
  std::vector<std::string> m_announced;  // as the registry has them
  bool m_noticesStop = false;
  std::thread m_noticeThread;
};

}  // namespace lumoxa::linux_fw
