#pragma once
// The interface a bus driver implements behind device handles. The platform
// routes every open, control request, cancel and close on a device path to
// the backend installed for the process.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace lumoxa {

class Event;

// One control request as the driver sees it. The buffer belongs to the caller
// and stays valid until the request completes, however long it pends.
// Complete is called exactly once, from any thread.
class IoRequest {
 public:
  IoRequest(uint32_t code, uint8_t* buffer, uint32_t size);
  virtual ~IoRequest();
  uint32_t Code() const { return m_code; }
  uint8_t* Buffer() const { return m_buffer; }
  uint32_t Size() const { return m_size; }

  // Records the result (0 or an error code) and the bytes transferred, and
  // wakes whoever waits for the request. Later calls are ignored; returns
  // whether this call completed it.
  bool Complete(int32_t result, uint32_t bytesTransferred);
  bool IsComplete() const { return m_complete.load(); }
  int32_t Result() const { return m_result.load(); }
  uint32_t BytesTransferred() const { return m_bytes.load(); }
  // Blocks until Complete has been called.
  void WaitComplete();
  // The same for at most timeoutMs; false when it still is not complete.
  bool WaitCompleteFor(uint32_t timeoutMs);

 protected:
  virtual void OnComplete() {}

 private:
  const uint32_t m_code;
  uint8_t* const m_buffer;
  const uint32_t m_size;
  std::atomic<bool> m_complete{false};
  std::atomic<int32_t> m_result{0};
  std::atomic<uint32_t> m_bytes{0};
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_claimed = false;  // a Complete call won; later ones are ignored
  bool m_settled = false;  // OnComplete has run: waiters may go
};

// An open handle at the driver.
class DriverFile {
 public:
  virtual ~DriverFile() = default;
  // Starts the request. Returns 0 after calling request->Complete(0, n) when
  // it finished at once, kErrorIoPending when the driver completes it later
  // (through Complete), or an error code after request->Complete(error, 0).
  virtual int32_t Submit(const std::shared_ptr<IoRequest>& request) = 0;
  // Completes every pending request of this handle with kErrorOperationAborted.
  virtual void CancelAll() = 0;
  // The handle is closed: pending requests are cancelled first.
  virtual void Close() = 0;
  // Frames the driver's isochronous resource completed while no frame read
  // was pending, so that nobody received them; -1 when the driver does not
  // count them. Not a request: it never reaches the bus.
  virtual int64_t FramesDroppedNoRead([[maybe_unused]] uint32_t resourceHandle) const { return -1; }
};

class DriverBackend {
 public:
  virtual ~DriverBackend() = default;
  // Opens a device path; 0 and *file set, or an error code.
  virtual int32_t Open(const std::string& path, std::unique_ptr<DriverFile>* file) = 0;
};

// The backend used by every DeviceHandle of the process (the simulated bus by
// default; none installed means every open fails with kErrorFileNotFound).
void InstallDriverBackend(std::shared_ptr<DriverBackend> backend);
std::shared_ptr<DriverBackend> InstalledDriverBackend();

}  // namespace lumoxa
