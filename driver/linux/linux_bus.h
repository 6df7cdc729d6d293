#pragma once
// The bus driver over the kernel's FireWire character devices: a
// DriverBackend that answers the bus driver's requests on device handles
// with the firewire-cdev ioctls and events of the /dev/fw* nodes.
//
// - Each /dev/fw* node that is not the host controller's own is one device
//   interface of the driver's class, with the node's path as its device
//   path. Nodes that come and go (a watch on /dev, a hang-up on a node)
//   arrive and leave as device interfaces; a node the user may not open is
//   left out and listed by DeniedNodes (the host's own node, root's alone,
//   is known by sysfs and not listed). NodeReports tells what each is.
// - Register reads and writes are asynchronous transactions through the
//   handle's own node descriptor (the kernel sends each request to that
//   descriptor's device, whatever node number the program names) at the
//   node's bus generation; busy answers are tried again and a transaction
//   that meets a bus reset is sent again in the new generation, all within
//   LinuxBusConfig::answerTimeoutMs.
// - Channels and bandwidth come from the bus's isochronous resource manager
//   for one bus generation, which each reservation records: a bus reset
//   ends them at the resource manager, so one of an earlier generation is
//   never freed (another talker may hold those units now); what a handle
//   holds is given back when it closes.
// - An isochronous resource is a receive context on a descriptor of its
//   own, with a mapped packet buffer queued in chunks; the packets are put
//   together into whole frames for the frame reads (FrameAssembler). The
//   kernel tells of received packets only at a packet queued to interrupt,
//   so the packet that ends each frame interrupts, and a context that told
//   nothing for a few milliseconds is flushed: a frame is readable within a
//   few milliseconds of its last packet even when the camera then goes
//   quiet. A frame made whole while no frame read waits is dropped and
//   counted.
// - The host's own node answers the host-information, node-address and
//   local requests; the local memory is the backend's own.
//
// Threads: requests may come from any thread. One event thread per bus reads
// the kernel's events (only what poll shows: the kernel's read of a node
// sleeps until an event comes, O_NONBLOCK or not) and completes requests; one notice thread tells
// the device-interface registry of arrivals and removals, so that no notice is ever sent while a
// request waits on the event thread. Both are started by Start and ended by Stop (or the
// destructor). No request is ever completed while the bus's lock is held.

#include <chrono>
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
  // The longest a register access (an asynchronous transaction, with its
  // retries of busy answers and its resend after a bus reset) waits for
  // the kernel's answer: the program's own register bound. It lies far
  // below the kernel's split timeout (2 s unless a node sets it lower), so
  // an answer slower than this always fails here, at this bound, and never
  // races the kernel's RCODE_CANCELLED; the kernel's late answer or cancel
  // is then thrown away.
  uint32_t answerTimeoutMs = 250;
  // The longest wait for the resource manager's answer to a channel or
  // bandwidth request (the kernel runs lock transactions for it): below the
  // program's resource bound of 500 ms, so the program always hears this
  // backend's answer; a grant that comes later is given back.
  uint32_t resourceTimeoutMs = 400;
  // What the host-information request reports: packet reception (0x01) and
  // header count (0x10) are both what this backend's frame reads give.
  uint32_t hostCapabilities = 0x11;
};

// What one FireWire node in /dev is to the program.
struct NodeReport {
  enum class Use {
    kCamera,     // readable, with an IIDC unit: a device interface
    kHost,       // the host controller's own node
    kDenied,     // the user may not open it
    kNotCamera,  // readable, no IIDC unit
  };
  std::string path;
  Use use = Use::kNotCamera;
  bool camera = false;  // an IIDC unit, by the ROM or (denied) by sysfs
  std::string vendor;   // the ROM's vendor name, else its vendor ID in hex
  std::string model;
  std::string units;  // "0xSSSSSS:0xVVVVVV" per unit, as sysfs shows them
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
  // Every FireWire node of /dev as last seen, in path order.
  std::vector<NodeReport> NodeReports() const;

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
  struct Bandwidth;
  struct Channel;

  LinuxBus(std::shared_ptr<KernelInterface> kernel, const LinuxBusConfig& config);

  // LinuxFile's entry points (linux_bus.cpp).
  int32_t Submit(uint64_t handle, const std::shared_ptr<IoRequest>& request);
  void CancelHandle(uint64_t handle);
  void CloseHandle(uint64_t handle);
  static void CompleteAll(std::vector<Completion>& done);

  Outcome DispatchLocked(std::unique_lock<std::mutex>& lock, Handle& handle, IoRequest& request);
  Outcome NodeAddressLocked(Handle& handle, IoRequest& request);
  Outcome ConfigInfoLocked(Handle& handle, IoRequest& request);
  Outcome LocalLocked(IoRequest& request, bool write);
  Outcome HostInfoLocked(IoRequest& request);

  // Asynchronous transactions (linux_bus_async.cpp).
  Outcome AsyncLocked(std::unique_lock<std::mutex>& lock, Handle& handle, IoRequest& request,
                      bool write);
  std::shared_ptr<Waiter> NewWaiterLocked(Node& node);
  // Waits for the waiter's answer until the deadline; false when none came.
  bool WaitLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Waiter>& waiter,
                  std::chrono::steady_clock::time_point deadline);

  // Isochronous resources at the resource manager (linux_bus_iso_resources.cpp).
  Outcome AllocBandwidthLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                               IoRequest& request);
  Outcome FreeBandwidthLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                              IoRequest& request);
  Outcome AllocChannelLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                             IoRequest& request);
  Outcome FreeChannelLocked(std::unique_lock<std::mutex>& lock, Handle& handle, IoRequest& request);
  // One allocation through the handle's node, waited for: 0 with the units
  // or channel granted and the generation they hold for, or an error code.
  int32_t AllocateLocked(std::unique_lock<std::mutex>& lock, Handle& handle, uint64_t channels,
                         uint32_t bandwidth, int32_t* channel, int32_t* units,
                         uint32_t* generation);
  // Gives a reservation of `generation` back, waiting for the answer when
  // given the lock; nothing is sent when the card has moved to another
  // generation, which ended the reservation at the resource manager already.
  void ReleaseLocked(uint32_t card, uint32_t generation, uint64_t channels, uint32_t bandwidth,
                     std::unique_lock<std::mutex>* lock = nullptr);
  // The card's generation as the kernel has it now (not as the events read
  // so far tell); 0 when no node of the card answers.
  uint32_t CurrentGenerationLocked(uint32_t card);
  void ReleaseHandleReservationsLocked(uint64_t handle);

  // Isochronous reception (linux_bus_iso_receive.cpp).
  Outcome AllocResourcesLocked(Handle& handle, IoRequest& request);
  Outcome FreeResourcesLocked(IoRequest& request);
  Outcome AttachLocked(IoRequest& request);
  Outcome ListenLocked(IoRequest& request);
  Outcome EndStreamLocked(IoRequest& request, uint32_t minBytes, bool stop);
  Outcome ReadFrameLocked(IoRequest& request);
  int32_t OpenContextLocked(Resource& resource);
  void CloseContextLocked(Resource& resource);
  void QueueLocked(Resource& resource);
  void IsoInterruptLocked(Resource& resource, const uint8_t* event, size_t bytes,
                          std::vector<Completion>& done);
  void DeliverFrameLocked(Resource& resource, std::vector<Completion>& done);
  void EndResourceLocked(uint32_t handle, int32_t pendingResult, std::vector<Completion>& done);
  // Flushes the contexts that told of no packet for a while; the time to
  // the next flush due, in ms (-1: none listens).
  int FlushIdleContextsLocked();

  // Nodes: enumeration and ROM (linux_bus_nodes.cpp).
  void ScanLocked();
  void AddNodeLocked(const std::string& path);
  void RemoveNodeLocked(const std::string& path, std::vector<Completion>& done);
  void BusResetLocked(Node& node, const uint8_t* event, size_t bytes,
                      std::vector<Completion>& done);
  bool HandleOpenLocked(uint64_t handle) const;
  Node* NodeLocked(const std::string& path);
  Node* AnyNodeOnCardLocked(uint32_t card);
  NodeReport ReportLocked(const std::string& path) const;

  // The event thread (linux_bus_events.cpp).
  void RunEvents();
  void ReadEventsLocked(int fd, std::vector<Completion>& done);
  void DispatchEventLocked(int fd, const uint8_t* event, size_t bytes,
                           std::vector<Completion>& done);
  void WatchEventsLocked(std::vector<Completion>& done);
  void WakeEvents();

  // The notice thread (linux_bus_events.cpp).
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
  std::vector<std::string> m_hosts;  // host nodes known by sysfs, not opened
  std::vector<std::shared_ptr<Handle>> m_handles;
  uint64_t m_nextHandle = 1;
  std::vector<Pending> m_pending;
  std::map<uint64_t, std::shared_ptr<Waiter>> m_waiters;  // by closure
  uint64_t m_nextClosure = 1;
  std::vector<std::unique_ptr<Resource>> m_resources;
  uint32_t m_nextResource = 0x50000001;
  std::map<uint32_t, Bandwidth> m_bandwidth;  // our handle -> reservation
  uint32_t m_nextBandwidth = 0x2000;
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
