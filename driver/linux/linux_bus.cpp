#include "driver/linux/linux_bus.h"

#include <linux/firewire-cdev.h>
#include <linux/firewire-constants.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "driver/common/config_info_answer.h"
#include "driver/common/descriptor_buffer.h"
#include "driver/common/host_requests.h"
#include "driver/common/iso_bandwidth.h"
#include "driver/common/resource_request.h"
#include "driver/linux/config_rom.h"
#include "driver/linux/frame_assembler.h"
#include "driver/linux/linux_file.h"
#include "platform/byte_order.h"
#include "platform/device_interfaces.h"
#include "platform/error_codes.h"
#include "platform/guid.h"
#include "protocol/request_codes.h"
#include "protocol/request_layouts.h"

namespace lumoxa::linux_fw {

namespace {

constexpr size_t kRomBytes = 1024;  // a configuration ROM is at most 1 KiB
constexpr size_t kEventBufferBytes = 64 * 1024 + 64;
constexpr int kPollBoundMs = 100;   // the event thread looks at its flags this often
constexpr int kReadsPerWake = 256;  // events taken from one descriptor before the next
constexpr uint32_t kHostMemoryBytes = 1024;
constexpr size_t kMaxAbandonedAnswers = 64;  // answers still awaited for nobody

// Isochronous reception: the iso packet header only (header_size 4), packets
// queued in chunks whose last packet asks for an event.
constexpr uint32_t kIsoHeaderBytes = 4;
constexpr uint32_t kPacketsPerChunk = 32;  // 4 ms of the bus's cycles
constexpr uint32_t kMinChunks = 8;
constexpr size_t kMaxPacketBufferBytes = 8u << 20;
constexpr size_t kPageBytes = 4096;
constexpr uint32_t kFrameStartSy = 1;  // the sy value that marks a frame's first packet
constexpr uint32_t kMaxDescriptors = 64;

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

uint64_t Pointer(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// What an errno from a node's descriptor means to the program.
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

// What a transaction's response code means to the program: the node's
// error answers and a transaction the bus could not carry are the device's
// error; a busy node stays busy after the kernel's own retries.
int32_t ErrorOfResponse(uint32_t rcode) {
  switch (rcode) {
    case RCODE_COMPLETE:
      return kErrorSuccess;
    case RCODE_BUSY:
      return kErrorBusy;
    default:
      return kErrorGenFailure;
  }
}

}  // namespace

struct LinuxBus::Node {
  std::string path;
  int fd = -1;
  bool present = true;
  bool host = false;  // the host controller's own node
  uint32_t card = 0;
  uint32_t nodeId = 0;
  uint32_t localNodeId = 0;
  uint32_t irmNodeId = 0;
  uint32_t generation = 0;
  ConfigRom rom;
};

struct LinuxBus::Handle {
  uint64_t id = 0;
  std::string path;
  bool connected = true;
};

struct LinuxBus::Pending {
  std::shared_ptr<IoRequest> request;
  uint64_t handle = 0;
  uint32_t code = 0;
  uint32_t resource = 0;  // attach and frame reads: the resource they serve
  uint32_t capacity = 0;  // frame reads: frame bytes the buffer holds
  uint32_t card = 0;      // bus-reset waits: the card whose reset they wait for
};

struct LinuxBus::Waiter {
  uint64_t closure = 0;
  std::string path;  // the node it was sent to
  bool done = false;
  bool abandoned = false;  // the asker gave up waiting
  uint32_t type = 0;
  uint32_t rcode = 0;
  std::vector<uint8_t> data;
  int32_t channel = -1;
  int32_t bandwidth = 0;
  // An allocation whose answer comes after its asker gave up is given back.
  bool allocation = false;
  uint32_t card = 0;
};

struct LinuxBus::Resource {
  uint32_t handle = 0;
  uint64_t owner = 0;  // the handle it was allocated through
  std::string path;
  uint32_t card = 0;
  uint32_t speedFlag = 0;
  uint32_t channel = 0;
  uint32_t bytesPerPacket = 0;
  uint32_t dataBytes = 0;
  // The receive context.
  int fd = -1;
  uint32_t context = 0;
  uint8_t* map = nullptr;
  size_t mapBytes = 0;
  bool dead = false;  // the descriptor hung up: not polled any more
  uint32_t slotBytes = 0;
  uint32_t packets = 0;    // slots in the buffer
  uint32_t cursor = 0;     // the slot the next received packet is in
  uint32_t nextQueue = 0;  // the next slot to queue
  uint32_t queued = 0;     // slots queued and not yet received
  bool syncNext = false;   // the next packet queued waits for the sy value
  // The stream.
  bool attached = false;
  bool sync = false;
  uint32_t syValue = 0;
  uint32_t frameBytes = 0;
  bool listening = false;
  FrameAssembler assembler;
  uint64_t framesDropped = 0;  // made whole while no frame read waited
};

struct LinuxBus::Completion {
  std::shared_ptr<IoRequest> request;
  int32_t result = 0;
  uint32_t bytes = 0;
};

struct LinuxBus::Outcome {
  bool pending = false;
  int32_t result = kErrorSuccess;
  uint32_t bytes = 0;
  uint32_t resource = 0;
  uint32_t capacity = 0;
  uint32_t card = 0;
  std::vector<Completion> ended;  // other requests this one ended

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
  static Outcome Pending(uint32_t resource = 0, uint32_t capacity = 0) {
    Outcome o;
    o.pending = true;
    o.resource = resource;
    o.capacity = capacity;
    return o;
  }
};

// ---------------------------------------------------------------------------

std::shared_ptr<LinuxBus> LinuxBus::Create(std::shared_ptr<KernelInterface> kernel,
                                           const LinuxBusConfig& config) {
  return std::shared_ptr<LinuxBus>(new LinuxBus(std::move(kernel), config));
}

LinuxBus::LinuxBus(std::shared_ptr<KernelInterface> kernel, const LinuxBusConfig& config)
    : m_kernel(std::move(kernel)),
      m_config(config),
      m_hostMemory(kHostMemoryBytes, 0),
      m_eventBuffer(kEventBufferBytes) {}

LinuxBus::~LinuxBus() { Stop(); }

bool LinuxBus::Start(std::string* error) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_started) return true;
  m_wakeFd = m_kernel->CreateWakeup();
  m_watchFd = m_kernel->WatchDeviceNodes();
  if (m_wakeFd < 0 || m_watchFd < 0) {
    if (error) *error = "cannot watch /dev for FireWire device nodes";
    if (m_wakeFd >= 0) m_kernel->Close(m_wakeFd);
    if (m_watchFd >= 0) m_kernel->Close(m_watchFd);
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
  m_noticesStop = false;
  m_noticeThread = std::thread([this] { ServeNotices(true); });
  m_events = std::thread([this] { RunEvents(); });
  return true;
}

void LinuxBus::Stop() {
  std::vector<Completion> done;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_started) return;
    m_stopping = true;
  }
  WakeEvents();
  m_events.join();
  {
    std::lock_guard<std::mutex> lock(m_noticeMutex);
    m_noticesStop = true;
  }
  m_noticeWake.notify_all();
  m_noticeThread.join();
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (auto& p : m_pending) done.push_back({p.request, kErrorOperationAborted, 0});
    m_pending.clear();
    for (auto& r : m_resources) CloseContextLocked(*r);
    for (auto& n : m_nodes) {
      if (n->fd >= 0) m_kernel->Close(n->fd);
      n->fd = -1;
      n->present = false;
    }
    for (auto& h : m_handles) h->connected = false;
    m_kernel->Close(m_watchFd);
    m_kernel->Close(m_wakeFd);
    m_watchFd = m_wakeFd = -1;
    m_started = false;
    m_answers.notify_all();
  }
  CompleteAll(done);
  // The registry learns of the removals on this thread, as the threads are gone.
  for (const auto& path : m_announced) DeviceInterfaces::Remove(BusDriverInterfaceClass(), path);
  m_announced.clear();
}

// --- queries ---------------------------------------------------------------

std::vector<std::string> LinuxBus::DevicePaths() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<std::string> out;
  for (auto& n : m_nodes)
    if (n->present && !n->host) out.push_back(n->path);
  return out;
}

std::vector<std::string> LinuxBus::DeniedNodes() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_denied;
}

bool LinuxBus::HostPresent() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return std::any_of(m_nodes.begin(), m_nodes.end(),
                     [](const auto& n) { return n->present && n->host; });
}

uint64_t LinuxBus::FramesDropped() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_framesDropped;
}

int64_t LinuxBus::ResourceFramesDropped(uint32_t resourceHandle) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& r : m_resources)
    if (r->handle == resourceHandle) return static_cast<int64_t>(r->framesDropped);
  return -1;
}

uint64_t LinuxBus::FramesDelivered() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_framesDelivered;
}

uint64_t LinuxBus::FramesDamaged() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  uint64_t damaged = m_framesDamagedBefore;
  for (auto& r : m_resources) damaged += r->assembler.DamagedFrames();
  return damaged;
}

LinuxHoldings LinuxBus::Holdings() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  LinuxHoldings h;
  for (auto& c : m_channels) h.channels.push_back(c.channel);
  std::sort(h.channels.begin(), h.channels.end());
  h.bandwidthHandles = m_bandwidth.size();
  h.resources = m_resources.size();
  for (auto& r : m_resources) h.contexts += r->fd >= 0 ? 1 : 0;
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
  if (!node || !node->present || node->host) return kErrorFileNotFound;
  std::shared_ptr<LinuxBus> self = weak_from_this().lock();
  if (!self) return kErrorFileNotFound;
  auto handle = std::make_shared<Handle>();
  handle->id = m_nextHandle++;
  handle->path = path;
  *file = std::make_unique<LinuxFile>(std::move(self), handle->id);
  m_handles.push_back(std::move(handle));
  return kErrorSuccess;
}

void LinuxBus::CancelHandle(uint64_t handle) {
  std::vector<Completion> done;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto keep = std::stable_partition(m_pending.begin(), m_pending.end(),
                                      [handle](const Pending& p) { return p.handle != handle; });
    for (auto it = keep; it != m_pending.end(); ++it) {
      // The attached buffers went with the request: the resource stops receiving.
      if (it->code == BUSREQ_ATTACH_BUFFERS) {
        for (auto& r : m_resources) {
          if (r->handle != it->resource) continue;
          r->attached = false;
          if (r->listening) CloseContextLocked(*r);
        }
      }
      done.push_back({it->request, kErrorOperationAborted, 0});
    }
    m_pending.erase(keep, m_pending.end());
  }
  CompleteAll(done);
}

void LinuxBus::CloseHandle(uint64_t handle) {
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
    for (auto& r : m_resources)
      if (r->owner == handle) owned.push_back(r->handle);
    for (uint32_t r : owned) {
      EndResourceLocked(r, kErrorOperationAborted, done);
      ++m_releasedAtClose;
    }
    for (auto it = m_channels.begin(); it != m_channels.end();) {
      if (it->owner != handle) {
        ++it;
        continue;
      }
      ReleaseIsoResourceLocked(it->card, 1ull << it->channel, 0);
      ++m_releasedAtClose;
      it = m_channels.erase(it);
    }
    for (auto it = m_bandwidth.begin(); it != m_bandwidth.end();) {
      if (it->second.owner != handle) {
        ++it;
        continue;
      }
      ReleaseIsoResourceLocked(it->second.card, 0, it->second.units);
      ++m_releasedAtClose;
      it = m_bandwidth.erase(it);
    }
  }
  CompleteAll(done);
}

void LinuxBus::CompleteAll(std::vector<Completion>& done) {
  for (auto& c : done) c.request->Complete(c.result, c.result == kErrorSuccess ? c.bytes : 0);
  done.clear();
}

// --- requests --------------------------------------------------------------

int32_t LinuxBus::Submit(uint64_t handleId, const std::shared_ptr<IoRequest>& request) {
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
      lock.unlock();
      CompleteAll(outcome.ended);
      return kErrorIoPending;
    }
    outcome = Outcome::Error(kErrorOperationAborted);
  }
  lock.unlock();
  CompleteAll(outcome.ended);
  request->Complete(outcome.result, outcome.result == kErrorSuccess ? outcome.bytes : 0);
  return outcome.result;
}

LinuxBus::Outcome LinuxBus::DispatchLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                                           IoRequest& request) {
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
      if (!node || !node->present) return Outcome::Error(kErrorDeviceNotConnected);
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

LinuxBus::Outcome LinuxBus::NodeAddressLocked(Handle& handle, IoRequest& request) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < kNodeAddressBytes) return Outcome::Error(kErrorInvalidParameter);
  Node* node = NodeLocked(handle.path);
  if (!node || !node->present) return Outcome::Error(kErrorDeviceNotConnected);
  const uint32_t flag = LoadLe32(buf, kNodeAddressOffsetFlag);
  if (flag > 1) return Outcome::Error(kErrorInvalidParameter);
  StoreLe32(buf, kNodeAddressOffsetResult, (flag == 1 ? node->localNodeId : node->nodeId) & 0xFFFF);
  return Outcome::Done(static_cast<uint32_t>(kNodeAddressBytes));
}

LinuxBus::Outcome LinuxBus::ConfigInfoLocked(Handle& handle, IoRequest& request) {
  Node* node = NodeLocked(handle.path);
  if (!node || !node->present) return Outcome::Error(kErrorDeviceNotConnected);
  ConfigInfoContent content;
  content.blocks[0] = node->rom.UnitDirectory();
  content.blocks[1] = node->rom.UnitDependentDirectory();
  content.blocks[2] = node->rom.BusInfoBlock();
  content.nodeAddress = node->nodeId & 0xFFFF;
  // The node's unique ID, quadlets 3 and 4 of its bus information block.
  const std::vector<uint8_t>& busInfo = content.blocks[2];
  content.euiHigh = busInfo.size() >= 16 ? LoadBe32(busInfo.data(), 12) : 0;
  content.euiLow = busInfo.size() >= 20 ? LoadBe32(busInfo.data(), 16) : 0;
  content.generation = node->generation;
  uint32_t bytes = 0;
  const int32_t rc = WriteConfigInfoAnswer(request.Buffer(), request.Buffer() ? request.Size() : 0,
                                           content, &bytes);
  return rc == kErrorSuccess ? Outcome::Done(bytes) : Outcome::Error(rc);
}

LinuxBus::Outcome LinuxBus::LocalLocked(IoRequest& request, bool write) {
  uint32_t bytes = 0;
  const int32_t rc = AnswerLocalRequest(request.Buffer(), request.Buffer() ? request.Size() : 0,
                                        write, m_hostMemory, &bytes);
  return rc == kErrorSuccess ? Outcome::Done(bytes) : Outcome::Error(rc);
}

LinuxBus::Outcome LinuxBus::HostInfoLocked(IoRequest& request) {
  uint32_t bytes = 0;
  const int32_t rc = AnswerHostInfo(request.Buffer(), request.Buffer() ? request.Size() : 0,
                                    m_config.hostCapabilities, &bytes);
  return rc == kErrorSuccess ? Outcome::Done(bytes) : Outcome::Error(rc);
}

std::shared_ptr<LinuxBus::Waiter> LinuxBus::NewWaiterLocked(Node& node) {
  auto waiter = std::make_shared<Waiter>();
  waiter->closure = m_nextClosure++;
  waiter->path = node.path;
  waiter->card = node.card;
  m_waiters[waiter->closure] = waiter;
  return waiter;
}

bool LinuxBus::WaitLocked(std::unique_lock<std::mutex>& lock,
                          const std::shared_ptr<Waiter>& waiter) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(m_config.answerTimeoutMs);
  m_answers.wait_until(lock, deadline, [&] {
    if (waiter->done || !m_started) return true;
    Node* node = NodeLocked(waiter->path);
    return !node || !node->present;
  });
  if (waiter->done) {
    m_waiters.erase(waiter->closure);
    return true;
  }
  // The answer may still come; it is then thrown away (or an allocation
  // given back) by the event thread. Answers that never come are forgotten
  // beyond the newest few, so a silent node cannot grow the list.
  waiter->abandoned = true;
  size_t abandoned = 0;
  for (auto it = m_waiters.rbegin(); it != m_waiters.rend(); ++it)
    abandoned += it->second->abandoned;
  for (auto it = m_waiters.begin(); it != m_waiters.end() && abandoned > kMaxAbandonedAnswers;) {
    if (it->second->abandoned) {
      it = m_waiters.erase(it);
      --abandoned;
    } else {
      ++it;
    }
  }
  return false;
}

LinuxBus::Outcome LinuxBus::AsyncLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                                        IoRequest& request, bool write) {
  uint8_t* buf = request.Buffer();
  const uint32_t size = buf ? request.Size() : 0;
  if (size < kAsyncHeaderBytes) return Outcome::Error(kErrorInvalidParameter);
  const uint32_t length = LoadLe32(buf, kAsyncOffsetLength);
  if (length == 0 || uint64_t{kAsyncOffsetData} + length > size)
    return Outcome::Error(kErrorInvalidParameter);
  const uint16_t destination = LoadLe16(buf, kAsyncOffsetDestinationId);
  const uint64_t address = (uint64_t{LoadLe16(buf, kAsyncOffsetOffsetHigh)} << 32) |
                           LoadLe32(buf, kAsyncOffsetOffsetLow);
  uint8_t* data = buf + kAsyncOffsetData;

  uint32_t sentGeneration = 0;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Node* own = NodeLocked(handle.path);
    if (!own || !own->present) return Outcome::Error(kErrorDeviceNotConnected);
    // The kernel sends a node's transactions through that node's own
    // descriptor: the request goes to the node with the destination's number.
    Node* target = own;
    const uint32_t number = destination & kNodeNumberMask;
    if ((destination >> 6) != kLocalBus && (destination >> 6) != (own->nodeId >> 6))
      return Outcome::Error(kErrorGenFailure);
    if ((own->nodeId & kNodeNumberMask) != number) target = NodeByIdLocked(own->card, number);
    // No node with that number: the transaction gets no acknowledgement.
    if (!target || target->host) return Outcome::Error(kErrorGenFailure);

    if (attempt == 1) {
      // Sent again only in a generation after the one that failed.
      const auto deadline =
          std::chrono::steady_clock::now() + std::chrono::milliseconds(m_config.answerTimeoutMs);
      const std::string path = target->path;
      m_answers.wait_until(lock, deadline, [&] {
        Node* n = NodeLocked(path);
        return !m_started || !n || !n->present || n->generation != sentGeneration;
      });
      target = NodeLocked(path);
      if (!target || !target->present) return Outcome::Error(kErrorDeviceNotConnected);
      if (target->generation == sentGeneration) return Outcome::Error(kErrorGenFailure);
    }
    auto waiter = NewWaiterLocked(*target);
    fw_cdev_send_request send{};
    send.tcode = write ? (length == 4 ? TCODE_WRITE_QUADLET_REQUEST : TCODE_WRITE_BLOCK_REQUEST)
                       : (length == 4 ? TCODE_READ_QUADLET_REQUEST : TCODE_READ_BLOCK_REQUEST);
    send.length = length;
    send.offset = address;
    send.closure = waiter->closure;
    send.data = write ? Pointer(data) : 0;
    send.generation = sentGeneration = target->generation;
    const int rc = m_kernel->Ioctl(target->fd, FW_CDEV_IOC_SEND_REQUEST, &send);
    if (rc < 0) {
      m_waiters.erase(waiter->closure);
      return Outcome::Error(ErrorOfErrno(rc));
    }
    if (!WaitLocked(lock, waiter)) {
      Node* n = NodeLocked(waiter->path);
      if (!n || !n->present) return Outcome::Error(kErrorDeviceNotConnected);
      return Outcome::Error(m_started ? kErrorSemTimeout : kErrorOperationAborted);
    }
    // A bus reset came between the generation and the transaction.
    if (waiter->rcode == RCODE_GENERATION) continue;
    if (waiter->rcode == RCODE_CANCELLED) {
      Node* n = NodeLocked(waiter->path);
      if (n && n->present && n->generation != sentGeneration) continue;
    }
    const int32_t result = ErrorOfResponse(waiter->rcode);
    if (result != kErrorSuccess) return Outcome::Error(result);
    if (!write) {
      // A read answered with fewer bytes than asked for is no answer.
      if (waiter->data.size() < length) return Outcome::Error(kErrorGenFailure);
      std::memcpy(data, waiter->data.data(), length);
    }
    return Outcome::Done(size);
  }
  return Outcome::Error(kErrorGenFailure);
}

// --- isochronous resources -------------------------------------------------

int32_t LinuxBus::IsoResourceLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                                    bool allocate, uint64_t channels, uint32_t bandwidth,
                                    int32_t* channel, int32_t* units) {
  Node* node = NodeLocked(handle.path);
  if (!node || !node->present) return kErrorDeviceNotConnected;
  auto waiter = NewWaiterLocked(*node);
  waiter->allocation = allocate;
  fw_cdev_allocate_iso_resource request{};
  request.closure = waiter->closure;
  request.channels = channels;
  request.bandwidth = bandwidth;
  const int rc = m_kernel->Ioctl(
      node->fd,
      allocate ? FW_CDEV_IOC_ALLOCATE_ISO_RESOURCE_ONCE : FW_CDEV_IOC_DEALLOCATE_ISO_RESOURCE_ONCE,
      &request);
  if (rc < 0) {
    m_waiters.erase(waiter->closure);
    return ErrorOfErrno(rc);
  }
  if (!WaitLocked(lock, waiter)) {
    Node* n = NodeLocked(waiter->path);
    if (!n || !n->present) return kErrorDeviceNotConnected;
    return m_started ? kErrorSemTimeout : kErrorOperationAborted;
  }
  *channel = waiter->channel;
  *units = waiter->bandwidth;
  return kErrorSuccess;
}

void LinuxBus::ReleaseIsoResourceLocked(uint32_t card, uint64_t channels, uint32_t bandwidth) {
  Node* node = AnyNodeOnCardLocked(card);
  if (!node) return;  // the card is gone, and its resource manager's records with it
  auto waiter = NewWaiterLocked(*node);
  waiter->abandoned = true;  // nobody waits: the answer is thrown away
  fw_cdev_allocate_iso_resource request{};
  request.closure = waiter->closure;
  request.channels = channels;
  request.bandwidth = bandwidth;
  if (m_kernel->Ioctl(node->fd, FW_CDEV_IOC_DEALLOCATE_ISO_RESOURCE_ONCE, &request) < 0)
    m_waiters.erase(waiter->closure);
}

LinuxBus::Outcome LinuxBus::AllocBandwidthLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                                                 IoRequest& request) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < kBandwidthBytes) return Outcome::Error(kErrorInvalidParameter);
  const uint32_t payload = LoadLe32(buf, kBandwidthOffsetBytesPerPacket);
  const uint32_t speed = LoadLe32(buf, kBandwidthOffsetSpeed);
  if (IsoMaxPayload(speed) == 0 || payload == 0) return Outcome::Error(kErrorInvalidParameter);
  if (payload > IsoMaxPayload(speed)) return Outcome::Error(kErrorNoSystemResources);
  const uint32_t units = IsoPacketUnits(payload, speed);
  int32_t channel = -1, granted = 0;
  const int32_t rc = IsoResourceLocked(lock, handle, true, 0, units, &channel, &granted);
  if (rc != kErrorSuccess) return Outcome::Error(rc);
  if (granted != static_cast<int32_t>(units)) return Outcome::Error(kErrorNoSystemResources);
  Node* node = NodeLocked(handle.path);
  if (!HandleOpenLocked(handle.id) || !node) {
    // Closed while the resource manager answered: the handle holds nothing.
    ReleaseIsoResourceLocked(node ? node->card : 0, 0, units);
    return Outcome::Error(kErrorOperationAborted);
  }
  Bandwidth reservation;
  reservation.units = units;
  reservation.card = node ? node->card : 0;
  reservation.owner = handle.id;
  const uint32_t id = m_nextBandwidth++;
  m_bandwidth[id] = reservation;
  StoreLe32(buf, kBandwidthOffsetHandle, id);
  return Outcome::Done(static_cast<uint32_t>(kBandwidthBytes));
}

LinuxBus::Outcome LinuxBus::FreeBandwidthLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                                                IoRequest& request) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < kFreeBytes) return Outcome::Error(kErrorInvalidParameter);
  auto it = m_bandwidth.find(LoadLe32(buf, kFreeOffsetHandle));
  if (it == m_bandwidth.end()) return Outcome::Error(kErrorInvalidParameter);
  const uint32_t units = it->second.units;
  m_bandwidth.erase(it);
  int32_t channel = -1, freed = 0;
  // A reservation of an older generation is gone from the resource manager
  // already; either way the handle holds nothing any more.
  const int32_t rc = IsoResourceLocked(lock, handle, false, 0, units, &channel, &freed);
  if (rc == kErrorDeviceNotConnected) return Outcome::Error(rc);
  return Outcome::Done(0);
}

LinuxBus::Outcome LinuxBus::AllocChannelLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                                               IoRequest& request) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < kChannelBytes) return Outcome::Error(kErrorInvalidParameter);
  const uint32_t wanted = LoadLe32(buf, kChannelOffsetChannel);
  if (wanted >= 64) return Outcome::Error(kErrorInvalidParameter);
  Node* node = NodeLocked(handle.path);
  if (!node || !node->present) return Outcome::Error(kErrorDeviceNotConnected);
  const uint32_t card = node->card;
  for (auto& c : m_channels)
    if (c.card == card && c.channel == static_cast<int>(wanted))
      return Outcome::Error(kErrorNoSystemResources);
  int32_t channel = -1, units = 0;
  const int32_t rc = IsoResourceLocked(lock, handle, true, 1ull << wanted, 0, &channel, &units);
  if (rc != kErrorSuccess) return Outcome::Error(rc);
  if (channel != static_cast<int32_t>(wanted)) return Outcome::Error(kErrorNoSystemResources);
  if (!HandleOpenLocked(handle.id)) {
    ReleaseIsoResourceLocked(card, 1ull << wanted, 0);
    return Outcome::Error(kErrorOperationAborted);
  }
  m_channels.push_back({static_cast<int>(wanted), card, handle.id});
  return Outcome::Done(static_cast<uint32_t>(kChannelBytes));
}

LinuxBus::Outcome LinuxBus::FreeChannelLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                                              IoRequest& request) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < kFreeBytes) return Outcome::Error(kErrorInvalidParameter);
  const uint32_t wanted = LoadLe32(buf, kFreeOffsetHandle);
  auto it = std::find_if(m_channels.begin(), m_channels.end(), [wanted](const Channel& c) {
    return c.channel == static_cast<int>(wanted);
  });
  if (it == m_channels.end()) return Outcome::Error(kErrorInvalidParameter);
  m_channels.erase(it);
  int32_t channel = -1, units = 0;
  const int32_t rc = IsoResourceLocked(lock, handle, false, 1ull << wanted, 0, &channel, &units);
  if (rc == kErrorDeviceNotConnected) return Outcome::Error(rc);
  return Outcome::Done(0);
}

// --- isochronous reception -------------------------------------------------

LinuxBus::Outcome LinuxBus::AllocResourcesLocked(Handle& handle, IoRequest& request) {
  uint8_t* buf = request.Buffer();
  ResourceRequest asked;
  if (const int32_t rc =
          ParseResourceRequest(buf, buf ? request.Size() : 0, kMaxDescriptors, &asked);
      rc != kErrorSuccess)
    return Outcome::Error(rc);
  // A packet larger than the speed carries cannot be received at it.
  if (asked.bytesPerPacket > IsoMaxPayload(asked.speedFlag))
    return Outcome::Error(kErrorInvalidParameter);
  Node* node = NodeLocked(handle.path);
  if (!node || !node->present) return Outcome::Error(kErrorDeviceNotConnected);
  auto r = std::make_unique<Resource>();
  r->owner = handle.id;
  r->path = node->path;
  r->card = node->card;
  r->speedFlag = asked.speedFlag;
  r->channel = asked.channel;
  r->bytesPerPacket = asked.bytesPerPacket;
  r->dataBytes = asked.dataBytes;
  r->handle = m_nextResource++;
  // The context is made now, so that a host out of contexts fails here.
  if (const int32_t rc = OpenContextLocked(*r); rc != kErrorSuccess) return Outcome::Error(rc);
  StoreLe32(buf, kResourcesOffsetHandle, r->handle);
  m_resources.push_back(std::move(r));
  return Outcome::Done(static_cast<uint32_t>(kResourcesBytes));
}

int32_t LinuxBus::OpenContextLocked(Resource& r) {
  // One receive context per descriptor: each resource opens its own.
  const int fd = m_kernel->Open(r.path);
  if (fd < 0) return ErrorOfErrno(fd);
  fw_cdev_get_info info{};
  info.version = kCdevAbiVersion;
  fw_cdev_create_iso_context create{};
  create.type = FW_CDEV_ISO_CONTEXT_RECEIVE;
  create.header_size = kIsoHeaderBytes;
  create.channel = r.channel;
  create.speed = SpeedCode(r.speedFlag);
  create.closure = r.handle;
  int rc = m_kernel->Ioctl(fd, FW_CDEV_IOC_GET_INFO, &info);
  if (rc >= 0) rc = m_kernel->Ioctl(fd, FW_CDEV_IOC_CREATE_ISO_CONTEXT, &create);
  if (rc < 0) {
    m_kernel->Close(fd);
    return ErrorOfErrno(rc);
  }
  // Room for two frames' packets, at least a few chunks, at most 8 MiB.
  const uint32_t slot = (r.bytesPerPacket + 3) & ~3u;
  const uint64_t framePackets = (uint64_t{r.dataBytes} + slot - 1) / slot;
  uint64_t chunks = (2 * framePackets + kPacketsPerChunk - 1) / kPacketsPerChunk;
  chunks = std::max<uint64_t>(chunks, kMinChunks);
  chunks = std::min<uint64_t>(chunks, kMaxPacketBufferBytes / (uint64_t{slot} * kPacketsPerChunk));
  chunks = std::max<uint64_t>(chunks, 2);
  const uint32_t packets = static_cast<uint32_t>(chunks) * kPacketsPerChunk;
  const size_t bytes = (size_t{packets} * slot + kPageBytes - 1) / kPageBytes * kPageBytes;
  void* map = m_kernel->Map(fd, bytes);
  if (!map) {
    m_kernel->Close(fd);
    return kErrorNotEnoughMemory;
  }
  r.fd = fd;
  r.context = create.handle;
  r.map = static_cast<uint8_t*>(map);
  r.mapBytes = bytes;
  r.dead = false;
  r.slotBytes = slot;
  r.packets = packets;
  r.cursor = r.nextQueue = r.queued = 0;
  return kErrorSuccess;
}

void LinuxBus::CloseContextLocked(Resource& r) {
  if (r.fd < 0) return;
  if (r.listening && !r.dead) {
    fw_cdev_stop_iso stop{};
    stop.handle = r.context;
    m_kernel->Ioctl(r.fd, FW_CDEV_IOC_STOP_ISO, &stop);
  }
  m_kernel->Unmap(r.map, r.mapBytes);
  // Closing the descriptor ends the context in the kernel.
  m_kernel->Close(r.fd);
  r.fd = -1;
  r.map = nullptr;
  r.mapBytes = 0;
  r.listening = false;
  r.queued = 0;
}

void LinuxBus::QueueLocked(Resource& r) {
  if (r.fd < 0 || r.dead) return;
  // The context ran out of queued packets: some may have been lost.
  if (r.listening && r.queued == 0) r.assembler.Gap();
  std::vector<uint32_t> controls;
  while (r.queued < r.packets) {
    // One piece up to the chunk's end (and the buffer's).
    const uint32_t chunkEnd = (r.nextQueue / kPacketsPerChunk + 1) * kPacketsPerChunk;
    const uint32_t count = std::min(chunkEnd - r.nextQueue, r.packets - r.queued);
    controls.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t control =
          FW_CDEV_ISO_PAYLOAD_LENGTH(r.slotBytes) | FW_CDEV_ISO_HEADER_LENGTH(kIsoHeaderBytes);
      if ((r.nextQueue + i) % kPacketsPerChunk == kPacketsPerChunk - 1)
        control |= FW_CDEV_ISO_INTERRUPT;
      if (i == 0 && r.syncNext) control |= FW_CDEV_ISO_SYNC;
      controls[i] = control;
    }
    fw_cdev_queue_iso queue{};
    queue.packets = Pointer(controls.data());
    queue.data = Pointer(r.map + size_t{r.nextQueue} * r.slotBytes);
    queue.size = static_cast<uint32_t>(count * sizeof(uint32_t));
    queue.handle = r.context;
    const int rc = m_kernel->Ioctl(r.fd, FW_CDEV_IOC_QUEUE_ISO, &queue);
    // The kernel tells how much of the queue it took by what it left.
    const uint32_t left = rc < 0 ? queue.size : std::min<uint32_t>(queue.size, count * 4);
    const uint32_t taken = rc < 0 ? 0 : count - left / 4;
    if (taken > 0) r.syncNext = false;
    r.queued += taken;
    r.nextQueue = (r.nextQueue + taken) % r.packets;
    if (taken < count) break;  // the kernel's queue is full: more after the next event
  }
}

LinuxBus::Outcome LinuxBus::AttachLocked(IoRequest& request) {
  uint8_t* buf = request.Buffer();
  AttachedBuffers attached;
  if (!ParseDescriptorBuffer(buf, buf ? request.Size() : 0, kMaxDescriptors, &attached))
    return Outcome::Error(kErrorInvalidParameter);
  auto it = std::find_if(m_resources.begin(), m_resources.end(),
                         [&](const auto& r) { return r->handle == attached.resource; });
  if (it == m_resources.end() || (*it)->attached) return Outcome::Error(kErrorInvalidParameter);
  Resource& r = **it;
  r.attached = true;
  r.sync = attached.Sync();
  r.syValue = (r.sync ? attached.firstSyValue : kFrameStartSy) & 0xF;
  r.frameBytes = attached.firstDataBytes;
  return Outcome::Pending(r.handle);
}

LinuxBus::Outcome LinuxBus::ListenLocked(IoRequest& request) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < kListenBytes) return Outcome::Error(kErrorInvalidParameter);
  const uint32_t handle = LoadLe32(buf, kListenOffsetResource);
  auto it = std::find_if(m_resources.begin(), m_resources.end(),
                         [handle](const auto& r) { return r->handle == handle; });
  if (it == m_resources.end() || !(*it)->attached) return Outcome::Error(kErrorInvalidParameter);
  Resource& r = **it;
  if (r.listening) return Outcome::Done(0);
  // A context that received before is made anew: its queue starts empty.
  if (r.fd >= 0 && r.queued == 0 && r.cursor == 0 && r.nextQueue == 0) {
    // fresh from the allocation
  } else {
    CloseContextLocked(r);
  }
  if (r.fd < 0) {
    if (const int32_t rc = OpenContextLocked(r); rc != kErrorSuccess) return Outcome::Error(rc);
  }
  if (!r.assembler.Reset(r.frameBytes, r.sync, r.syValue))
    return Outcome::Error(kErrorNotEnoughMemory);
  r.syncNext = r.sync;
  QueueLocked(r);
  fw_cdev_start_iso start{};
  start.cycle = -1;  // at once
  start.sync = r.sync ? r.syValue : 0;
  start.tags = FW_CDEV_ISO_CONTEXT_MATCH_ALL_TAGS;
  start.handle = r.context;
  const int rc = m_kernel->Ioctl(r.fd, FW_CDEV_IOC_START_ISO, &start);
  if (rc < 0) {
    CloseContextLocked(r);
    return Outcome::Error(ErrorOfErrno(rc));
  }
  r.listening = true;
  return Outcome::Done(0);
}

LinuxBus::Outcome LinuxBus::EndStreamLocked(IoRequest& request, uint32_t minBytes, bool stop) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < minBytes) return Outcome::Error(kErrorInvalidParameter);
  const uint32_t handle = LoadLe32(buf, kStopOffsetResource);
  auto it = std::find_if(m_resources.begin(), m_resources.end(),
                         [handle](const auto& r) { return r->handle == handle; });
  if (it == m_resources.end()) return Outcome::Error(kErrorInvalidParameter);
  Resource& r = **it;
  if (!stop && !r.attached) return Outcome::Error(kErrorInvalidParameter);
  if (r.listening) CloseContextLocked(r);
  // A stop ends reception and gives the buffers back (the attach completes);
  // frame reads stay pending until cancelled. A detach ends those reads too.
  Outcome o;
  auto keep = std::stable_partition(m_pending.begin(), m_pending.end(), [&](const Pending& p) {
    return !(p.resource == handle &&
             (p.code == BUSREQ_ATTACH_BUFFERS || (!stop && p.code == BUSREQ_READ_FRAME)));
  });
  for (auto p = keep; p != m_pending.end(); ++p)
    o.ended.push_back(
        {p->request, p->code == BUSREQ_ATTACH_BUFFERS ? kErrorSuccess : kErrorOperationAborted, 0});
  m_pending.erase(keep, m_pending.end());
  r.attached = false;
  return o;
}

LinuxBus::Outcome LinuxBus::FreeResourcesLocked(IoRequest& request) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < kFreeBytes) return Outcome::Error(kErrorInvalidParameter);
  const uint32_t handle = LoadLe32(buf, kFreeOffsetHandle);
  auto it = std::find_if(m_resources.begin(), m_resources.end(),
                         [handle](const auto& r) { return r->handle == handle; });
  if (it == m_resources.end()) return Outcome::Error(kErrorInvalidParameter);
  Outcome o;
  EndResourceLocked(handle, kErrorOperationAborted, o.ended);
  return o;
}

void LinuxBus::EndResourceLocked(uint32_t handle, int32_t pendingResult,
                                 std::vector<Completion>& done) {
  auto it = std::find_if(m_resources.begin(), m_resources.end(),
                         [handle](const auto& r) { return r->handle == handle; });
  if (it == m_resources.end()) return;
  CloseContextLocked(**it);
  m_framesDamagedBefore += (*it)->assembler.DamagedFrames();
  m_resources.erase(it);
  auto keep = std::stable_partition(m_pending.begin(), m_pending.end(),
                                    [handle](const Pending& p) { return p.resource != handle; });
  for (auto p = keep; p != m_pending.end(); ++p) done.push_back({p->request, pendingResult, 0});
  m_pending.erase(keep, m_pending.end());
}

LinuxBus::Outcome LinuxBus::ReadFrameLocked(IoRequest& request) {
  uint8_t* buf = request.Buffer();
  const uint32_t size = buf ? request.Size() : 0;
  if (size < kReadFrameHeaderBytes) return Outcome::Error(kErrorInvalidParameter);
  const uint32_t handle = LoadLe32(buf, kReadFrameOffsetResource);
  auto it = std::find_if(m_resources.begin(), m_resources.end(),
                         [handle](const auto& r) { return r->handle == handle; });
  if (it == m_resources.end()) return Outcome::Error(kErrorInvalidParameter);
  const uint32_t frameBytes = LoadLe32(buf, kReadFrameOffsetFrameBytes);
  if (frameBytes == 0 || uint64_t{kReadFrameOffsetData} + frameBytes > size)
    return Outcome::Error(kErrorInvalidParameter);
  return Outcome::Pending(handle, frameBytes);
}

void LinuxBus::IsoInterruptLocked(Resource& r, const uint8_t* event, size_t bytes,
                                  std::vector<Completion>& done) {
  if (!r.listening || r.queued == 0) return;
  constexpr size_t kHeaderAt = offsetof(fw_cdev_event_iso_interrupt, header);
  if (bytes < kHeaderAt) return;
  uint32_t headerLength = 0;
  std::memcpy(&headerLength, event + offsetof(fw_cdev_event_iso_interrupt, header_length),
              sizeof headerLength);
  // The kernel's count is believed only as far as the event and the queue go.
  size_t count = std::min<size_t>(headerLength, bytes - kHeaderAt) / kIsoHeaderBytes;
  count = std::min<size_t>(count, r.queued);
  for (size_t i = 0; i < count; ++i) {
    // The iso packet header, big-endian: data_length (16), tag, channel, tcode, sy (4).
    const uint32_t header = LoadBe32(event, kHeaderAt + i * kIsoHeaderBytes);
    const uint32_t length = header >> 16;
    const uint8_t* payload = r.map + size_t{r.cursor} * r.slotBytes;
    if (length == r.bytesPerPacket) {
      const int frames = r.assembler.Packet(header & 0xF, payload, length);
      for (int f = 0; f < frames; ++f) DeliverFrameLocked(r, done);
    } else if (length != 0) {
      // Every packet of the camera's stream carries the same bytes: a short
      // or oversized one (cut to its slot) would shift the picture.
      r.assembler.Gap();
    }
    r.cursor = (r.cursor + 1) % r.packets;
    --r.queued;
  }
  // Queued again once every event the descriptor holds is read (RunEvents):
  // a queue found empty then ran dry.
}

void LinuxBus::DeliverFrameLocked(Resource& r, std::vector<Completion>& done) {
  auto read = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& p) {
    return p.code == BUSREQ_READ_FRAME && p.resource == r.handle;
  });
  if (read == m_pending.end()) {
    ++m_framesDropped;
    ++r.framesDropped;
    return;
  }
  uint8_t* buf = read->request->Buffer();
  const uint32_t frameBytes = r.assembler.FrameBytes();
  const uint32_t delivered = std::min(frameBytes, read->capacity);
  std::memcpy(buf + kReadFrameOffsetData, r.assembler.Frame(), delivered);
  // A frame larger than the read's buffer is cut to it and marked so.
  StoreLe32(buf, kReadFrameOffsetStatus, frameBytes > read->capacity ? kReadFrameStatusCut : 0u);
  done.push_back({read->request, kErrorSuccess, delivered});
  m_pending.erase(read);
  ++m_framesDelivered;
}

// --- nodes -----------------------------------------------------------------

bool LinuxBus::HandleOpenLocked(uint64_t handle) const {
  return std::any_of(m_handles.begin(), m_handles.end(),
                     [handle](const auto& h) { return h->id == handle; });
}

LinuxBus::Node* LinuxBus::NodeLocked(const std::string& path) {
  for (auto& n : m_nodes)
    if (n->path == path) return n.get();
  return nullptr;
}

LinuxBus::Node* LinuxBus::NodeByIdLocked(uint32_t card, uint32_t nodeNumber) {
  for (auto& n : m_nodes)
    if (n->present && n->card == card && (n->nodeId & kNodeNumberMask) == nodeNumber)
      return n.get();
  return nullptr;
}

LinuxBus::Node* LinuxBus::AnyNodeOnCardLocked(uint32_t card) {
  for (auto& n : m_nodes)
    if (n->present && n->card == card && n->fd >= 0) return n.get();
  return nullptr;
}

void LinuxBus::ScanLocked() {
  for (const std::string& path : m_kernel->ListDeviceNodes()) AddNodeLocked(path);
}

void LinuxBus::AddNodeLocked(const std::string& path) {
  Node* known = NodeLocked(path);
  if (known && known->present) return;
  const int fd = m_kernel->Open(path);
  auto denied = std::find(m_denied.begin(), m_denied.end(), path);
  if (fd == -EACCES || fd == -EPERM) {
    if (denied == m_denied.end()) m_denied.push_back(path);
    return;
  }
  if (fd < 0) return;
  if (denied != m_denied.end()) m_denied.erase(denied);
  std::vector<uint32_t> rom(kRomBytes / 4, 0);
  fw_cdev_event_bus_reset reset{};
  fw_cdev_get_info info{};
  info.version = kCdevAbiVersion;
  info.rom_length = kRomBytes;
  info.rom = Pointer(rom.data());
  info.bus_reset = Pointer(&reset);
  if (m_kernel->Ioctl(fd, FW_CDEV_IOC_GET_INFO, &info) < 0) {
    m_kernel->Close(fd);
    return;
  }
  auto node = std::make_unique<Node>();
  node->path = path;
  node->fd = fd;
  node->card = info.card;
  node->nodeId = reset.node_id;
  node->localNodeId = reset.local_node_id;
  node->irmNodeId = reset.irm_node_id;
  node->generation = reset.generation;
  node->host = reset.node_id == reset.local_node_id;
  const size_t quadlets = std::min<size_t>(info.rom_length, kRomBytes) / 4;
  node->rom = ConfigRom::Parse(rom.data(), quadlets);
  const bool announce = !node->host;
  if (known) {
    *known = std::move(*node);
  } else {
    m_nodes.push_back(std::move(node));
  }
  if (announce) QueueNoticeLocked(true, path);
  WakeEvents();
}

void LinuxBus::RemoveNodeLocked(const std::string& path, std::vector<Completion>& done) {
  Node* node = NodeLocked(path);
  if (!node || !node->present) return;
  node->present = false;
  if (node->fd >= 0) m_kernel->Close(node->fd);
  node->fd = -1;
  std::vector<uint64_t> handles;
  for (auto& h : m_handles) {
    if (h->path != path) continue;
    h->connected = false;
    handles.push_back(h->id);
  }
  // Requests of the node's handles, and reads of its resources, end.
  auto keep = std::stable_partition(m_pending.begin(), m_pending.end(), [&](const Pending& p) {
    return std::find(handles.begin(), handles.end(), p.handle) == handles.end();
  });
  for (auto p = keep; p != m_pending.end(); ++p)
    done.push_back({p->request, kErrorDeviceNotConnected, 0});
  m_pending.erase(keep, m_pending.end());
  for (auto& r : m_resources) {
    if (r->path != path) continue;
    r->dead = true;
    r->listening = false;
  }
  // Its answers will never come; their askers see the node gone.
  for (auto it = m_waiters.begin(); it != m_waiters.end();)
    it = it->second->abandoned && it->second->path == path ? m_waiters.erase(it) : std::next(it);
  if (!node->host) QueueNoticeLocked(false, path);
  m_answers.notify_all();
}

void LinuxBus::BusResetLocked(Node& node, const uint8_t* event, size_t bytes,
                              std::vector<Completion>& done) {
  if (bytes < sizeof(fw_cdev_event_bus_reset)) return;
  fw_cdev_event_bus_reset reset;
  std::memcpy(&reset, event, sizeof reset);
  const bool newGeneration = reset.generation != node.generation;
  node.nodeId = reset.node_id;
  node.localNodeId = reset.local_node_id;
  node.irmNodeId = reset.irm_node_id;
  node.generation = reset.generation;
  m_answers.notify_all();
  if (!newGeneration) return;
  // Every node of the card tells of the same reset; the waits of the card
  // end at the first.
  auto keep = std::stable_partition(m_pending.begin(), m_pending.end(), [&](const Pending& p) {
    return !(p.code == BUSREQ_WAIT_BUS_RESET && p.card == node.card);
  });
  for (auto p = keep; p != m_pending.end(); ++p) done.push_back({p->request, kErrorSuccess, 0});
  m_pending.erase(keep, m_pending.end());
  for (auto& n : m_nodes)
    if (n.get() != &node && n->present && n->card == node.card) n->generation = reset.generation;
}

// --- the event thread ------------------------------------------------------

void LinuxBus::WakeEvents() {
  if (m_wakeFd >= 0) m_kernel->Wake(m_wakeFd);
}

void LinuxBus::RunEvents() {
  std::vector<pollfd> fds;
  std::vector<Completion> done;
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopping) {
    fds.clear();
    fds.push_back({m_wakeFd, POLLIN, 0});
    fds.push_back({m_watchFd, POLLIN, 0});
    for (auto& n : m_nodes)
      if (n->present && n->fd >= 0) fds.push_back({n->fd, POLLIN, 0});
    for (auto& r : m_resources)
      if (r->fd >= 0 && !r->dead) fds.push_back({r->fd, POLLIN, 0});
    lock.unlock();
    const int ready = m_kernel->Poll(fds.data(), fds.size(), kPollBoundMs);
    lock.lock();
    if (ready < 0) continue;
    if (fds[0].revents) {
      uint64_t count;
      m_kernel->Read(m_wakeFd, &count, sizeof count);
    }
    if (fds[1].revents) WatchEventsLocked(done);
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      ReadEventsLocked(fds[i].fd, done);
      if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // A node that hangs up has left the bus.
        for (auto& n : m_nodes)
          if (n->present && n->fd == fds[i].fd) RemoveNodeLocked(n->path, done);
        for (auto& r : m_resources)
          if (r->fd == fds[i].fd) r->dead = true;
      }
    }
    // The receive queues get back the packets they gave, once all events
    // were read (so a queue found empty did run dry); a queue the kernel
    // would not take in full is offered again.
    for (auto& r : m_resources)
      if (r->listening && r->queued + kPacketsPerChunk <= r->packets) QueueLocked(*r);
    if (!done.empty()) {
      lock.unlock();
      CompleteAll(done);
      lock.lock();
    }
  }
}

void LinuxBus::ReadEventsLocked(int fd, std::vector<Completion>& done) {
  for (int i = 0; i < kReadsPerWake; ++i) {
    const ssize_t n = m_kernel->Read(fd, m_eventBuffer.data(), m_eventBuffer.size());
    if (n == -EAGAIN || n == 0) return;
    if (n < 0) {
      for (auto& node : m_nodes)
        if (node->present && node->fd == fd) RemoveNodeLocked(node->path, done);
      for (auto& r : m_resources)
        if (r->fd == fd) r->dead = true;
      return;
    }
    DispatchEventLocked(fd, m_eventBuffer.data(), static_cast<size_t>(n), done);
  }
}

void LinuxBus::DispatchEventLocked(int fd, const uint8_t* event, size_t bytes,
                                   std::vector<Completion>& done) {
  if (bytes < sizeof(fw_cdev_event_common)) return;
  fw_cdev_event_common common;
  std::memcpy(&common, event, sizeof common);
  switch (common.type) {
    case FW_CDEV_EVENT_BUS_RESET: {
      for (auto& n : m_nodes)
        if (n->present && n->fd == fd) BusResetLocked(*n, event, bytes, done);
      for (auto& r : m_resources) {
        if (r->fd != fd) continue;
        if (Node* n = NodeLocked(r->path); n && n->present) BusResetLocked(*n, event, bytes, done);
      }
      return;
    }
    case FW_CDEV_EVENT_RESPONSE: {
      auto it = m_waiters.find(common.closure);
      if (it == m_waiters.end()) return;
      auto waiter = it->second;
      if (waiter->abandoned) {
        m_waiters.erase(it);
        return;
      }
      fw_cdev_event_response response;
      constexpr size_t kDataAt = offsetof(fw_cdev_event_response, data);
      if (bytes < kDataAt) return;
      std::memcpy(&response, event, kDataAt);
      waiter->rcode = response.rcode;
      const size_t length = std::min<size_t>(response.length, bytes - kDataAt);
      waiter->data.assign(event + kDataAt, event + kDataAt + length);
      waiter->done = true;
      m_answers.notify_all();
      return;
    }
    case FW_CDEV_EVENT_ISO_RESOURCE_ALLOCATED:
    case FW_CDEV_EVENT_ISO_RESOURCE_DEALLOCATED: {
      auto it = m_waiters.find(common.closure);
      if (it == m_waiters.end() || bytes < sizeof(fw_cdev_event_iso_resource)) return;
      auto waiter = it->second;
      fw_cdev_event_iso_resource answer;
      std::memcpy(&answer, event, sizeof answer);
      if (waiter->abandoned) {
        m_waiters.erase(it);
        // Granted after the asker gave up: nobody holds it, so it goes back.
        if (waiter->allocation && common.type == FW_CDEV_EVENT_ISO_RESOURCE_ALLOCATED &&
            (answer.channel >= 0 || answer.bandwidth > 0))
          ReleaseIsoResourceLocked(
              waiter->card, answer.channel >= 0 ? 1ull << (answer.channel & 63) : 0,
              answer.bandwidth > 0 ? static_cast<uint32_t>(answer.bandwidth) : 0);
        return;
      }
      waiter->channel = answer.channel;
      waiter->bandwidth = answer.bandwidth;
      waiter->done = true;
      m_answers.notify_all();
      return;
    }
    case FW_CDEV_EVENT_ISO_INTERRUPT: {
      for (auto& r : m_resources) {
        if (r->fd == fd && r->handle == common.closure) {
          IsoInterruptLocked(*r, event, bytes, done);
          return;
        }
      }
      return;
    }
    default:
      return;
  }
}

void LinuxBus::WatchEventsLocked(std::vector<Completion>& done) {
  alignas(inotify_event) uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = m_kernel->Read(m_watchFd, buffer, sizeof buffer);
    if (n <= 0) break;
    size_t offset = 0;
    while (offset + sizeof(inotify_event) <= static_cast<size_t>(n)) {
      inotify_event record;
      std::memcpy(&record, buffer + offset, sizeof record);
      const size_t nameAt = offset + sizeof(inotify_event);
      const size_t nameBytes = std::min<size_t>(record.len, static_cast<size_t>(n) - nameAt);
      std::string name(reinterpret_cast<const char*>(buffer + nameAt),
                       strnlen(reinterpret_cast<const char*>(buffer + nameAt), nameBytes));
      offset = nameAt + nameBytes;
      if (!IsDeviceNodeName(name)) continue;
      const std::string path = "/dev/" + name;
      if (record.mask & IN_DELETE) {
        RemoveNodeLocked(path, done);
      } else if (record.mask & (IN_CREATE | IN_ATTRIB)) {
        AddNodeLocked(path);
      }
    }
  }
}

// --- the notice thread -----------------------------------------------------

void LinuxBus::QueueNoticeLocked(bool arrival, const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(m_noticeMutex);
    m_notices.emplace_back(arrival, path);
  }
  m_noticeWake.notify_all();
}

void LinuxBus::ServeNotices(bool untilStopped) {
  std::unique_lock<std::mutex> lock(m_noticeMutex);
  for (;;) {
    if (untilStopped)
      m_noticeWake.wait(lock, [this] { return m_noticesStop || !m_notices.empty(); });
    if (m_notices.empty()) return;
    auto [arrival, path] = std::move(m_notices.front());
    m_notices.pop_front();
    lock.unlock();
    if (arrival) {
      if (DeviceInterfaces::Arrive(BusDriverInterfaceClass(), path)) m_announced.push_back(path);
    } else if (std::find(m_announced.begin(), m_announced.end(), path) != m_announced.end()) {
      m_announced.erase(std::remove(m_announced.begin(), m_announced.end(), path),
                        m_announced.end());
      DeviceInterfaces::Remove(BusDriverInterfaceClass(), path);
    }
    lock.lock();
  }
}

}  // namespace lumoxa::linux_fw
