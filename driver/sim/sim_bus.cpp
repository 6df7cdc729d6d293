/*
 * Answers bus driver requests in memory and plays isochronous frames to listening resources at the
 * pace of the nodes that talk. Submit checks the handle, applies injected faults and dispatches; a
 * request is then completed at once or parked in m_pending. An engine thread pairs parked frame
 * reads with frames that have come due and fills them. m_mutex guards the shared state, while
 * requests are completed and frames rendered after it is released. A client allocates a resource,
 * attaches buffers, listens and queues reads, then stops or detaches and frees; closing its handle
 * releases what is left.
 */
#include "driver/sim/sim_bus.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>

#include "driver/common/config_info_answer.h"
#include "driver/common/descriptor_buffer.h"
#include "driver/common/host_requests.h"
#include "driver/common/resource_request.h"
#include "driver/sim/bus_requests.h"
#include "driver/sim/iso_stream.h"
#include "driver/sim/sim_file.h"
#include "platform/byte_order.h"
#include "platform/device_interfaces.h"
#include "platform/error_codes.h"
#include "platform/guid.h"
#include "protocol/request_codes.h"
#include "protocol/request_layouts.h"

namespace lumoxa::sim {

namespace {

// A made-up company id for the EUI-64 of the simulated nodes.
constexpr uint32_t kEuiCompany = 0x4C4D5800;
// Descriptors one attach may carry.
constexpr uint32_t kMaxDescriptors = 64;

// While a resource listens the engine looks at the talkers at least this often,
// so a change made to a node behind the bus's back is seen.
constexpr uint64_t kTalkPollNs = 20'000'000;
// A resource this many frames behind skips the rest at the next pass.
constexpr int kMaxCatchUpFrames = 100000;
// Node numbers have six bits and 63 is the broadcast address. With 62 devices on numbers 0 to 61,
// the host still gets 62 from RecomputeHostLocked.
constexpr int kMaxDeviceNodes = 62;

// Builds the path that Open matches exactly. Serial 3 gives \\?\sim1394#lumoxa#3# followed by the
// class GUID in lower case.
std::string DevicePathFor(uint32_t serial) {
  std::string guid = BusDriverInterfaceClass().ToString();
  for (char& c : guid) {
    // The detour through unsigned char matters because tolower is undefined for a negative char.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return "\\\\?\\sim1394#lumoxa#" + std::to_string(serial) + "#" + guid;
}

// Five big-endian quadlets: the header and the four it counts as info length. A max_rec of 8
// announces asynchronous payloads up to 2^(8+1) = 512 bytes.
std::vector<uint8_t> BusInfoBlock(uint32_t euiHigh, uint32_t euiLow) {
  std::vector<uint8_t> block(20);
  StoreBe32(block.data(), 0, 0x04040000);  // info length 4, CRC length 4
  StoreBe32(block.data(), 4, 0x31333934);  // "1394"
  StoreBe32(block.data(), 8, 0xE0648000);  // isochronous capable, max_rec 8
  StoreBe32(block.data(), 12, euiHigh);
  StoreBe32(block.data(), 16, euiLow);
  return block;
}

}  // namespace

// A node that is or was on the bus. Unplug only clears plugged and leaves the entry in m_devices,
// so index remains its position there and the device number stored in an open Handle still
// resolves.
struct SimBus::Device {
  int index = 0;
  std::shared_ptr<SimNode> node;
  std::string path;
  int nodeNumber = 0;
  bool plugged = true;
  IsoTalk talk;
  uint64_t talkStartNs = 0;  // when the current talk began
  // False until the first look at the node, so that look sets talkStartNs even if the generation
  // equals the default one in talk.
  bool talkSeen = false;
  std::vector<uint32_t> stalledCodes;  // requests never answered (StallRequests)
};

// One open file. After an unplug it stays in the list with connected false, and its requests get
// kErrorDeviceNotConnected until it is closed. Plugging the node again makes a new Device, so the
// old handle does not come back to life.
struct SimBus::Handle {
  uint64_t id = 0;
  int device = 0;
  bool connected = true;
};

// A request whose answer is still owed. It sits in m_pending until a taker removes it, or the
// engine moves a frame read to m_delivering; whoever removes it must complete it once.
struct SimBus::Pending {
  std::shared_ptr<IoRequest> request;
  uint64_t handle = 0;
  uint32_t code = 0;
  uint64_t logId = 0;
  // 0 for a request tied to no resource, such as a wait for a bus reset or a stalled request.
  uint32_t resource = 0;  // attach and frame reads: the resource they serve
  uint32_t capacity = 0;  // frame reads: frame bytes the buffer holds
};

// One isochronous receive context. It goes from allocated to attached to listening, and Listen is
// refused without an attach. Shared ownership lets a Delivery keep using the scratch frames after
// the lock is released.
struct SimBus::Resource {
  uint32_t handle = 0;
  uint64_t owner = 0;  // the bus handle it was allocated through
  uint32_t speed = 0;
  uint32_t flags = 0;
  uint32_t channel = 0;
  uint32_t bytesPerPacket = 0;
  uint32_t descriptors = 0;
  uint32_t dataBytes = 0;
  bool attached = false;
  bool sync = false;
  bool listening = false;
  uint64_t framesDropped = 0;  // completed while no frame read was pending
  IsoStream stream;
  // Used by the engine thread only: the last two frames rendered, so a
  // delivery without sy synchronisation renders each frame once.
  std::vector<uint8_t> scratch[2];
  // UINT64_MAX marks a slot that holds no rendered frame.
  uint64_t scratchFrame[2] = {UINT64_MAX, UINT64_MAX};
  // This field and the three after it identify the talk the scratch frames belong to; a difference
  // in one of them makes Deliver allocate and render afresh.
  const SimNode* scratchNode = nullptr;
  uint64_t scratchGeneration = 0;
  uint64_t scratchStartNs = 0;
  uint32_t scratchBytes = 0;
};

// Everything Deliver needs, copied under the lock so that it can work without it while nodes are
// unplugged or talks change.
struct SimBus::Delivery {
  std::shared_ptr<Resource> resource;
  std::shared_ptr<SimNode> node;
  IsoTalk talk;
  uint64_t talkStartNs = 0;
  uint64_t frame = 0;
  uint32_t offset = 0;
  Pending read;
  std::optional<FrameFaultShot> fault;
};

// What a dispatched request came to. With pending set, Submit parks the request with resource and
// capacity; otherwise it completes it with result and bytes. The requests in ended are already out
// of m_pending, so they must be completed even when result is an error.
struct SimBus::Outcome {
  bool pending = false;
  int32_t result = kErrorSuccess;
  uint32_t bytes = 0;
  uint32_t resource = 0;
  uint32_t capacity = 0;
  // Other requests this one ended (an attach ended by a stop, ...).
  std::vector<std::pair<Pending, int32_t>> ended;

  static Outcome Error(int32_t code) {
    Outcome o;
    o.result = code;
    return o;
  }
  static Outcome Done(uint32_t bytes) {
    Outcome o;
    o.bytes = bytes;
    return o;
  }
};

// ---------------------------------------------------------------------------

std::shared_ptr<SimBus> SimBus::Create(const SimBusConfig& config) {
  // The bus has to be owned by a shared_ptr: Open obtains its own reference through weak_from_this
  // and fails without one.
  return std::shared_ptr<SimBus>(new SimBus(config));
}

SimBus::SimBus(const SimBusConfig& config) : m_config(config), m_hostMemory(kHostMemoryBytes, 0) {
  m_log.SetMaxEntries(config.logEntries);
  // Started last, in the body, because the thread uses the mutex, the lists and the log at once,
  // and members are all constructed by then.
  m_engine = std::thread([this] { RunEngine(); });
}

// Stops the engine first, then ends leftover requests and withdraws the device paths that are
// still announced.
SimBus::~SimBus() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopEngine = true;
  }
  m_engineWake.notify_all();
  // Joined without the lock, since the engine must retake the mutex to see m_stopEngine. After
  // this no delivery can be writing into a buffer.
  m_engine.join();
  // Every open file holds the bus, so nothing can be pending here; finish
  // whatever is anyway rather than leave a caller waiting.
  std::vector<Pending> left;
  std::vector<std::string> paths;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    left.swap(m_pending);
    for (auto& d : m_devices) {
      if (d->plugged) {
        paths.push_back(d->path);
      }
    }
  }
  CompleteAll(left, kErrorOperationAborted);
  for (const auto& path : paths) {
    DeviceInterfaces::Remove(BusDriverInterfaceClass(), path);
  }
}

// --- topology --------------------------------------------------------------

int SimBus::Plug(std::shared_ptr<SimNode> node) {
  // Returns the new device's index, or -1 for a null node or a full bus. The arrival is announced
  // last and without the lock, so an Open made in response finds the path and can lock the bus.
  if (!node) {
    return -1;
  }
  // Serial numbers count for the whole process, so buses that plug at the
  // same time (or one that still has its devices out) never share a path.
  static std::atomic<uint32_t> nextSerial{1};
  const std::string path = DevicePathFor(nextSerial++);

  int index;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Counted in the same hold of the lock as the plug, so plugs from several
    // threads cannot together pass the bus's node numbers.
    int plugged = 0;
    for (auto& d : m_devices) {
      plugged += d->plugged ? 1 : 0;
    }
    if (plugged >= kMaxDeviceNodes) {
      return -1;
    }
    auto device = std::make_unique<Device>();
    index = static_cast<int>(m_devices.size());
    device->index = index;
    device->node = std::move(node);
    device->path = path;
    int number = 0;
    // Finds the lowest number no plugged device uses; the break leaves before the increment. With
    // 0 and 2 in use, 0 is taken, 1 is free, and the device becomes node 1.
    for (bool taken = true; taken; ++number) {
      taken = std::any_of(m_devices.begin(), m_devices.end(), [number](const auto& d) {
        return d->plugged && d->nodeNumber == number;
      });
      if (!taken) {
        break;
      }
    }
    device->nodeNumber = number;
    // A node may already be talking when it is plugged; its frame clock then starts now.
    ObserveTalkLocked(*device, NowNs());
    m_devices.push_back(std::move(device));
    RecomputeHostLocked();
  }
  m_engineWake.notify_all();
  DeviceInterfaces::Arrive(BusDriverInterfaceClass(), path);
  return index;
}

// Takes a device off the bus and ends the requests of its handles with kErrorDeviceNotConnected.
// Other node numbers, and the host's, stay as they are until the next Plug or BusReset.
bool SimBus::Unplug(int index) {
  std::vector<Pending> ended;
  std::string path;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    Device* device = DeviceLocked(index);
    if (!device || !device->plugged) {
      return false;
    }
    device->plugged = false;
    path = device->path;
    std::vector<uint64_t> handles;
    for (auto& h : m_handles) {
      if (h->device == index) {
        // Marked before TakePendingLocked, which may let the lock go while the engine finishes a
        // frame: a request submitted in that gap is refused instead of being parked after the
        // sweep.
        h->connected = false;
        handles.push_back(h->id);
      }
    }
    ended = TakePendingLocked(lock, [&handles](const Pending& p) {
      return std::find(handles.begin(), handles.end(), p.handle) != handles.end();
    });
    for (const auto& p : ended) {
      ForgetPendingLocked(p);
    }
  }
  m_engineWake.notify_all();
  CompleteAll(ended, kErrorDeviceNotConnected);
  DeviceInterfaces::Remove(BusDriverInterfaceClass(), path);
  return true;
}

// Counts the reset, renumbers if configured, tells the plugged nodes and then ends the waits for a
// reset. The nodes come before the waits, so a client woken by its wait finds them already reset.
void SimBus::BusReset() {
  std::vector<Pending> waits;
  std::vector<std::shared_ptr<SimNode>> nodes;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_resetCount;
    if (m_config.renumberOnReset) {
      // Closes gaps in plug order: devices left on 0 and 2 become 0 and 1, and the host moves from
      // 3 to 2.
      int number = 0;
      for (auto& d : m_devices) {
        if (d->plugged) {
          d->nodeNumber = number++;
        }
      }
    }
    RecomputeHostLocked();
    // Only frame reads are ever in m_delivering, so this call does not wait for the engine and the
    // lock is held throughout.
    waits =
        TakePendingLocked(lock, [](const Pending& p) { return p.code == BUSREQ_WAIT_BUS_RESET; });
    for (auto& d : m_devices) {
      if (d->plugged) {
        nodes.push_back(d->node);
      }
    }
  }
  for (auto& node : nodes) {
    // Called without the lock on shared copies: a node may call back into the bus, and an unplug
    // meanwhile cannot destroy it.
    node->OnBusReset();
  }
  m_engineWake.notify_all();
  CompleteAll(waits, kErrorSuccess);
}

uint32_t SimBus::BusResetCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_resetCount;
}

std::vector<int> SimBus::PluggedDevices() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<int> out;
  for (auto& d : m_devices) {
    if (d->plugged) {
      out.push_back(d->index);
    }
  }
  return out;
}

std::string SimBus::DevicePath(int index) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Device* d = DeviceLocked(index);
  return d && d->plugged ? d->path : std::string();
}

int SimBus::NodeNumber(int index) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Device* d = DeviceLocked(index);
  return d && d->plugged ? d->nodeNumber : -1;
}

int SimBus::HostNodeNumber() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_hostNode;
}

// The caller shares ownership, so the node stays usable after an unplug; null for an unknown or
// unplugged index.
std::shared_ptr<SimNode> SimBus::Node(int index) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  const Device* d = DeviceLocked(index);
  return d && d->plugged ? d->node : nullptr;
}

// Tells the bus that a node's talk was altered directly. The new talk's clock then starts now, not
// when the engine next happens to look, which can be up to kTalkPollNs later while a resource
// listens.
void SimBus::NodeChanged(int index) {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    Device* d = DeviceLocked(index);
    if (!d || !d->plugged) {
      return;
    }
    ObserveTalkLocked(*d, NowNs());
  }
  m_engineWake.notify_all();
}

void SimBus::SetHostCapabilities(uint32_t flags) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_config.hostCapabilities = flags;
}

std::vector<uint8_t> SimBus::HostMemory() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_hostMemory;
}

// --- faults and queries ----------------------------------------------------

void SimBus::FailNextRequests(uint32_t code, int count, int32_t error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults.FailRequests(code, count, error);
}

void SimBus::FailNextOpens(int index, int count, int32_t error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults.FailOpens(index, count, error);
}

// A shot is used up only when a due frame meets a pending read; frames dropped for want of a read
// leave the count alone.
void SimBus::FailNextFrameReads(FrameFault kind, int count, int32_t error) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults.FailFrameReads(kind, count, error);
}

// Holds back later requests of this code on the device. Those already pending are not affected.
bool SimBus::StallRequests(int index, uint32_t code) {
  std::lock_guard<std::mutex> lock(m_mutex);
  Device* device = DeviceLocked(index);
  if (!device || !device->plugged) {
    return false;
  }
  device->stalledCodes.push_back(code);
  return true;
}

// Requests that were stalled earlier remain pending; only new ones are answered again.
void SimBus::ClearFaults() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_faults.Clear();
  for (auto& device : m_devices) {
    device->stalledCodes.clear();
  }
}

BusHoldings SimBus::Holdings() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  BusHoldings h;
  h.channels = m_manager.HeldChannels();
  h.bandwidthHandles = m_manager.BandwidthHandleCount();
  h.bandwidthUnitsFree = m_manager.UnitsFree();
  h.resources = m_resources.size();
  h.releasedAtClose = m_releasedAtClose;
  for (auto& r : m_resources) {
    h.attachedResources += r->attached ? 1 : 0;
    h.listeningResources += r->listening ? 1 : 0;
  }
  return h;
}

// Includes the read being filled. It passes from m_pending to m_delivering in one hold of the
// lock, so it is not missed in between, and it may still count for a moment after its completion.
size_t SimBus::PendingRequestCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_pending.size() + m_delivering.size();
}

size_t SimBus::OpenHandleCount() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_handles.size();
}

// --- handles ---------------------------------------------------------------

int32_t SimBus::Open(const std::string& path, std::unique_ptr<DriverFile>* file) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // An unplugged device keeps its path in the list but cannot be opened by it.
  auto it = std::find_if(m_devices.begin(), m_devices.end(),
                         [&path](const auto& d) { return d->plugged && d->path == path; });
  if (it == m_devices.end()) {
    return kErrorFileNotFound;
  }
  // Asked only once the path has matched, so opening an unknown path does not use up an injected
  // failure.
  if (auto error = m_faults.TakeOpenFault((*it)->index)) {
    return *error;
  }
  std::shared_ptr<SimBus> self = weak_from_this().lock();
  // No shared owner is left when the bus is already being destroyed.
  if (!self) {
    return kErrorFileNotFound;
  }
  auto handle = std::make_unique<Handle>();
  handle->id = m_nextHandle++;
  handle->device = (*it)->index;
  *file = std::make_unique<SimFile>(std::move(self), handle->id);
  m_handles.push_back(std::move(handle));
  return kErrorSuccess;
}

// Aborts what the handle has pending but leaves it open. Cancelling its attach also detaches the
// resource, through ForgetPendingLocked, so receiving again takes a new attach and a new listen.
void SimBus::CancelHandle(uint64_t handle) {
  std::vector<Pending> ended;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    ended = TakePendingLocked(lock, [handle](const Pending& p) { return p.handle == handle; });
    for (const auto& p : ended) {
      ForgetPendingLocked(p);
    }
  }
  m_engineWake.notify_all();
  CompleteAll(ended, kErrorOperationAborted);
}

void SimBus::CloseHandle(uint64_t handle) {
  std::vector<Pending> ended;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The handle goes before its requests are taken, in one hold of the lock:
    // a request racing the close then either is taken here or finds no
    // handle, and none is left pending on a handle that no longer exists.
    m_handles.erase(std::remove_if(m_handles.begin(), m_handles.end(),
                                   [handle](const auto& h) { return h->id == handle; }),
                    m_handles.end());
    // The closed handle's resources go, with whatever requests of other
    // handles still wait on them.
    std::vector<uint32_t> owned;
    for (const auto& r : m_resources) {
      if (r->owner == handle) {
        owned.push_back(r->handle);
      }
    }
    // If handle 1 owns resource 5 and handle 2 has a read waiting on it, closing handle 1 aborts
    // that read too, since no frame could reach it any more.
    ended = TakePendingLocked(lock, [handle, &owned](const Pending& p) {
      return p.handle == handle ||
             (p.resource != 0 && std::find(owned.begin(), owned.end(), p.resource) != owned.end());
    });
    for (const auto& p : ended) {
      // Matters for an attach this handle made on a resource another handle owns: that resource
      // survives and must become attachable again.
      ForgetPendingLocked(p);
    }
    if (!owned.empty()) {
      // Counted after the wait above, so a resource freed during it is not reported as released by
      // the close.
      const size_t before = m_resources.size();
      m_resources.erase(std::remove_if(m_resources.begin(), m_resources.end(),
                                       [handle](const auto& r) { return r->owner == handle; }),
                        m_resources.end());
      m_releasedAtClose += before - m_resources.size();
    }
    // Bandwidth and channels were recorded under this handle's id when allocated; those not yet
    // freed are released and counted here.
    m_releasedAtClose += m_manager.ReleaseOwner(handle);
  }
  m_engineWake.notify_all();
  CompleteAll(ended, kErrorOperationAborted);
}

// Removes the matching requests from m_pending and hands them to the caller, who must complete
// them after unlocking. The lock may be released while waiting, so callers look up again what they
// still need. It must not run on the engine thread from the completion of a matching read: that
// read leaves m_delivering only after Complete returns, and the wait would not end.
template <typename Pred>
std::vector<SimBus::Pending> SimBus::TakePendingLocked(std::unique_lock<std::mutex>& lock,
                                                       Pred pred) {
  // A frame read the engine is filling cannot be taken back: its buffer is
  // being written. Wait until the engine has completed it.
  m_deliveryDone.wait(lock,
                      [&] { return std::none_of(m_delivering.begin(), m_delivering.end(), pred); });
  std::vector<Pending> taken;
  // Stable, because FindDeliveryLocked gives a frame to the first matching read: the reads that
  // remain must keep their order of submission.
  auto keep = std::stable_partition(m_pending.begin(), m_pending.end(),
                                    [&](const Pending& p) { return !pred(p); });
  taken.assign(std::make_move_iterator(keep), std::make_move_iterator(m_pending.end()));
  m_pending.erase(keep, m_pending.end());
  return taken;
}

// Undoes the effect of an attach that ended by cancel, close or unplug. For other codes there is
// nothing to undo, and the resource may already be gone.
void SimBus::ForgetPendingLocked(const Pending& pending) {
  if (pending.code != BUSREQ_ATTACH_BUFFERS) {
    return;
  }
  // The attached buffers went with the request: the resource stops receiving.
  if (auto r = ResourceLocked(pending.resource)) {
    r->attached = false;
    r->listening = false;
  }
}

// To be called without m_mutex, as a completion may lead its owner back into the bus. The log is
// updated first, so whoever wakes up finds the final result there.
void SimBus::CompleteAll(std::vector<Pending>& pendings, int32_t result) {
  for (auto& p : pendings) {
    m_log.Finish(p.logId, result);
    p.request->Complete(result, 0);
  }
}

// --- requests --------------------------------------------------------------

int32_t SimBus::Submit(uint64_t handleId, const std::shared_ptr<IoRequest>& request) {
  // Answers a request, or parks it and returns kErrorIoPending. In each case the result reaches
  // the request through Complete, and a parked one may be completed before this call returns.
  const uint32_t code = request->Code();
  const uint32_t size = request->Buffer() ? request->Size() : 0;
  // The input as sent, before the answer overwrites it.
  std::vector<uint8_t> input(request->Buffer(),
                             request->Buffer() + std::min(size, RequestLog::kMaxLoggedBytes));

  std::unique_lock<std::mutex> lock(m_mutex);
  auto it = std::find_if(m_handles.begin(), m_handles.end(),
                         [handleId](const auto& h) { return h->id == handleId; });
  Outcome outcome;
  if (it == m_handles.end()) {
    outcome = Outcome::Error(kErrorInvalidHandle);
  } else if (!(*it)->connected) {
    outcome = Outcome::Error(kErrorDeviceNotConnected);
  } else if (auto error = m_faults.TakeRequestFault(code)) {
    // Injected failures come after the handle checks, so a request on a closed or unplugged handle
    // does not consume one.
    outcome = Outcome::Error(*error);
  } else if (IsStalledLocked((*it)->device, code)) {
    // Pending on no resource: neither the engine nor a stop or a free ever
    // completes it; a cancel, a close or an unplug does.
    outcome.pending = true;
  } else {
    // Dispatch may wait on the engine (ending an attach), so it gets the lock.
    outcome = DispatchLocked(lock, handleId, **it, *request);
  }

  if (outcome.pending) {
    Pending p;
    p.request = request;
    p.handle = handleId;
    p.code = code;
    p.resource = outcome.resource;
    p.capacity = outcome.capacity;
    // Logged before the lock is released, so the id is known when the engine or a cancel finishes
    // the request. The full size goes with a shortened copy; Add applies the same kMaxLoggedBytes
    // limit and does not read past it.
    p.logId = m_log.Add(code, input.data(), size, kErrorIoPending);
    m_pending.push_back(std::move(p));
    lock.unlock();
    // A frame's read changes nothing the engine waits for: it takes the
    // frame the engine completes next, on its own schedule. Waking it
    // would cost the reader a system call a frame that a kernel's read
    // does not.
    if (code != BUSREQ_READ_FRAME) {
      m_engineWake.notify_all();
    }
    return kErrorIoPending;
  }
  m_log.Add(code, input.data(), size, outcome.result);
  lock.unlock();
  // The request may have started a listen or changed a talk, which moves the engine's next wake
  // time.
  m_engineWake.notify_all();
  // Ended requests complete before the one that ended them: when a stop returns, its attach has
  // already finished.
  for (auto& [pending, result] : outcome.ended) {
    m_log.Finish(pending.logId, result);
    pending.request->Complete(result, 0);
  }
  request->Complete(outcome.result, outcome.result == kErrorSuccess ? outcome.bytes : 0);
  return outcome.result;
}

SimBus::Outcome SimBus::DispatchLocked(std::unique_lock<std::mutex>& lock, uint64_t handleId,
                                       Handle& handle, IoRequest& request) {
  // Answers go into the request's own buffer, over the input. Each case checks the size before it
  // reads a field, and a null buffer counts as size 0.
  uint8_t* buf = request.Buffer();
  const uint32_t size = buf ? request.Size() : 0;
  switch (request.Code()) {
    case BUSREQ_NODE_ADDRESS: {
      if (size < kNodeAddressBytes) {
        return Outcome::Error(kErrorInvalidParameter);
      }
      const uint32_t flag = LoadLe32(buf, kNodeAddressOffsetFlag);
      int number;
      if (flag == 1) {
        number = m_hostNode;
      } else if (flag == 0) {
        // Needs no null check: the handle took its index from an existing entry, and entries are
        // not erased.
        number = DeviceLocked(handle.device)->nodeNumber;
      } else {
        return Outcome::Error(kErrorInvalidParameter);
      }
      StoreLe32(buf, kNodeAddressOffsetResult, kLocalBusNodeBase | static_cast<uint32_t>(number));
      return Outcome::Done(kNodeAddressBytes);
    }
    case BUSREQ_CONFIG_INFO:
      return ConfigInfoLocked(handle, request);
    case BUSREQ_ASYNC_READ:
      return AsyncLocked(handle, request, false);
    case BUSREQ_ASYNC_WRITE:
      return AsyncLocked(handle, request, true);
    case BUSREQ_LOCAL_READ:
      return LocalLocked(request, false);
    case BUSREQ_LOCAL_WRITE:
      return LocalLocked(request, true);
    // Stays parked until the next BusReset completes it with success. Resets that happened earlier
    // do not count.
    case BUSREQ_WAIT_BUS_RESET: {
      Outcome o;
      o.pending = true;
      return o;
    }
    case BUSREQ_HOST_INFO: {
      uint32_t bytes = 0;
      const int32_t rc = AnswerHostInfo(buf, size, m_config.hostCapabilities, &bytes);
      return rc == kErrorSuccess ? Outcome::Done(bytes) : Outcome::Error(rc);
    }
    case BUSREQ_ALLOC_BANDWIDTH: {
      if (size < kBandwidthBytes) {
        return Outcome::Error(kErrorInvalidParameter);
      }
      uint32_t bandwidth = 0;
      // The bus handle is passed as the owner so that CloseHandle can give the bandwidth back.
      int32_t r =
          m_manager.AllocateBandwidth(LoadLe32(buf, kBandwidthOffsetBytesPerPacket),
                                      LoadLe32(buf, kBandwidthOffsetSpeed), &bandwidth, handleId);
      if (r != kErrorSuccess) {
        return Outcome::Error(r);
      }
      StoreLe32(buf, kBandwidthOffsetHandle, bandwidth);
      return Outcome::Done(kBandwidthBytes);
    }
    case BUSREQ_FREE_BANDWIDTH: {
      if (size < kFreeBytes) {
        return Outcome::Error(kErrorInvalidParameter);
      }
      int32_t r = m_manager.FreeBandwidth(LoadLe32(buf, kFreeOffsetHandle));
      return r == kErrorSuccess ? Outcome::Done(0) : Outcome::Error(r);
    }
    case BUSREQ_ALLOC_CHANNEL: {
      if (size < kChannelBytes) {
        return Outcome::Error(kErrorInvalidParameter);
      }
      // For this request the field at kFreeOffsetHandle holds the channel wanted.
      int32_t r = m_manager.AllocateChannel(LoadLe32(buf, kFreeOffsetHandle), handleId);
      return r == kErrorSuccess ? Outcome::Done(kChannelBytes) : Outcome::Error(r);
    }
    case BUSREQ_FREE_CHANNEL: {
      if (size < kFreeBytes) {
        return Outcome::Error(kErrorInvalidParameter);
      }
      int32_t r = m_manager.FreeChannel(LoadLe32(buf, kFreeOffsetHandle));
      return r == kErrorSuccess ? Outcome::Done(0) : Outcome::Error(r);
    }
    case BUSREQ_ALLOC_RESOURCES:
      return AllocResourcesLocked(handleId, request);
    case BUSREQ_FREE_RESOURCES:
      return FreeResourceLocked(lock, request);
    case BUSREQ_ATTACH_BUFFERS:
      return AttachLocked(request);
    case BUSREQ_DETACH_BUFFERS:
      return EndStreamLocked(lock, request, kDetachBytes, false);
    case BUSREQ_STOP:
      return EndStreamLocked(lock, request, kStopBytes, true);
    case BUSREQ_LISTEN: {
      if (size < kListenBytes) {
        return Outcome::Error(kErrorInvalidParameter);
      }
      auto r = ResourceLocked(LoadLe32(buf, kIsoRequestOffsetResource));
      if (!r || !r->attached) {
        return Outcome::Error(kErrorInvalidParameter);
      }
      r->listening = true;
      // A fresh stream takes now as the start of listening; a repeated listen therefore aligns
      // anew. The talker is attached to it at the engine's next pass, which Submit triggers.
      r->stream = IsoStream(r->sync, NowNs());
      return Outcome::Done(0);
    }
    case BUSREQ_READ_FRAME:
      return ReadFrameLocked(request);
    default:
      return Outcome::Error(kErrorNotSupported);
  }
}

// Performs a read or write on the node named in the request, which need not be the device the
// handle was opened on; hence the unused handle.
SimBus::Outcome SimBus::AsyncLocked([[maybe_unused]] Handle& handle, IoRequest& request,
                                    bool write) {
  uint8_t* buf = request.Buffer();
  const uint32_t size = buf ? request.Size() : 0;
  if (size < kAsyncHeaderBytes) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const uint32_t length = LoadLe32(buf, kAsyncOffsetLength);
  // Added in 64 bits: in 32 bits a length near 0xFFFFFFFF would wrap to a small sum and pass the
  // check.
  if (length == 0 || uint64_t{kAsyncOffsetData} + length > size) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const uint16_t destination = LoadLe16(buf, kAsyncOffsetDestinationId);
  // The upper ten bits of the destination name the bus, the lower six the node.
  if ((destination >> 6) != kLocalBus) {
    return Outcome::Error(kErrorGenFailure);
  }
  // No node with that number: the transaction gets no acknowledgement.
  Device* target = DeviceByNodeLocked(destination & 0x3F);
  // The host's own number ends here as well, since only devices are looked up.
  if (!target) {
    return Outcome::Error(kErrorGenFailure);
  }
  // Joins the 48-bit address: high 0xFFFF and low 0xF0000400 give 0xFFFFF0000400.
  const uint64_t address = (uint64_t{LoadLe16(buf, kAsyncOffsetOffsetHigh)} << 32) |
                           LoadLe32(buf, kAsyncOffsetOffsetLow);
  uint8_t* data = buf + kAsyncOffsetData;
  // Runs under the bus lock, so a node must not call back into the bus from its block access.
  const bool ok = write ? target->node->WriteBlock(address, data, length)
                        : target->node->ReadBlock(address, data, length);
  if (!ok) {
    return Outcome::Error(kErrorGenFailure);
  }
  // A register write may start, stop or reprogram the node's stream.
  if (write) {
    ObserveTalkLocked(*target, NowNs());
  }
  return Outcome::Done(size);
}

SimBus::Outcome SimBus::ConfigInfoLocked(Handle& handle, IoRequest& request) {
  Device* device = DeviceLocked(handle.device);
  ConfigInfoContent content;
  content.euiHigh = kEuiCompany | static_cast<uint32_t>(device->index >> 24 & 0xFF);
  // Device 0 gets 1, device 1 gets 2. A node plugged again has a new index and so appears with a
  // new EUI-64.
  content.euiLow = static_cast<uint32_t>(device->index) + 1;
  content.blocks[0] = device->node->UnitDirectory();
  content.blocks[1] = device->node->UnitDependentDirectory();
  content.blocks[2] = BusInfoBlock(content.euiHigh, content.euiLow);
  content.nodeAddress = kLocalBusNodeBase | static_cast<uint32_t>(device->nodeNumber);
  // The reset count serves as the generation, so a client can tell that node numbers may have
  // changed.
  content.generation = m_resetCount;
  uint32_t bytes = 0;
  const int32_t rc = WriteConfigInfoAnswer(request.Buffer(), request.Buffer() ? request.Size() : 0,
                                           content, &bytes);
  return rc == kErrorSuccess ? Outcome::Done(bytes) : Outcome::Error(rc);
}

SimBus::Outcome SimBus::LocalLocked(IoRequest& request, bool write) {
  uint32_t bytes = 0;
  const int32_t rc = AnswerLocalRequest(request.Buffer(), request.Buffer() ? request.Size() : 0,
                                        write, m_hostMemory, &bytes);
  return rc == kErrorSuccess ? Outcome::Done(bytes) : Outcome::Error(rc);
}

SimBus::Outcome SimBus::AllocResourcesLocked(uint64_t handleId, IoRequest& request) {
  uint8_t* buf = request.Buffer();
  ResourceRequest asked;
  if (const int32_t rc =
          ParseResourceRequest(buf, buf ? request.Size() : 0, kMaxDescriptors, &asked);
      rc != kErrorSuccess) {
    return Outcome::Error(rc);
  }
  auto r = std::make_shared<Resource>();
  r->speed = asked.speedFlag;
  r->flags = asked.flags;
  r->channel = asked.channel;
  r->bytesPerPacket = asked.bytesPerPacket;
  r->descriptors = asked.descriptors;
  r->dataBytes = asked.dataBytes;
  r->handle = m_nextResource++;
  r->owner = handleId;
  // Written only after parsing succeeded; a rejected request keeps its input unchanged.
  StoreLe32(buf, kResourcesOffsetHandle, r->handle);
  m_resources.push_back(std::move(r));
  return Outcome::Done(kResourcesBytes);
}

// Lends buffers to a resource. Success means the request stays pending for as long as they are
// attached; a second attach in that time is refused.
SimBus::Outcome SimBus::AttachLocked(IoRequest& request) {
  uint8_t* buf = request.Buffer();
  AttachedBuffers attached;
  if (!ParseDescriptorBuffer(buf, buf ? request.Size() : 0, kMaxDescriptors, &attached)) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  auto r = ResourceLocked(attached.resource);
  if (!r || r->attached) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  r->attached = true;
  // Decides the alignment from the next listen on: whole frames with sync, otherwise deliveries
  // that may straddle two frames.
  r->sync = attached.Sync();
  Outcome o;
  o.pending = true;
  o.resource = r->handle;
  return o;
}

// Serves both stop and detach. A stop also succeeds on a resource without buffers, while a detach
// requires them. A stop does not match frame reads, so it does not wait for a delivery in
// progress; a detach does.
SimBus::Outcome SimBus::EndStreamLocked(std::unique_lock<std::mutex>& lock, IoRequest& request,
                                        uint32_t minBytes, bool stop) {
  uint8_t* buf = request.Buffer();
  const uint32_t size = buf ? request.Size() : 0;
  if (size < minBytes) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const uint32_t handle = LoadLe32(buf, kIsoRequestOffsetResource);
  auto r = ResourceLocked(handle);
  if (!r) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  if (!stop && !r->attached) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  // Cleared before the wait, so the engine starts no further delivery for this resource while the
  // lock is released.
  r->listening = false;
  // A stop ends reception and gives the buffers back (the attach completes);
  // frame reads stay pending until cancelled. A detach ends those reads too.
  auto ended = TakePendingLocked(lock, [handle, stop](const Pending& p) {
    return p.resource == handle &&
           (p.code == BUSREQ_ATTACH_BUFFERS || (!stop && p.code == BUSREQ_READ_FRAME));
  });
  Outcome o;
  for (auto& p : ended) {
    const int32_t result = p.code == BUSREQ_ATTACH_BUFFERS ? kErrorSuccess : kErrorOperationAborted;
    o.ended.emplace_back(std::move(p), result);
  }
  // The lock was let go while the engine finished: a free or a close may
  // have taken the resource meanwhile.
  r = ResourceLocked(handle);
  if (!r) {
    // The requests already taken still travel in ended, and Submit completes them although this
    // one fails.
    o.result = kErrorInvalidParameter;
    return o;
  }
  r->attached = false;
  // Cleared again because a listen may have come in during the wait, when the resource still
  // counted as attached.
  r->listening = false;
  return o;
}

SimBus::Outcome SimBus::FreeResourceLocked(std::unique_lock<std::mutex>& lock, IoRequest& request) {
  uint8_t* buf = request.Buffer();
  const uint32_t size = buf ? request.Size() : 0;
  if (size < kFreeBytes) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const uint32_t handle = LoadLe32(buf, kFreeOffsetHandle);
  auto r = ResourceLocked(handle);
  if (!r) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  r->listening = false;
  // Takes the attach and the reads alike, whichever handle sent them, and waits for a frame being
  // written for this resource.
  auto ended = TakePendingLocked(lock, [handle](const Pending& p) { return p.resource == handle; });
  Outcome o;
  for (auto& p : ended) {
    o.ended.emplace_back(std::move(p), kErrorOperationAborted);
  }
  // While the engine finished a frame for it, another free or a close may
  // have taken the resource: a handle is freed once.
  if (!ResourceLocked(handle)) {
    o.result = kErrorInvalidParameter;
    return o;
  }
  m_resources.erase(std::remove_if(m_resources.begin(), m_resources.end(),
                                   [handle](const auto& x) { return x->handle == handle; }),
                    m_resources.end());
  return o;
}

// Checks a frame read and leaves it pending. It asks for neither an attach nor a listen, so reads
// can be queued before the stream starts.
SimBus::Outcome SimBus::ReadFrameLocked(IoRequest& request) {
  uint8_t* buf = request.Buffer();
  const uint32_t size = buf ? request.Size() : 0;
  if (size < kReadFrameHeaderBytes) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  auto r = ResourceLocked(LoadLe32(buf, kReadFrameOffsetResource));
  if (!r) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const uint32_t frameBytes = LoadLe32(buf, kReadFrameOffsetFrameBytes);
  if (frameBytes == 0 || uint64_t{kReadFrameOffsetData} + frameBytes > size) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  Outcome o;
  o.pending = true;
  o.resource = r->handle;
  // Kept from the checked header, so a later change to the buffer's contents cannot make Deliver
  // write past its end.
  o.capacity = frameBytes;
  return o;
}

// --- helpers ---------------------------------------------------------------

SimBus::Device* SimBus::DeviceLocked(int index) {
  // Returns unplugged devices too; callers that need a present one test plugged themselves.
  if (index < 0 || static_cast<size_t>(index) >= m_devices.size()) {
    return nullptr;
  }
  return m_devices[static_cast<size_t>(index)].get();
}

const SimBus::Device* SimBus::DeviceLocked(int index) const {
  if (index < 0 || static_cast<size_t>(index) >= m_devices.size()) {
    return nullptr;
  }
  return m_devices[static_cast<size_t>(index)].get();
}

SimBus::Device* SimBus::DeviceByNodeLocked(int nodeNumber) {
  for (auto& d : m_devices) {
    // An unplugged entry keeps its old number, which a newer device may have taken over.
    if (d->plugged && d->nodeNumber == nodeNumber) {
      return d.get();
    }
  }
  return nullptr;
}

bool SimBus::IsStalledLocked(int index, uint32_t code) const {
  const Device* device = DeviceLocked(index);
  return device && std::find(device->stalledCodes.begin(), device->stalledCodes.end(), code) !=
                       device->stalledCodes.end();
}

std::shared_ptr<SimBus::Resource> SimBus::ResourceLocked(uint32_t handle) {
  for (auto& r : m_resources) {
    if (r->handle == handle) {
      return r;
    }
  }
  return nullptr;
}

// The host sits one above the highest plugged node: devices on 0 and 2 give 3, an empty bus gives
// 0.
void SimBus::RecomputeHostLocked() {
  int highest = -1;
  for (auto& d : m_devices) {
    if (d->plugged) {
      highest = std::max(highest, d->nodeNumber);
    }
  }
  m_hostNode = highest + 1;
}

// Refreshes the bus's copy of a node's talk. The frame clock restarts only when the generation or
// the talking state changes; other differences are copied without moving it. CurrentTalk runs
// under the bus lock and must not call back into the bus.
void SimBus::ObserveTalkLocked(Device& device, uint64_t now) {
  const IsoTalk talk = device.node->CurrentTalk();
  if (!device.talkSeen || talk.generation != device.talk.generation ||
      talk.talking != device.talk.talking) {
    device.talkStartNs = now;
  }
  device.talk = talk;
  device.talkSeen = true;
}

uint64_t SimBus::NowNs() {
  // Has to remain the steady clock: RunEngine turns these nanoseconds back into a steady_clock
  // time point to sleep until.
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// --- the isochronous engine ------------------------------------------------

void SimBus::RunEngine() {
  // Holds the lock except while delivering or sleeping. Each pass hands out at most one frame,
  // then looks again before it sleeps.
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopEngine) {
    const uint64_t now = NowNs();
    Delivery delivery;
    if (FindDeliveryLocked(now, &delivery)) {
      // Entered in the same hold of the lock that removed the read from m_pending, so a cancel or
      // close sees it in one list or the other and waits for it.
      m_delivering.push_back(delivery.read);
      lock.unlock();
      Deliver(delivery);
      lock.lock();
      auto it = std::find_if(m_delivering.begin(), m_delivering.end(),
                             [&](const Pending& p) { return p.request == delivery.read.request; });
      if (it != m_delivering.end()) {
        m_delivering.erase(it);
      }
      // Signalled after the entry is gone; it wakes those waiting in TakePendingLocked.
      m_deliveryDone.notify_all();
      continue;
    }
    const uint64_t wake = NextWakeLocked(now);
    // Nothing listens, so there is no deadline, and only a notification wakes the engine.
    if (wake == UINT64_MAX) {
      m_engineWake.wait(lock);
    } else {
      m_engineWake.wait_until(
          lock, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(wake)));
    }
  }
}

int64_t SimBus::ResourceFramesDropped(uint32_t resourceHandle) const {
  std::lock_guard lock(m_mutex);
  for (const auto& r : m_resources) {
    if (r->handle == resourceHandle) {
      return static_cast<int64_t>(r->framesDropped);
    }
  }
  // Tells an unknown resource apart from one that has dropped nothing, which reads 0.
  return -1;
}

// Picks the next completed frame that has a waiting read, and drops those that have none. Returns
// false once no delivery is due now.
bool SimBus::FindDeliveryLocked(uint64_t now, Delivery* delivery) {
  for (auto& d : m_devices) {
    if (d->plugged) {
      ObserveTalkLocked(*d, now);
    }
  }
  for (auto& r : m_resources) {
    if (!r->listening) {
      continue;
    }
    const Device* talker = nullptr;
    for (auto& d : m_devices) {
      if (d->plugged && IsoStream::CarriesFrames(d->talk) &&
          static_cast<uint32_t>(d->talk.channel) == r->channel) {
        // If several plugged devices talk on the channel, the one plugged first wins.
        talker = d.get();
        break;
      }
    }
    r->stream.Follow(talker ? &talker->talk : nullptr, talker ? talker->talkStartNs : 0);
    if (!r->stream.HasTalker()) {
      continue;
    }
    // Frames are handled oldest first. With three due and one read pending, the oldest goes to the
    // read and the call returns; the next pass drops the other two.
    for (int n = 0; n < kMaxCatchUpFrames && r->stream.CompletionNs() <= now; ++n) {
      auto read = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& p) {
        return p.code == BUSREQ_READ_FRAME && p.resource == r->handle;
      });
      if (read == m_pending.end()) {
        ++m_framesDropped;
        ++r->framesDropped;
        r->stream.Advance();
        continue;
      }
      delivery->resource = r;
      delivery->node = talker->node;
      delivery->talk = r->stream.Talk();
      delivery->talkStartNs = talker->talkStartNs;
      delivery->frame = r->stream.FirstFrame();
      delivery->offset = r->stream.Offset();
      delivery->read = std::move(*read);
      delivery->fault = m_faults.TakeFrameFault();
      m_pending.erase(read);
      // Advanced before the lock is released, so this frame is not handed out twice.
      r->stream.Advance();
      return true;
    }
  }
  return false;
}

// The earliest frame completion among the listening resources, capped at kTalkPollNs from now. At
// 30 frames per second frames complete 33.3 ms apart, so the engine also wakes at 20 ms to look at
// the talkers.
uint64_t SimBus::NextWakeLocked(uint64_t now) const {
  uint64_t wake = UINT64_MAX;
  bool listening = false;
  for (auto& r : m_resources) {
    if (!r->listening) {
      continue;
    }
    listening = true;
    if (r->stream.HasTalker()) {
      wake = std::min(wake, r->stream.CompletionNs());
    }
  }
  if (listening) {
    wake = std::min(wake, now + kTalkPollNs);
  }
  return wake;
}

// Fills one read and completes it, without the bus lock. Until it returns, the entry in
// m_delivering keeps a cancel, close or free from ending the read while its buffer is written.
void SimBus::Deliver(Delivery& d) {
  IoRequest& request = *d.read.request;
  uint8_t* buf = request.Buffer();
  const uint32_t capacity = d.read.capacity;  // checked against the buffer when it was submitted
  int32_t result = kErrorSuccess;
  uint32_t bytes = 0;

  if (d.fault && d.fault->kind == FrameFault::kError) {
    result = d.fault->error;
  } else {
    Resource& r = *d.resource;
    const uint32_t frameBytes = d.talk.frameBytes;
    // Scratch frames are allocated once per stream (and again when the talk changes).
    if (r.scratchNode != d.node.get() || r.scratchGeneration != d.talk.generation ||
        r.scratchStartNs != d.talkStartNs || r.scratchBytes != frameBytes) {
      try {
        r.scratch[0].assign(frameBytes, 0);
        r.scratch[1].assign(frameBytes, 0);
        r.scratchNode = d.node.get();
        r.scratchGeneration = d.talk.generation;
        r.scratchStartNs = d.talkStartNs;
        r.scratchBytes = frameBytes;
      } catch (const std::bad_alloc&) {
        r.scratch[0].clear();
        r.scratch[1].clear();
        // No node matches a null pointer, so the next delivery tries the allocation again. Only
        // the current read fails; the engine goes on.
        r.scratchNode = nullptr;
        r.scratchBytes = 0;
        result = kErrorNotEnoughMemory;
      }
      // Frame numbers start over with a new talk, so an old frame 0 must not pass for the new one.
      r.scratchFrame[0] = r.scratchFrame[1] = UINT64_MAX;
    }
    if (result == kErrorSuccess) {
      auto rendered = [&](uint64_t frame) -> const uint8_t* {
        // Neighbouring frames fall into different slots. After a delivery from frames 4 and 5, the
        // next needs 5 and 6: 5 is still in slot 1, and 6 replaces 4 in slot 0.
        const size_t slot = frame % 2;
        if (r.scratchFrame[slot] != frame) {
          d.node->RenderFrame(frame, r.scratch[slot].data(), frameBytes);
          r.scratchFrame[slot] = frame;
        }
        return r.scratch[slot].data();
      };
      const uint32_t delivered = std::min(frameBytes, capacity);
      // A read smaller than the frame receives its first capacity bytes and a status that says it
      // was cut.
      uint32_t status = frameBytes > capacity ? kReadFrameStatusCut : 0;
      bytes = delivered;
      bool write = true;
      if (d.fault) {
        switch (d.fault->kind) {
          case FrameFault::kNegativeStatus:
            status = kReadFrameStatusNoFrame;
            // The frame bytes in the buffer stay untouched, though the reported count remains that
            // of a normal read.
            write = false;
            break;
          case FrameFault::kZeroBytes:
            bytes = 0;
            write = false;
            break;
          case FrameFault::kShort:
            bytes = delivered / 2;
            break;
          // The platform caps a count at the buffer's size; the whole buffer is
          // still more than the frame bytes it holds.
          case FrameFault::kOversized:
            bytes = request.Size();
            break;
          case FrameFault::kError:
            break;
        }
      }
      if (write) {
        // An oversized fault reports more bytes than the frame has; only the real ones are copied.
        const uint32_t toWrite = std::min(bytes, delivered);
        const uint8_t* tail = rendered(d.frame);
        // With 1000-byte frames and offset 300, the first 700 bytes are the tail of frame k and
        // the other 300 the start of frame k + 1. At offset 0 the second copy is skipped and frame
        // k + 1 is not rendered.
        const uint32_t first = std::min(toWrite, frameBytes - d.offset);
        std::memcpy(buf + kReadFrameOffsetData, tail + d.offset, first);
        if (first < toWrite) {
          const uint8_t* head = rendered(d.frame + 1);
          std::memcpy(buf + kReadFrameOffsetData + first, head, toWrite - first);
        }
      }
      StoreLe32(buf, kReadFrameOffsetStatus, status);
      // Reads altered by an injected fault do not count as delivered.
      if (!d.fault) {
        ++m_framesDelivered;
      }
    }
  }
  m_log.Finish(d.read.logId, result);
  request.Complete(result, result == kErrorSuccess ? bytes : 0);
}

}  // namespace lumoxa::sim
