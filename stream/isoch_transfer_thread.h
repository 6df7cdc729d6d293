#pragma once
// One isochronous stream's worker: it owns the stream's overlapped driver
// handle, reserves the bus resources for it, attaches the buffer description
// and carries the pending requests that move the data. The whole life of the
// thread runs in InitInstance; the user-interface thread steers it through the
// state, the flags and the events below and waits for the state to change.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "platform/device_handle.h"
#include "platform/event.h"
#include "platform/worker_thread.h"

namespace lumoxa {

// Where a transfer thread is in its life (CIsochTransferThread::State()).
enum class TransferState : int32_t {
  kCreated = 0,       // made, its routine not yet at its resources
  kWaitingStart = 1,  // resources held, waiting for the start event
  kFailed = 3,        // the start or a read failed; waits to be stopped or ended
  kReady = 5,         // allocated and idle, or stopped
  kReceiving = 6,     // reads pending, frames flowing
};

// Sync mode that makes every frame start with a packet whose sy field equals
// the sync value.
constexpr int32_t kSyncModeSyField = 2;
// Bytes per packet used when the starter passes 0.
constexpr int32_t kDefaultBytesPerPacket = 640;

// What a stream's transfer thread is started with.
struct IsochTransferParams {
  int32_t channel = 0;         // the isochronous channel (the camera's device index)
  int32_t direction = 0;       // 0: receive
  int32_t reserveFlag = 1;     // nonzero: reserve bandwidth and the channel first
  int32_t speedFlag = 4;       // 1, 2, 4 = S100, S200, S400
  int32_t syncMode = 0;        // kSyncModeSyField: frames start at the sy field
  int32_t bytesPerPacket = 0;  // 0: kDefaultBytesPerPacket
  int32_t frameBytes = 0;      // bytes of one transfer
  int32_t circularFlag = 1;
  int32_t syncValue = 1;       // the sy value a frame starts with
  int32_t packetModeFlag = 0;  // nonzero: the driver receives packet by packet
};

class CIsochTransferThread {
 public:
  CIsochTransferThread();
  virtual ~CIsochTransferThread();
  CIsochTransferThread(const CIsochTransferThread&) = delete;
  CIsochTransferThread& operator=(const CIsochTransferThread&) = delete;

  // Reserves bandwidth and the channel (when the reserve flag is set) and the
  // isochronous resource on a freshly opened transfer handle. 1 on success;
  // 0 with everything given back and the handle closed.
  virtual int32_t AllocateResources();
  // The receive loop. The base class only waits to be stopped or ended.
  virtual void RunTransfer();
  // Gives back resource, channel and bandwidth, then closes the handle;
  // nothing when the handle is already closed.
  virtual void FreeResources();
  // Fills a descriptor buffer of DescriptorBufferBytes() bytes (zeroed by the
  // caller). source is the data to send, or nullptr when receiving.
  virtual void BuildDescriptors(uint8_t* buffer, uint32_t size, const uint8_t* source);
  // Hands received data to a consumer; unused by the receive path.
  virtual int32_t CopyOutData(uint8_t* destination, uint32_t bytes);

  // The thread's routine: allocate, run, free, then wait for the exit event.
  void InitInstance();
  // Ends the thread's loop (whatever it waits for) and lets it finish.
  void RequestExit();

  // Creates the worker suspended at the given priority; false when it cannot.
  bool CreateThread(ThreadPriority priority);
  void ResumeThread();
  // Waits without a time limit, serving sends to the caller's windows.
  void JoinThread();
  bool HasThread() const { return m_worker != nullptr; }

  // (frame bytes + 36) x descriptor count + 32, or 0 when that does not fit
  // in a request size.
  uint32_t DescriptorBufferBytes() const;

  TransferState State() const { return m_state.load(); }
  // 1 once the thread's routine will not change the state any more (its loop
  // has returned, or it failed to start and only waits to be ended).
  int32_t Settled() const { return m_settled.load(); }
  // Every state change goes through here so that waiters wake at once.
  void SetState(TransferState state);
  // Returns true when pred(State()) is false; false when it still holds
  // after timeoutMs. Looks again at least every 100 ms.
  bool WaitWhileState(const std::function<bool(TransferState)>& pred, uint32_t timeoutMs);

  // Signals the start event and both records' events: ends every wait the
  // thread may be in.
  void WakeAll();

  // Transfer parameters, written by the starter before the thread runs.
  std::string m_devicePath;
  DeviceHandle m_transferHandle;
  int32_t m_channel = 0;
  int32_t m_direction = 0;
  int32_t m_reserveFlag = 0;
  int32_t m_speedFlag = 0;
  int32_t m_syncMode = 0;
  int32_t m_syncValue = 0;
  int32_t m_packetModeFlag = 0;
  int32_t m_bytesPerPacket = 0;
  int32_t m_frameBytes = 0;
  int32_t m_descriptorCount = 1;
  int32_t m_circularFlag = 0;
  // Handles the driver gave out; 0 = none. Written by the thread only.
  uint32_t m_bandwidthHandle = 0;
  uint32_t m_resourceHandle = 0;

  std::atomic<int32_t> m_stopRequest{0};
  std::atomic<int32_t> m_keepOpen{1};
  std::atomic<int32_t> m_loopActive{0};
  std::atomic<int32_t> m_quit{0};
  std::atomic<int32_t> m_continuousFlag{0};

  // Both live as long as the object: other threads signal them at any time.
  Event m_exitEvent{true, false};
  Event m_startEvent{false, false};
  // The records' manual-reset events also live as long as the object; a new
  // request resets its record's event instead of replacing it, so a stopper
  // never signals an event that is gone.
  Event m_attachEvent{true, false};
  Event m_readEvent{true, false};
  Overlapped m_attachRecord{&m_attachEvent};
  Overlapped m_readRecord{&m_readEvent};

 protected:
  // Capability bits of BUSREQ_HOST_INFO that the resource request looks at.
  uint32_t m_hostCapabilities = 0;

  // True when a stop or an exit has been asked for.
  bool StopOrQuit() const { return m_stopRequest.load() != 0 || m_quit.load() != 0; }
  // Ends and joins a thread that is still running; every destructor in the
  // hierarchy calls it so that no virtual of a destroyed part can still run.
  void EndWorker();
  // Waits until the record's cancelled request has completed (or was never
  // issued), so that its buffer may be freed; a driver that does not give it
  // back within the cancel grace time has it completed as aborted.
  void WaitRecordDone(Overlapped& record);

 private:
  void FreeReservation();
  void NotifyStateWaiters();

  std::atomic<TransferState> m_state{TransferState::kCreated};
  std::atomic<int32_t> m_settled{0};
  std::mutex m_stateMutex;
  std::condition_variable m_stateChanged;
  std::unique_ptr<WorkerThread> m_worker;
  bool m_resumed = false;
};

}  // namespace lumoxa
