#pragma once
// Device handles: a path opened plain or overlapped, control requests with one
// buffer as input and output, overlapped records that complete later, cancel
// and close.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/event.h"

namespace lumoxa {

class Event;
class DriverFile;
class IoRequest;

// The overlapped record of one request: the caller's event (signalled on
// completion; it is not reset by the platform), the result and the bytes.
class Overlapped {
 public:
  Overlapped() = default;
  explicit Overlapped(Event* event) : m_event(event) {}
  Event* GetEvent() const { return m_event; }
  void SetEvent(Event* event) { m_event = event; }
  // 0 or the error code once complete; kErrorIoPending while pending. A
  // result is shown only once the completing thread is done with the record
  // and its event, so the caller may free both as soon as it sees one.
  int32_t Result() const;
  uint32_t BytesTransferred() const { return m_bytes.load(); }
  bool IsComplete() const;

 private:
  friend class DeviceHandle;
  int32_t SettledResult() const;
  Event* m_event = nullptr;
  std::atomic<int32_t> m_result{0};
  std::atomic<uint32_t> m_bytes{0};
  std::shared_ptr<IoRequest> m_request;
};

class DeviceHandle {
 public:
  DeviceHandle() = default;
  ~DeviceHandle();  // closes
  DeviceHandle(const DeviceHandle&) = delete;
  DeviceHandle& operator=(const DeviceHandle&) = delete;

  // 0 on success, else an error code (kErrorFileNotFound for a path that is
  // not a present device of the installed backend).
  int32_t Open(const std::string& path, bool overlapped);
  bool IsOpen() const;
  bool IsOverlapped() const { return m_overlapped.load(); }

  // How long a cancelled request may take to come back from the driver. One
  // that does not is completed as aborted here, as Close does with a request
  // the driver lost, so that nobody waits for it for ever.
  static constexpr uint32_t kCancelGraceMs = 100;

  // Plain handle (overlapped == nullptr required): waits for completion, at
  // most timeoutMs, and returns 0 or the error code; *bytesReturned gets the
  // bytes transferred. A request still pending after timeoutMs is cancelled
  // and, unless it succeeded meanwhile, fails with kErrorTimeout.
  // Overlapped handle: needs an Overlapped record; returns 0 when the request
  // completed at once, kErrorIoPending when it is pending (the record's event
  // is set when it completes), or an error code; timeoutMs is not used.
  int32_t Control(uint32_t code, uint8_t* buffer, uint32_t size, uint32_t* bytesReturned,
                  Overlapped* overlapped, uint32_t timeoutMs = kInfinite);
  // Result of an overlapped request: with wait, blocks until it completes.
  // Returns 0, the error code, or kErrorIoPending when !wait and still pending.
  int32_t GetOverlappedResult(Overlapped* overlapped, uint32_t* bytesTransferred, bool wait);
  // The same, waiting at most timeoutMs: kErrorIoPending when still pending.
  int32_t WaitOverlappedResult(Overlapped* overlapped, uint32_t* bytesTransferred,
                               uint32_t timeoutMs);
  // Completes the handle's pending requests with kErrorOperationAborted (995).
  int32_t CancelIo();
  // Cancels the handle's pending requests and returns once the record's
  // request has completed (kCancelGraceMs at most), so that its buffer and
  // record may go. Returns the record's result: 995 when the cancel took it,
  // its own result when it completed first. Harmless on a closed handle.
  int32_t CancelRequest(Overlapped* overlapped);
  // Cancels what is pending and closes; harmless when closed.
  void Close();
  // The driver's count of a resource's frames that found no read pending;
  // -1 when the handle is closed or the driver does not count them.
  int64_t FramesDroppedNoRead(uint32_t resourceHandle);

 private:
  class OverlappedRequest;  // completes into an Overlapped record
  // Waits kCancelGraceMs for a cancelled request, then completes it as aborted.
  static void SettleCancelled(IoRequest& request);
  std::shared_ptr<DriverFile> CurrentFile();
  void Track(const std::shared_ptr<IoRequest>& request);

  // The file is shared with calls in flight on other threads, so a Close
  // never frees it under them.
  mutable std::mutex m_mutex;
  std::shared_ptr<DriverFile> m_file;
  std::vector<std::weak_ptr<IoRequest>> m_submitted;  // not yet seen complete
  std::atomic<bool> m_overlapped{false};
};

}  // namespace lumoxa
