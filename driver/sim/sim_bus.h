#pragma once
// The simulated IEEE 1394 bus: a DriverBackend that answers the bus driver's
// requests on device handles exactly as the driver does, with a host node, a
// bus manager for isochronous channels and bandwidth, device nodes (SimNode)
// that each expose one device interface, and an isochronous engine that
// delivers the talkers' frames to listening resources.
//
// Node numbers: a plugged device takes the lowest free number; the host is
// the highest node, one above the highest device, recomputed at every plug
// and bus reset. Plug and Unplug do not signal a bus reset by themselves
// (call BusReset). With renumbering on, a bus reset numbers the devices 0, 1,
// ... in the order they were plugged.
//
// Like a bus driver's cleanup on close, closing a handle frees the channels,
// bandwidth and isochronous resources allocated through it and not freed
// (BusHoldings::releasedAtClose counts them); a free may come through any
// handle of the bus.
//
// Frame reads (BUSREQ_READ_FRAME) complete with status 0 at offset 4 and the
// frame from offset 12; the bytes transferred are the frame bytes delivered
// (not counting the 12 header bytes). A frame larger than the read buffer's
// frame bytes is cut to them and marked with status 1. Offset 8 keeps what
// the caller wrote.
//
// Threads: requests may come from any thread. One engine thread per bus,
// started at construction and ended by the destructor, sleeps until the next
// frame completes. No request is ever completed while the bus's lock is held.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/sim/bus_manager.h"
#include "driver/sim/fault_plan.h"
#include "driver/sim/request_log.h"
#include "driver/sim/sim_node.h"
#include "platform/driver_backend.h"

namespace lumoxa::sim {

struct SimBusConfig {
  uint32_t hostCapabilities = 0x11;  // BUSREQ_HOST_INFO flags: 0x01 packet mode, 0x10 header count
  bool renumberOnReset = false;
  // Request-log entries kept in memory (RequestLog::SetMaxEntries); 0 keeps none.
  size_t logEntries = 0;
};

// What the bus manager and the isochronous side still hold.
struct BusHoldings {
  std::vector<int> channels;    // channels reserved
  size_t bandwidthHandles = 0;  // bandwidth reservations not freed
  uint32_t bandwidthUnitsFree = 0;
  size_t resources = 0;          // isochronous resources not freed
  size_t attachedResources = 0;  // resources with buffers attached
  size_t listeningResources = 0;
  // Channels, bandwidth reservations and resources that the bus took back
  // because the handle they were made through was closed without freeing
  // them, counted since the bus was made. A program that frees what it
  // allocated never raises it.
  size_t releasedAtClose = 0;
  bool Empty() const { return channels.empty() && bandwidthHandles == 0 && resources == 0; }
};

class SimBus : public DriverBackend, public std::enable_shared_from_this<SimBus> {
 public:
  static std::shared_ptr<SimBus> Create(const SimBusConfig& config = {});
  ~SimBus() override;
  SimBus(const SimBus&) = delete;
  SimBus& operator=(const SimBus&) = delete;

  int32_t Open(const std::string& path, std::unique_ptr<DriverFile>* file) override;

  // Topology. Plug returns the device's index on this bus (stable, never
  // reused), -1 when no node number is left; its device interface arrives.
  int Plug(std::shared_ptr<SimNode> node);
  // The device leaves: its interface is removed, its handles fail every
  // request with kErrorDeviceNotConnected (pending ones complete so), its path
  // no longer opens. False for an index that is not plugged.
  bool Unplug(int index);
  // Completes every pending BUSREQ_WAIT_BUS_RESET with success after telling
  // each node (SimNode::OnBusReset).
  void BusReset();
  uint32_t BusResetCount() const;
  std::vector<int> PluggedDevices() const;
  std::string DevicePath(int index) const;  // "" when not plugged
  int NodeNumber(int index) const;          // -1 when not plugged
  int HostNodeNumber() const;
  std::shared_ptr<SimNode> Node(int index) const;
  // Tells the bus that a node's talk changed behind its back (a register
  // write through the bus is seen at once; the engine also looks every
  // 20 ms while a resource listens).
  void NodeChanged(int index);

  void SetHostCapabilities(uint32_t flags);
  // The host's own memory that BUSREQ_LOCAL_READ / _WRITE reach.
  static constexpr uint32_t kHostMemoryBytes = 1024;
  std::vector<uint8_t> HostMemory() const;

  RequestLog& Log() { return m_log; }

  // Fault injection.
  void FailNextRequests(uint32_t code, int count = 1, int32_t error = kErrorGenFailure);
  void FailNextOpens(int index, int count = 1, int32_t error = kErrorGenFailure);
  void FailNextFrameReads(FrameFault kind, int count = 1, int32_t error = kErrorGenFailure);
  // Requests of this code on the device's handles are never answered: they
  // stay pending until they are cancelled, their handle closes or the device
  // leaves, as with a driver or node that has hung. False for an index that
  // is not plugged.
  bool StallRequests(int index, uint32_t code);
  void ClearFaults();

  // Isochronous counters: frames completed while no frame read was waiting
  // for them, and frames delivered to frame reads.
  uint64_t FramesDropped() const { return m_framesDropped.load(); }
  uint64_t FramesDelivered() const { return m_framesDelivered.load(); }
  // FramesDropped of one isochronous resource; -1 for a resource not held.
  int64_t ResourceFramesDropped(uint32_t resourceHandle) const;
  BusHoldings Holdings() const;
  // Requests waiting at the driver (wait-for-reset, attach, frame reads).
  size_t PendingRequestCount() const;
  size_t OpenHandleCount() const;

 private:
  friend class SimFile;
  struct Device;
  struct Handle;
  struct Pending;
  struct Resource;
  struct Delivery;
  struct Outcome;

  explicit SimBus(const SimBusConfig& config);

  // SimFile's entry points.
  int32_t Submit(uint64_t handle, const std::shared_ptr<IoRequest>& request);
  void CancelHandle(uint64_t handle);
  void CloseHandle(uint64_t handle);

  Outcome DispatchLocked(std::unique_lock<std::mutex>& lock, uint64_t handleId, Handle& handle,
                         IoRequest& request);
  Outcome EndStreamLocked(std::unique_lock<std::mutex>& lock, IoRequest& request, uint32_t minBytes,
                          bool stop);
  Outcome FreeResourceLocked(std::unique_lock<std::mutex>& lock, IoRequest& request);
  Outcome AsyncLocked(Handle& handle, IoRequest& request, bool write);
  Outcome ConfigInfoLocked(Handle& handle, IoRequest& request);
  Outcome LocalLocked(IoRequest& request, bool write);
  Outcome AllocResourcesLocked(uint64_t handleId, IoRequest& request);
  Outcome AttachLocked(IoRequest& request);
  Outcome ReadFrameLocked(IoRequest& request);

  Device* DeviceLocked(int index);
  const Device* DeviceLocked(int index) const;
  Device* DeviceByNodeLocked(int nodeNumber);
  bool IsStalledLocked(int index, uint32_t code) const;
  std::shared_ptr<Resource> ResourceLocked(uint32_t handle);
  void RecomputeHostLocked();
  void ObserveTalkLocked(Device& device, uint64_t now);

  // Takes out the pending requests that match, waiting until none of the
  // matching ones is being delivered by the engine; the caller completes them.
  template <typename Pred>
  std::vector<Pending> TakePendingLocked(std::unique_lock<std::mutex>& lock, Pred pred);
  // What the end of a pending request means to the resource it served.
  void ForgetPendingLocked(const Pending& pending);
  void CompleteAll(std::vector<Pending>& pendings, int32_t result);

  // The engine.
  void RunEngine();
  bool FindDeliveryLocked(uint64_t now, Delivery* delivery);
  void Deliver(Delivery& delivery);
  uint64_t NextWakeLocked(uint64_t now) const;
  static uint64_t NowNs();

  mutable std::mutex m_mutex;
  std::condition_variable m_engineWake;
  std::condition_variable m_deliveryDone;
  SimBusConfig m_config;
  std::vector<std::unique_ptr<Device>> m_devices;
  int m_hostNode = 0;
  uint32_t m_resetCount = 0;
  std::vector<uint8_t> m_hostMemory;
  std::vector<std::unique_ptr<Handle>> m_handles;
  uint64_t m_nextHandle = 1;
  std::vector<Pending> m_pending;
  std::vector<Pending> m_delivering;  // frame reads the engine is filling now
  std::vector<std::shared_ptr<Resource>> m_resources;
  uint32_t m_nextResource = 0x40000001;
  size_t m_releasedAtClose = 0;
  BusManager m_manager;
  FaultPlan m_faults;
  RequestLog m_log;
  std::atomic<uint64_t> m_framesDropped{0};
  std::atomic<uint64_t> m_framesDelivered{0};
  bool m_stopEngine = false;
  std::thread m_engine;
};

}  // namespace lumoxa::sim
