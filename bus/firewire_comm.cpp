#include "bus/firewire_comm.h"

#include <atomic>
#include <cstring>

#include "bus/bus_reset_thread.h"
#include "platform/byte_order.h"
#include "platform/device_interfaces.h"
#include "platform/error_codes.h"
#include "platform/guid.h"
#include "platform/system_info.h"
#include "protocol/iidc_registers.h"
#include "protocol/request_codes.h"
#include "protocol/request_layouts.h"
#include "requests/async_transaction.h"
#include "requests/config_info_reader.h"
#include "requests/driver_request.h"

namespace lumoxa {

namespace {

// How long AttachNoticeWindow waits for some process to become the owner.
// The first attacher writes the owner slot in the same InitializeBus that
// created the table, a few statements after mapping it, so a zero owner means
// that process is between those statements (a matter of microseconds) or
// died there (then no wait helps). InitializeBus runs on a user-interface
// thread, which must not freeze for seconds: 200 ms in 10 ms steps covers
// the first case many times over.
constexpr uint32_t kOwnerWaitStepMs = 10;
constexpr int kOwnerWaitSteps = 20;

constexpr int32_t kPlatformWaitsForNodeChange = 1;
constexpr int32_t kPlatformReportsRemoval = 2;

// The family that reports a removal only through the next node change sets
// this on the removal and acts on the node change. One flag per process.
std::atomic<bool> g_removalPending{false};

int32_t UnitKindOfVersion(uint32_t version) {
  switch (version & iidc::kRomValueMask) {
    case iidc::kUnitVersionIidc100:
    case iidc::kUnitVersionIidc101:
    case iidc::kUnitVersionIidc102:
      return kUnitKindIidc;
    case iidc::kUnitVersionAvc:
      return kUnitKindAvc;
    case iidc::kUnitVersionOther:
      return kUnitKindOther;
    default:
      return kUnitKindNone;
  }
}

}  // namespace

CFirewireComm::CFirewireComm() : m_transferThreads([this] { return CreateTransferThread(); }) {}

CFirewireComm::~CFirewireComm() {
  if (m_mapping || m_window != 0) {
    CFirewireComm::ReleaseBus();
  }
  StopBusResetWatch();
  m_transferThreads.EndAll();
}

int CFirewireComm::InitializeBus() {
  if (m_mapping) {
    return 1;
  }
  bool existed = false;
  std::unique_ptr<SharedMemory> mapping =
      SharedMemory::CreateOrOpen(NodeTable::kName, NodeTable::kBytes, &existed);
  if (!mapping) {
    return 0;
  }
  uint8_t* view = mapping->Map();
  if (view == nullptr || mapping->Size() < NodeTable::kBytes) {
    return 0;
  }
  m_mapping = std::move(mapping);
  m_table = NodeTable(view, m_mapping.get());
  // A new block is created zero-filled; zeroing it here again could wipe
  // what a second attacher wrote since. Attach count and owner are read and
  // written under the lock: attachers of other processes do the same at
  // the same moment.
  {
    const NodeTable::Lock lock(m_table);
    m_table.SetAttachCount(m_table.AttachCount() + 1);
  }

  const WindowHandle window = MessageWindows::Create(
      [this](WindowHandle w, uint32_t message, WParam wparam, LParam lparam) {
        return HandleMessage(w, message, wparam, lparam);
      });
  if (window == 0) {
    m_window = 0;
    return 0;
  }
  m_window = window;
  bool owner = false;
  {
    const NodeTable::Lock lock(m_table);
    if (m_table.Owner() == 0) {
      m_table.SetOwner(m_window);
      owner = true;
    }
  }
  if (owner) {
    m_noticeRegistration =
        DeviceInterfaces::RegisterNotification(m_window, BusDriverInterfaceClass());
  }
  AttachNoticeWindow();
  return 1;
}

void CFirewireComm::AttachNoticeWindow() {
  for (int step = 0; step < kOwnerWaitSteps && m_table.Owner() == 0; ++step) {
    SleepMs(kOwnerWaitStepMs);
  }
  m_table.AttachNoticeWindow(m_window);
  MessageWindows::Send(m_window, WM_DCAM_DEVICECHANGE, 0, 0);
}

void CFirewireComm::ReleaseBus() {
  if (m_mapping) {
    m_table.DetachNoticeWindow(m_window);
    if (m_noticeRegistration != 0) {
      DeviceInterfaces::UnregisterNotification(m_noticeRegistration);
      m_noticeRegistration = 0;
    }
    uint32_t remaining = 0;
    {
      const NodeTable::Lock lock(m_table);
      const uint32_t count = m_table.AttachCount();
      remaining = count > 0 ? count - 1 : 0;
      m_table.SetAttachCount(remaining);
    }
    // The last one out tells the owner window, which ends its watcher and
    // transfer threads while the table is still mapped.
    if (remaining == 0) {
      MessageWindows::Send(m_table.Owner(), kMsgDestroy, 0, 0);
    }
    ReleaseTable();
  }
  if (m_window != 0) {
    MessageWindows::Destroy(m_window);
    m_window = 0;
  }
}

void CFirewireComm::ReleaseTable() {
  // The watcher reads this mapping's notice slots; it must be gone before the
  // mapping is, also when this object is not the last one attached.
  StopBusResetWatch();
  m_table = NodeTable();
  m_mapping->Unmap();
  m_mapping.reset();
}

std::unique_ptr<CIsochTransferThread> CFirewireComm::CreateTransferThread() {
  return std::make_unique<CIsochTransferThread>();
}

intptr_t CFirewireComm::HandleMessage(WindowHandle window, uint32_t message, WParam wparam,
                                      LParam lparam) {
  switch (message) {
    case kMsgCreate:
      OnCreate(window);
      return 0;
    case kMsgDestroy:
      OnDestroy();
      return 0;
    case kMsgDeviceChange:
      OnDeviceChange(wparam, lparam);
      return 0;
    case WM_DCAM_DEVICECHANGE:
      return OnDeviceListChanged(wparam, lparam);
    case WM_DCAM_BUSRESET:
      return OnBusReset(wparam, lparam);
    default:
      return 0;
  }
}

void CFirewireComm::OnCreate(WindowHandle window) {
  m_window = window;
  if (!m_table.IsMapped()) {
    return;
  }
  m_table.SetPlatformId(PlatformId());
  EnumerateDevices();
}

void CFirewireComm::OnDestroy() {
  StopBusResetWatch();
  m_transferThreads.EndAll();
}

void CFirewireComm::OnDeviceChange(WParam wparam, LParam lparam) {
  if (!m_table.IsMapped()) {
    return;
  }
  bool driverInterface = false;
  if ((wparam == kDeviceArrival || wparam == kDeviceRemoveComplete) && lparam != 0) {
    const uint8_t* notice = reinterpret_cast<const uint8_t*>(lparam);
    if (LoadLe32(notice, kNoticeTypeOffset) == kNoticeTypeDeviceInterface) {
      Guid interfaceClass;
      std::memcpy(interfaceClass.bytes.data(), notice + kNoticeClassOffset,
                  interfaceClass.bytes.size());
      driverInterface = interfaceClass == BusDriverInterfaceClass();
    }
  }
  switch (wparam) {
    case kDeviceArrival:
      if (driverInterface) {
        RefreshAfterDeviceChange();
        g_removalPending.store(false);
      }
      break;
    case kDeviceRemoveComplete:
      if (driverInterface) {
        if (m_table.PlatformId() == kPlatformReportsRemoval) {
          RefreshAfterDeviceChange();
        } else {
          g_removalPending.store(true);
        }
      }
      break;
    case kDeviceNodesChanged:
      if (m_table.PlatformId() == kPlatformWaitsForNodeChange && g_removalPending.load()) {
        RefreshAfterDeviceChange();
        g_removalPending.store(false);
      }
      break;
    default:
      break;
  }
}

void CFirewireComm::RefreshAfterDeviceChange() {
  EnumerateDevices();
  BroadcastNotice(WM_DCAM_DEVICECHANGE);
}

void CFirewireComm::EnumerateDevices() {
  StopBusResetWatch();
  if (!m_table.IsMapped()) {
    return;
  }
  // The list is written whole under the lock: another process that copies it
  // meanwhile sees the old list or the new one, never a count of 0 or a list
  // half refilled.
  const std::vector<std::string> paths = DeviceInterfaces::Enumerate(BusDriverInterfaceClass());
  uint32_t count = 0;
  {
    const NodeTable::Lock lock(m_table);
    count = m_table.WriteDeviceList(paths);
  }
  if (count != 0) {
    StartBusResetWatch();
  }
}

void CFirewireComm::StartBusResetWatch() {
  if (m_watcher || !m_table.IsMapped()) {
    return;
  }
  const NodeTable table = m_table;
  std::string firstPath;
  {
    const NodeTable::Lock lock(m_table);
    firstPath = m_table.Path(0);
  }
  auto watcher = std::make_unique<CBusResetThread>(
      firstPath, [table] { return table.ReadNoticeWindows(); }, &IsDriverDevice);
  if (!watcher->Start()) {
    return;
  }
  m_watcher = std::move(watcher);
}

void CFirewireComm::StopBusResetWatch() {
  // Forgotten before the wait: a notice served while this thread waits may
  // come back here, and must find no watcher to stop a second time.
  std::unique_ptr<CBusResetThread> watcher = std::move(m_watcher);
  if (watcher) {
    watcher->Stop();
  }
}

void CFirewireComm::BroadcastNotice(uint32_t message) {
  if (!m_table.IsMapped()) {
    return;
  }
  for (WindowHandle window : m_table.ReadNoticeWindows()) {
    if (window == 0) {
      break;
    }
    MessageWindows::Send(window, message, 0, 0);
  }
}

intptr_t CFirewireComm::OnDeviceListChanged(WParam wparam, LParam lparam) {
  if (m_table.IsMapped()) {
    const NodeTable::Lock lock(m_table);
    m_table.CopyDeviceList(m_deviceList.data());
  }
  if (m_selected < 0 && DeviceCount() != 0) {
    SelectDevice(0);
  }
  for (const ClientWindow& client : m_clients) {
    MessageWindows::Post(client.window, client.message, wparam, lparam);
  }
  return 0;
}

intptr_t CFirewireComm::OnBusReset(WParam wparam, LParam lparam) {
  for (const ClientWindow& client : m_clients) {
    MessageWindows::Post(client.window, client.message + 1, wparam, lparam);
  }
  return 0;
}

void CFirewireComm::RegisterClientWindow(WindowHandle window, uint32_t message) {
  for (const ClientWindow& client : m_clients) {
    if (client.window == window) {
      return;
    }
  }
  m_clients.push_back({window, message});
}

void CFirewireComm::UnregisterClientWindow(WindowHandle window) {
  for (auto it = m_clients.begin(); it != m_clients.end(); ++it) {
    if (it->window == window) {
      m_clients.erase(it);
      return;
    }
  }
}

uint32_t CFirewireComm::DeviceCount() const {
  return NodeTable::ClampDeviceCount(LoadLe32(m_deviceList.data(), 0));
}

std::string CFirewireComm::DevicePath(int32_t index) const {
  if (index < 0 || static_cast<uint32_t>(index) >= DeviceCount()) {
    return std::string();
  }
  const size_t slot = NodeTable::kOffsetPaths - NodeTable::kOffsetDeviceList +
                      static_cast<size_t>(index) * NodeTable::kPathSlotBytes;
  return NodeTable::ReadPathSlot(m_deviceList.data() + slot);
}

int CFirewireComm::SelectDevice(int32_t index) {
  if (index < 0 || static_cast<uint32_t>(index) >= DeviceCount()) {
    return 0;
  }
  m_selected = index;
  return 1;
}

std::string CFirewireComm::SelectedDevicePath() const { return DevicePath(m_selected); }

bool CFirewireComm::IsDriverDevice(const std::string& path) {
  return !path.empty() && DeviceInterfaces::IsPresent(BusDriverInterfaceClass(), path);
}

int32_t CFirewireComm::IssueOnSelected(uint32_t code, uint8_t* buffer, uint32_t size) {
  const std::string path = SelectedDevicePath();
  if (!IsDriverDevice(path)) {
    return kErrorFileNotFound;
  }
  return DriverRequest::IssuePerCall(path, code, buffer, size);
}

int CFirewireComm::GetUnitKind(int32_t* kind) {
  const std::string path = SelectedDevicePath();
  if (!IsDriverDevice(path)) {
    return 0;
  }
  ConfigInfoReader rom;
  if (rom.Read(path) != kErrorSuccess) {
    return 0;
  }
  int32_t found = kUnitKindNone;
  uint32_t version = 0;
  // The unit software version is the directory's second quadlet; a directory
  // too short to hold it names no unit we know.
  if (rom.UnitDirectoryBytes() != 0 && rom.UnitDirectoryQuadlet(1, &version)) {
    found = UnitKindOfVersion(version);
    // A camera that announces its maker's specifier speaks IIDC with a
    // version of that maker's.
    uint32_t specifier = 0;
    const uint32_t v = version & iidc::kRomValueMask;
    if (found == kUnitKindNone && rom.UnitDirectoryQuadlet(0, &specifier) &&
        (specifier & iidc::kRomValueMask) == iidc::kUnitSpecIdMaker &&
        (v == iidc::kUnitVersionMakerIidc114 || v == iidc::kUnitVersionMakerIidc)) {
      found = kUnitKindIidc;
    }
  }
  *kind = found;
  return 1;
}

int CFirewireComm::GetUnitInfo(uint32_t* commandBase) {
  const std::string path = SelectedDevicePath();
  if (!IsDriverDevice(path)) {
    return 0;
  }
  ConfigInfoReader rom;
  if (rom.Read(path) != kErrorSuccess) {
    return 0;
  }
  uint32_t entry = 0;
  if (rom.UnitDirectoryBytes() == 0 || !rom.UnitDependentQuadlet(0, &entry)) {
    return 0;
  }
  // The command_regs_base entry: key 0x40 in the top byte, the quadlet offset
  // below it. An entry with another key is some other entry, and its value
  // no command base: a camera's registers are never guessed from it.
  if ((entry & iidc::kRomKeyMask) != iidc::kCommandRegsBaseKey) {
    return 0;
  }
  *commandBase = (entry & iidc::kRomValueMask) << 2;
  return 1;
}

uint32_t CFirewireComm::GetNodeNumber(int32_t local) {
  uint8_t buffer[kNodeAddressBytes] = {};
  StoreLe32(buffer, kNodeAddressOffsetFlag, local != 0 ? 1u : 0u);
  if (IssueOnSelected(BUSREQ_NODE_ADDRESS, buffer, sizeof buffer) != kErrorSuccess) {
    return kNodeNumberFailed;
  }
  return LoadLe32(buffer, kNodeAddressOffsetResult) & kNodeNumberMask;
}

uint32_t CFirewireComm::AsyncRead(void* destination, uint32_t bytes, uint16_t bus, uint16_t node,
                                  uint16_t offsetHigh, uint32_t offsetLow) {
  if (destination == nullptr && bytes != 0) {
    return 0;
  }
  // The remote buffer is the larger one; had first, so that a lack of memory
  // sends nothing at all.
  AsyncTransaction transaction;
  if (!transaction.BuildRemote(bus, node, offsetHigh, offsetLow, bytes, nullptr)) {
    return 0;
  }
  uint32_t code = BUSREQ_ASYNC_READ;
  if ((GetNodeNumber(1) & 0xFFFF) == node) {
    if (!transaction.BuildLocal(bytes, nullptr)) {
      return 0;
    }
    code = BUSREQ_LOCAL_READ;
  }
  if (IssueOnSelected(code, transaction.Buffer(), transaction.Size()) != kErrorSuccess) {
    return 0;
  }
  if (bytes != 0) {
    std::memcpy(destination, transaction.Payload(), bytes);
  }
  return bytes;
}

int CFirewireComm::AsyncWrite(const void* source, uint32_t bytes, uint16_t bus, uint16_t node,
                              uint16_t offsetHigh, uint32_t offsetLow) {
  if (source == nullptr && bytes != 0) {
    return 0;
  }
  const uint8_t* data = static_cast<const uint8_t*>(source);
  AsyncTransaction transaction;
  if (!transaction.BuildRemote(bus, node, offsetHigh, offsetLow, bytes, data)) {
    return 0;
  }
  uint32_t code = BUSREQ_ASYNC_WRITE;
  if ((GetNodeNumber(1) & 0xFFFF) == node) {
    if (!transaction.BuildLocal(bytes, data)) {
      return 0;
    }
    code = BUSREQ_LOCAL_WRITE;
  }
  return IssueOnSelected(code, transaction.Buffer(), transaction.Size()) == kErrorSuccess ? 1 : 0;
}

int CFirewireComm::StartIsochTransfer(IsochTransferParams params) {
  const std::string path = SelectedDevicePath();
  if (!IsDriverDevice(path)) {
    return 0;
  }
  params.packetModeFlag = m_packetMode;
  return m_transferThreads.StartIsochTransfer(path, params);
}

void CFirewireComm::StopIsochTransfer(int32_t channel, int32_t keepOpen) {
  m_transferThreads.StopIsochTransfer(channel, keepOpen);
}

void CFirewireComm::EndIsochTransfer(int32_t channel) {
  m_transferThreads.EndIsochTransfer(channel);
}

void CFirewireComm::EndTransferThread(CIsochTransferThread* thread) {
  m_transferThreads.EndTransferThread(thread);
}

CIsochTransferThread* CFirewireComm::FindTransferThread(int32_t channel) {
  return m_transferThreads.FindTransferThread(channel);
}

std::vector<CIsochTransferThread*> CFirewireComm::TransferThreads() const {
  return m_transferThreads.Threads();
}

void CFirewireComm::EndAllTransferThreads() { m_transferThreads.EndAll(); }

}  // namespace lumoxa
