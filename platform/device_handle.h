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

  // Plain handle (overlapped == nullptr required): waits for completion and
  // returns 0 or the error code; *bytesReturned gets the bytes transferred.
  // Overlapped handle: needs an Overlapped record; returns 0 when the request
  // completed at once, kErrorIoPending when it is pending (the record's event
  // is set when it completes), or an error code.
  int32_t Control(uint32_t code, uint8_t* buffer, uint32_t size, uint32_t* bytesReturned,
                  Overlapped* overlapped);
  // Result of an overlapped request: with wait, blocks until it completes.
  // Returns 0, the error code, or kErrorIoPending when !wait and still pending.
  int32_t GetOverlappedResult(Overlapped* overlapped, uint32_t* bytesTransferred, bool wait);
  // Completes the handle's pending requests with kErrorOperationAborted (995).
  int32_t CancelIo();
  // Cancels what is pending and closes; harmless when closed.
  void Close();
  // The driver's count of a resource's frames that found no read pending;
  // -1 when the handle is closed or the driver does not count them.
  int64_t FramesDroppedNoRead(uint32_t resourceHandle);

 private:
  class OverlappedRequest;  // completes into an Overlapped record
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
