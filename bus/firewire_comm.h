#pragma once
// CFirewireComm: the program's client of the IEEE 1394 bus driver. It owns a
// hidden notice window, attaches to the NodeTable shared by every process
// that uses the driver, keeps a private copy of the device list, selects the
// device that per-call requests go to, keeps the client windows that hear of
// device changes and bus resets, runs the bus-reset watcher and owns the
// transfer threads of the isochronous streams.
//
// Everything here belongs to the user-interface thread that called
// InitializeBus; only the watcher runs on a thread of its own.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bus/node_table.h"
#include "platform/message_window.h"
#include "platform/shared_memory.h"
#include "stream/isoch_transfer_thread.h"
#include "stream/transfer_thread_list.h"

namespace lumoxa {

class CBusResetThread;

// The private notices. Between hidden windows they are sent; to a client
// registered with message number m they are posted as m (device list changed)
// and m + 1 (bus reset).
constexpr uint32_t WM_DCAM_DEVICECHANGE = 0x52D;
constexpr uint32_t WM_DCAM_BUSRESET = 0x52E;

// What GetUnitKind reports for the unit software versions it knows.
constexpr int32_t kUnitKindNone = 0;
constexpr int32_t kUnitKindAvc = 1;
constexpr int32_t kUnitKindIidc = 2;
constexpr int32_t kUnitKindOther = 3;

// GetNodeNumber's failure value (low 16 bits all set).
constexpr uint32_t kNodeNumberFailed = 0xFFFF;

class CFirewireComm {
 public:
  struct ClientWindow {
    WindowHandle window;
    uint32_t message;
  };

  CFirewireComm();
  virtual ~CFirewireComm();
  CFirewireComm(const CFirewireComm&) = delete;
  CFirewireComm& operator=(const CFirewireComm&) = delete;

  // Attaches to the NodeTable and creates the hidden window (which enumerates
  // the driver's devices). 1 on success, 0 when the table cannot be mapped or
  // the window cannot be created.
  int InitializeBus();
  // Leaves the NodeTable and destroys the hidden window.
  virtual void ReleaseBus();
  // A new, not yet started transfer thread for StartIsochTransfer.
  virtual std::unique_ptr<CIsochTransferThread> CreateTransferThread();
  // The hidden window received WM_DCAM_DEVICECHANGE: copy the device list,
  // select device 0 when none is selected, post to the clients.
  virtual intptr_t OnDeviceListChanged(WParam wparam, LParam lparam);
  // The hidden window received WM_DCAM_BUSRESET: post message + 1 to the clients.
  virtual intptr_t OnBusReset(WParam wparam, LParam lparam);

  // A window already in the list keeps its first message number.
  void RegisterClientWindow(WindowHandle window, uint32_t message);
  void UnregisterClientWindow(WindowHandle window);

  // 1 when index is below the device count (it becomes the selected device),
  // else 0 with nothing changed.
  int SelectDevice(int32_t index);
  // The selected device's configuration ROM: kind 2 = IIDC camera, 1, 3 =
  // other known units, 0 = unknown. 1 when the ROM was read, else 0.
  int GetUnitKind(int32_t* kind);
  // The command-register base (4 x command_regs_base) of the selected device;
  // 1 when found, else 0 with *commandBase untouched (also when the first
  // unit-dependent entry is not keyed 0x40, command_regs_base).
  int GetUnitInfo(uint32_t* commandBase);

  // Rebuilds the NodeTable's device paths from the driver's present device
  // interfaces (at most ten, each at most 254 characters; others are left out)
  // and restarts the watcher when there is a device.
  void EnumerateDevices();
  void StartBusResetWatch();
  void StopBusResetWatch();
  // Sends message (0, 0) to every notice window of the NodeTable in slot order.
  void BroadcastNotice(uint32_t message);

  // The node number of the selected device (local == 0) or of the host; a
  // value whose low 16 bits are 0xFFFF on failure.
  uint32_t GetNodeNumber(int32_t local);
  // N when the N bytes at the 48-bit address of the node arrived in
  // destination; 0 on failure (destination untouched).
  uint32_t AsyncRead(void* destination, uint32_t bytes, uint16_t bus, uint16_t node,
                     uint16_t offsetHigh, uint32_t offsetLow);
  // 1 when the driver accepted the write, else 0.
  int AsyncWrite(const void* source, uint32_t bytes, uint16_t bus, uint16_t node,
                 uint16_t offsetHigh, uint32_t offsetLow);

  // Transfer threads, on the selected device's path with this object's packet
  // mode flag (params.packetModeFlag is replaced by it).
  int StartIsochTransfer(IsochTransferParams params);
  void StopIsochTransfer(int32_t channel, int32_t keepOpen);
  void EndIsochTransfer(int32_t channel);
  void EndTransferThread(CIsochTransferThread* thread);
  CIsochTransferThread* FindTransferThread(int32_t channel);
  std::vector<CIsochTransferThread*> TransferThreads() const;
  void EndAllTransferThreads();
  // The list itself, for the stream helpers that work on it.
  TransferThreadList& ThreadList() { return m_transferThreads; }
  const TransferThreadList& ThreadList() const { return m_transferThreads; }

  // Bit 4 of the last stream-start flags, handed to the next transfer thread.
  void SetPacketModeFlag(int32_t flag) { m_packetMode = flag; }
  int32_t PacketModeFlag() const { return m_packetMode; }

  bool IsAttached() const { return m_mapping != nullptr; }
  WindowHandle HiddenWindow() const { return m_window; }
  bool HoldsDeviceNotices() const { return m_noticeRegistration != 0; }
  bool IsWatching() const { return m_watcher != nullptr; }
  const CBusResetThread* Watcher() const { return m_watcher.get(); }
  // The private device list: count (0..10) and paths.
  uint32_t DeviceCount() const;
  std::string DevicePath(int32_t index) const;
  // -1 when no device is selected.
  int32_t SelectedDevice() const { return m_selected; }
  std::string SelectedDevicePath() const;
  const std::vector<ClientWindow>& ClientWindows() const { return m_clients; }
  // The attached NodeTable (unmapped view when detached).
  const NodeTable& Table() const { return m_table; }

 protected:
  // A path taken from the NodeTable is opened only when it names one of the
  // driver's present device interfaces.
  static bool IsDriverDevice(const std::string& path);

 private:
  intptr_t HandleMessage(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
  void OnCreate(WindowHandle window);
  void OnDestroy();
  void OnDeviceChange(WParam wparam, LParam lparam);
  void RefreshAfterDeviceChange();
  void AttachNoticeWindow();
  void ReleaseTable();
  // A per-call request on the selected device; kErrorFileNotFound when there
  // is none or it is not a present driver device.
  int32_t IssueOnSelected(uint32_t code, uint8_t* buffer, uint32_t size);

  std::unique_ptr<SharedMemory> m_mapping;
  NodeTable m_table;
  std::array<uint8_t, NodeTable::kDeviceListBytes> m_deviceList{};
  int32_t m_selected = -1;
  uint32_t m_noticeRegistration = 0;
  std::unique_ptr<CBusResetThread> m_watcher;
  TransferThreadList m_transferThreads;
  std::vector<ClientWindow> m_clients;
  int32_t m_packetMode = 0;
  WindowHandle m_window = 0;
};

}  // namespace lumoxa
