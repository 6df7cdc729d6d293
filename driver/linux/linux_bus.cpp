/*
 * Answers bus-driver requests with the kernel's FireWire character devices. Submit finds the
 * handle and dispatches by request code; a result is completed at once, while a request that must
 * wait is parked in m_pending until an event, a cancel or Stop ends it. Handles, nodes, resources
 * and pending requests are shared with the event thread under m_mutex, which methods ending in
 * Locked expect to be held. Completions are gathered under the lock and delivered after it is
 * released. Start scans the nodes before it starts the event and notice threads, and Stop joins
 * both before it closes descriptors.
 */
#include "driver/linux/linux_bus.h"

#include <linux/firewire-cdev.h>
#include <linux/firewire-constants.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "driver/common/host_requests.h"
#include "driver/linux/linux_bus_parts.h"
#include "driver/linux/linux_file.h"
#include "platform/device_interfaces.h"
#include "platform/guid.h"
#include "protocol/request_codes.h"
#include "protocol/request_layouts.h"

namespace lumoxa::linux_fw {

using namespace bus_parts;

namespace bus_parts {

// Takes exactly one speed flag; a combination such as 3 has no code and gives UINT32_MAX, like 0.
uint32_t SpeedCode(uint32_t speedFlag) {
  switch (speedFlag) {
    case 1:
      return SCODE_100;
    case 2:
      return SCODE_200;
    case 4:
      return SCODE_400;
    default:
      return UINT32_MAX;
  }
}

// The kernel's firewire-cdev structures carry user addresses as 64-bit integers, whatever the size
// of a pointer in the process.
uint64_t Pointer(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// Taken from the steady clock, so that setting the system time does not stretch or cut a wait.
int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Expects the negative errno that KernelInterface returns: -EACCES becomes kErrorAccessDenied.
// Values without a case, 0 included, become the general failure.
int32_t ErrorOfErrno(int negativeErrno) {
  switch (-negativeErrno) {
    case ENODEV:
    case ENOENT:
    case ENXIO:
      return kErrorDeviceNotConnected;
    case EACCES:
    case EPERM:
      return kErrorAccessDenied;
    case ENOMEM:
      return kErrorNotEnoughMemory;
    case EBUSY:
    case ENOSPC:
      return kErrorNoSystemResources;
    case EINVAL:
      return kErrorInvalidParameter;
    default:
      return kErrorGenFailure;
  }
}

// The node's error answers and a transaction the bus could not carry are
// the device's error; a node still busy after the retries is busy.
int32_t ErrorOfResponse(uint32_t rcode) {
  switch (rcode) {
    case RCODE_COMPLETE:
      return kErrorSuccess;
    case RCODE_BUSY:
    case RCODE_CONFLICT_ERROR:
      return kErrorBusy;
    default:
      return kErrorGenFailure;
  }
}

}  // namespace bus_parts

// The bus has to be owned by a shared_ptr, because Open gets the reference for each file from
// weak_from_this.
std::shared_ptr<LinuxBus> LinuxBus::Create(std::shared_ptr<KernelInterface> kernel,
                                           const LinuxBusConfig& config) {
  return std::shared_ptr<LinuxBus>(new LinuxBus(std::move(kernel), config));
}

LinuxBus::LinuxBus(std::shared_ptr<KernelInterface> kernel, const LinuxBusConfig& config)
    : m_kernel(std::move(kernel)),
      m_config(config),
      m_hostMemory(kHostMemoryBytes, 0),
      m_eventBuffer(kEventBufferBytes) {}

// The threads use this object, so they are joined before its members go; Stop returns at once when
// the bus is not running.
LinuxBus::~LinuxBus() { Stop(); }

bool LinuxBus::Start(std::string* error) {
  std::unique_lock<std::mutex> lock(m_mutex);
  // A second Start on a running bus changes nothing; after Stop the bus can be started again.
  if (m_started) {
    return true;
  }
  m_wakeFd = m_kernel->CreateWakeup();
  m_watchFd = m_kernel->WatchDeviceNodes();
  if (m_wakeFd < 0 || m_watchFd < 0) {
    if (error) {
      *error = "cannot watch /dev for FireWire device nodes";
    }
    // Either call may have succeeded alone, so each descriptor is checked and closed by itself.
    if (m_wakeFd >= 0) {
      m_kernel->Close(m_wakeFd);
    }
    if (m_watchFd >= 0) {
      m_kernel->Close(m_watchFd);
    }
    m_wakeFd = m_watchFd = -1;
    return false;
  }
  m_started = true;
  m_stopping = false;
  ScanLocked();
  lock.unlock();
  // The devices present at the start are in the registry before Start
  // returns, so the program's first enumeration finds them.
  ServeNotices(false);
  // An earlier Stop left this set; it is cleared before the new notice thread exists to see it.
  m_noticesStop = false;
  m_noticeThread = std::thread([this] { ServeNotices(true); });
  m_events = std::thread([this] { RunEvents(); });
  return true;
}

void LinuxBus::Stop() {
  std::vector<Completion> done;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_started) {
      return;
    }
    // The lock is given up again before the join below, since a thread waiting for m_mutex could
    // otherwise never finish.
    m_stopping = true;
  }
  WakeEvents();
  m_events.join();
  {
    std::lock_guard<std::mutex> lock(m_noticeMutex);
    // Set under the notice mutex, so that the notice thread cannot miss the wake-up between
    // testing the flag and going to sleep.
    m_noticesStop = true;
  }
  m_noticeWake.notify_all();
  m_noticeThread.join();
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto& p : m_pending) {
      // The requests are only collected here; CompleteAll runs once the lock is free.
      done.push_back({p.request, kErrorOperationAborted, 0});
    }
    m_pending.clear();
    for (auto& r : m_resources) {
      CloseContextLocked(*r);
    }
    // Host nodes are closed here too, and the entries stay in the list, marked as not present.
    for (auto& n : m_nodes) {
      if (n->fd >= 0) {
        m_kernel->Close(n->fd);
      }
      n->fd = -1;
      n->present = false;
    }
    for (auto& h : m_handles) {
      // Open handles stay valid but cut off: Submit answers them with kErrorDeviceNotConnected
      // until they are closed.
      h->connected = false;
    }
    m_kernel->Close(m_watchFd);
    m_kernel->Close(m_wakeFd);
    m_watchFd = m_wakeFd = -1;
    m_started = false;
    // Wakes requests that gave up the lock to wait for the kernel's answer, as no event thread is
    // left to bring one.
    m_answers.notify_all();
  }
  CompleteAll(done);
  // The registry learns of the removals on this thread, as the threads are gone.
  for (const auto& path : m_announced) {
    DeviceInterfaces::Remove(BusDriverInterfaceClass(), path);
  }
  m_announced.clear();
}

// --- queries ---------------------------------------------------------------

std::vector<std::string> LinuxBus::DevicePaths() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> out;
  for (auto& n : m_nodes) {
    // Only present nodes that are not the host's own are offered, the same condition that Open
    // applies.
    if (n->present && !n->host) {
      out.push_back(n->path);
    }
  }
  return out;
}

std::vector<std::string> LinuxBus::DeniedNodes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_denied;
}

bool LinuxBus::HostPresent() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // A host counts whether its path is in m_hosts or it is an open node marked as host.
  return !m_hosts.empty() || std::any_of(m_nodes.begin(), m_nodes.end(),
                                         [](const auto& n) { return n->present && n->host; });
}

std::vector<NodeReport> LinuxBus::NodeReports() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> paths = m_denied;
  paths.insert(paths.end(), m_hosts.begin(), m_hosts.end());
  for (auto& n : m_nodes) {
    if (n->present) {
      paths.push_back(n->path);
    }
  }
  // In number order: /dev/fw2 before /dev/fw10.
  std::sort(paths.begin(), paths.end(), [](const std::string& a, const std::string& b) {
    // Comparing the length first gives number order because the paths differ only in the digits at
    // their end.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  });
  // A path may come from more than one of the three lists; unique drops only neighbours, so it
  // needs the sort above.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::vector<NodeReport> reports;
  for (const auto& path : paths) {
    reports.push_back(ReportLocked(path));
  }
  return reports;
}

uint64_t LinuxBus::FramesDropped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_framesDropped;
}

int64_t LinuxBus::ResourceFramesDropped(uint32_t resourceHandle) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& r : m_resources) {
    if (r->handle == resourceHandle) {
      return static_cast<int64_t>(r->framesDropped);
    }
  }
  // Tells an unknown resource from one that has dropped no frames, which gives 0.
  return -1;
}

uint64_t LinuxBus::FramesDelivered() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_framesDelivered;
}

uint64_t LinuxBus::FramesDamaged() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  // An assembler's count returns to 0 at Reset and goes away with its resource, so this sum has to
  // take over the count before either happens, or the total would fall.
  uint64_t damaged = m_framesDamagedBefore;
  for (auto& r : m_resources) {
    damaged += r->assembler.DamagedFrames();
  }
  return damaged;
}

LinuxHoldings LinuxBus::Holdings() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  LinuxHoldings h;
  for (auto& c : m_channels) {
    h.channels.push_back(c.channel);
  }
  std::sort(h.channels.begin(), h.channels.end());
  h.bandwidthHandles = m_bandwidth.size();
  h.resources = m_resources.size();
  for (auto& r : m_resources) {
    // A resource holds an isochronous context only while its descriptor is open, so contexts may
    // be fewer than resources.
    h.contexts += r->fd >= 0 ? 1 : 0;
  }
  h.releasedAtClose = m_releasedAtClose;
  return h;
}

size_t LinuxBus::PendingRequestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pending.size();
}

size_t LinuxBus::OpenHandleCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_handles.size();
}

// --- handles ---------------------------------------------------------------

int32_t LinuxBus::Open(const std::string& path, std::unique_ptr<DriverFile>* file) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Node* node = NodeLocked(path);
  if (!node || !node->present || node->host) {
    return kErrorFileNotFound;
  }
  // Empty when no shared_ptr owns the bus any more. Otherwise the reference moves into the file,
  // which keeps the bus alive until the last file is gone.
  std::shared_ptr<LinuxBus> self = weak_from_this().lock();
  if (!self) {
    return kErrorFileNotFound;
  }
  auto handle = std::make_shared<Handle>();
  handle->id = m_nextHandle++;
  handle->path = path;
  *file = std::make_unique<LinuxFile>(std::move(self), handle->id);
  // Moved only now, because the file above still reads the id through this pointer.
  m_handles.push_back(std::move(handle));
  return kErrorSuccess;
}

void LinuxBus::CancelHandle(uint64_t handle) {
  std::vector<Completion> done;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Moves this handle's requests to the end and keeps the others in the order in which they were
    // submitted.
    auto keep = std::stable_partition(m_pending.begin(), m_pending.end(),
                                      [handle](const Pending& p) { return p.handle != handle; });
    for (auto it = keep; it != m_pending.end(); ++it) {
      // The attached buffers went with the request: the resource stops receiving.
      if (it->code == BUSREQ_ATTACH_BUFFERS) {
        for (auto& r : m_resources) {
          if (r->handle != it->resource) {
            continue;
          }
          r->attached = false;
          // A resource that is not listening only loses its buffers; the context of a listening
          // one is closed too, so that no packets arrive for buffers that are gone.
          if (r->listening) {
            CloseContextLocked(*r);
          }
        }
      }
      done.push_back({it->request, kErrorOperationAborted, 0});
    }
    m_pending.erase(keep, m_pending.end());
  }
  CompleteAll(done);
}

void LinuxBus::CloseHandle(uint64_t handle) {
  // Pending requests end first, so that none still refers to a resource released below.
  CancelHandle(handle);
  std::vector<Completion> done;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handles.erase(std::remove_if(m_handles.begin(), m_handles.end(),
                                   [handle](const auto& h) { return h->id == handle; }),
                    m_handles.end());
    // What the handle holds goes back, as a bus driver cleans up after a
    // closed handle.
    std::vector<uint32_t> owned;
    // The resource handles are copied out first, so that m_resources is not being walked while
    // EndResourceLocked changes it.
    for (auto& r : m_resources) {
      if (r->owner == handle) {
        owned.push_back(r->handle);
      }
    }
    for (uint32_t r : owned) {
      EndResourceLocked(r, kErrorOperationAborted, done);
      ++m_releasedAtClose;
    }
    ReleaseHandleReservationsLocked(handle);
  }
  CompleteAll(done);
}

void LinuxBus::CompleteAll(std::vector<Completion>& done) {
  for (auto& c : done) {
    // Must run without m_mutex: a completion may lead its receiver back into the bus, and a
    // std::mutex cannot be locked twice by one thread. A failed request reports 0 bytes.
    c.request->Complete(c.result, c.result == kErrorSuccess ? c.bytes : 0);
  }
  done.clear();
}

// --- requests --------------------------------------------------------------

int32_t LinuxBus::Submit(uint64_t handleId, const std::shared_ptr<IoRequest>& request) {
  // A unique_lock, because DispatchLocked passes it to handlers that release it while they wait
  // for the kernel.
  std::unique_lock<std::mutex> lock(m_mutex);
  auto it = std::find_if(m_handles.begin(), m_handles.end(),
                         [handleId](const auto& h) { return h->id == handleId; });
  Outcome outcome;
  if (it == m_handles.end()) {
    outcome = Outcome::Error(kErrorInvalidHandle);
  } else if (!(*it)->connected) {
    outcome = Outcome::Error(kErrorDeviceNotConnected);
  } else {
    // Held here: a close on another thread may take the handle from the
    // list while this request waits for the kernel.
    const std::shared_ptr<Handle> handle = *it;
    outcome = DispatchLocked(lock, *handle, *request);
  }
  if (outcome.pending) {
    // The handle may have closed while the request waited for the kernel.
    if (HandleOpenLocked(handleId)) {
      Pending p;
      p.request = request;
      p.handle = handleId;
      p.code = request->Code();
      p.resource = outcome.resource;
      p.capacity = outcome.capacity;
      p.card = outcome.card;
      m_pending.push_back(std::move(p));
      // From here another thread may complete the parked request, even before the caller sees
      // kErrorIoPending.
      lock.unlock();
      CompleteAll(outcome.ended);
      return kErrorIoPending;
    }
    outcome = Outcome::Error(kErrorOperationAborted);
  }
  lock.unlock();
  CompleteAll(outcome.ended);
  // Immediate results are completed as well as returned, errors included, so only kErrorIoPending
  // means that a completion is still to come.
  request->Complete(outcome.result, outcome.result == kErrorSuccess ? outcome.bytes : 0);
  return outcome.result;
}

LinuxBus::Outcome LinuxBus::DispatchLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                                           IoRequest& request) {
  // Handlers that are given the lock may release it while the kernel works, so what they looked up
  // before may have changed afterwards; the others run with it held throughout.
  switch (request.Code()) {
    case BUSREQ_NODE_ADDRESS:
      return NodeAddressLocked(handle, request);
    case BUSREQ_CONFIG_INFO:
      return ConfigInfoLocked(handle, request);
    case BUSREQ_ASYNC_READ:
      return AsyncLocked(lock, handle, request, false);
    case BUSREQ_ASYNC_WRITE:
      return AsyncLocked(lock, handle, request, true);
    case BUSREQ_LOCAL_READ:
      return LocalLocked(request, false);
    case BUSREQ_LOCAL_WRITE:
      return LocalLocked(request, true);
    case BUSREQ_HOST_INFO:
      return HostInfoLocked(request);
    case BUSREQ_WAIT_BUS_RESET: {
      Node* node = NodeLocked(handle.path);
      if (!node || !node->present) {
        return Outcome::Error(kErrorDeviceNotConnected);
      }
      // The request is parked with the card of its node, which tells the bus whose reset it waits
      // for.
      Outcome o = Outcome::Pending();
      o.card = node->card;
      return o;
    }
    case BUSREQ_ALLOC_BANDWIDTH:
      return AllocBandwidthLocked(lock, handle, request);
    case BUSREQ_FREE_BANDWIDTH:
      return FreeBandwidthLocked(lock, handle, request);
    case BUSREQ_ALLOC_CHANNEL:
      return AllocChannelLocked(lock, handle, request);
    case BUSREQ_FREE_CHANNEL:
      return FreeChannelLocked(lock, handle, request);
    case BUSREQ_ALLOC_RESOURCES:
      return AllocResourcesLocked(handle, request);
    case BUSREQ_FREE_RESOURCES:
      return FreeResourcesLocked(request);
    case BUSREQ_ATTACH_BUFFERS:
      return AttachLocked(request);
    // Detach and stop share one path and differ in the request size they expect and in the last
    // flag.
    case BUSREQ_DETACH_BUFFERS:
      return EndStreamLocked(request, kDetachBytes, false);
    case BUSREQ_STOP:
      return EndStreamLocked(request, kStopBytes, true);
    case BUSREQ_LISTEN:
      return ListenLocked(request);
    case BUSREQ_READ_FRAME:
      return ReadFrameLocked(request);
    default:
      return Outcome::Error(kErrorNotSupported);
  }
}

LinuxBus::Outcome LinuxBus::LocalLocked(IoRequest& request, bool write) {
  uint32_t bytes = 0;
  // A missing buffer is passed on with size 0, whatever size the request states. The answer comes
  // from m_hostMemory, without a kernel call.
  const int32_t rc = AnswerLocalRequest(request.Buffer(), request.Buffer() ? request.Size() : 0,
                                        write, m_hostMemory, &bytes);
  return rc == kErrorSuccess ? Outcome::Done(bytes) : Outcome::Error(rc);
}

LinuxBus::Outcome LinuxBus::HostInfoLocked(IoRequest& request) {
  uint32_t bytes = 0;
  // The capabilities come from the configuration given to Create, not from the host controller.
  const int32_t rc = AnswerHostInfo(request.Buffer(), request.Buffer() ? request.Size() : 0,
                                    m_config.hostCapabilities, &bytes);
  return rc == kErrorSuccess ? Outcome::Done(bytes) : Outcome::Error(rc);
}

}  // namespace lumoxa::linux_fw
