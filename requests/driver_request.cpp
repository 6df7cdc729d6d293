/*
 * Sends control requests to the driver in three ways: on a handle opened and closed for the one
 * call, on an open handle with a bounded wait, or started and left for the caller to complete. The
 * first two take their default time limit from RequestBounds by request code. Results are error
 * codes, with kErrorSuccess for success.
 */
#include "requests/driver_request.h"

#include <new>

#include "platform/error_codes.h"
#include "requests/request_bounds.h"
#include "requests/request_buffer.h"

namespace lumoxa {

namespace {
// Returns nullptr both when memory runs out and when the test hook simulates it, so callers handle
// the two alike.
Event* NewEvent(bool manualReset) {
  if (RequestBuffer::AllocationFailsForTest()) {
    return nullptr;
  }
  return new (std::nothrow) Event(manualReset, false);
}
}  // namespace

int32_t DriverRequest::IssuePerCall(const std::string& devicePath, uint32_t code, uint8_t* buffer,
                                    uint32_t size, uint32_t* bytesReturned) {
  DeviceHandle handle;
  const int32_t opened = handle.Open(devicePath, false);
  if (opened != kErrorSuccess) {
    return opened;
  }
  uint32_t bytes = 0;
  // No overlapped record is passed, so the time limit goes to Control itself. The result is kept
  // while the handle is closed, on success and failure alike.
  const int32_t result =
      handle.Control(code, buffer, size, &bytes, nullptr, RequestBounds::ForRequest(code));
  handle.Close();
  if (bytesReturned != nullptr) {
    *bytesReturned = bytes;
  }
  return result;
}

int32_t DriverRequest::IssueWaited(DeviceHandle& handle, uint32_t code, uint8_t* buffer,
                                   uint32_t size, uint32_t* bytesReturned) {
  return IssueWaitedFor(handle, code, buffer, size, RequestBounds::ForRequest(code), bytesReturned);
}

int32_t DriverRequest::IssueWaitedFor(DeviceHandle& handle, uint32_t code, uint8_t* buffer,
                                      uint32_t size, uint32_t timeoutMs, uint32_t* bytesReturned) {
  // Declared before the record that points to it, so the event is destroyed after the record.
  std::unique_ptr<Event> done(NewEvent(false));
  if (!done) {
    return kErrorNotEnoughMemory;
  }
  Overlapped record(done.get());
  uint32_t bytes = 0;
  int32_t result = handle.Control(code, buffer, size, &bytes, &record);
  if (result == kErrorIoPending) {
    result = handle.WaitOverlappedResult(&record, &bytes, timeoutMs);
    // Still pending after the wait means the time limit has passed.
    if (result == kErrorIoPending) {
      // The driver keeps the buffer until the cancel has taken the request.
      result = handle.CancelRequest(&record);
      bytes = record.BytesTransferred();
      // Only an aborted or still pending request becomes a timeout. Any other result of the cancel
      // is passed on unchanged, with the byte count taken from the record.
      if (result == kErrorOperationAborted || result == kErrorIoPending) {
        result = kErrorTimeout;
      }
    }
  }
  if (bytesReturned != nullptr) {
    *bytesReturned = bytes;
  }
  return result;
}

// Does not wait: kErrorIoPending means the request is under way, and the caller must keep the
// buffer and the record alive until it completes. The byte count from the call itself is dropped.
int32_t DriverRequest::IssuePending(DeviceHandle& handle, uint32_t code, uint8_t* buffer,
                                    uint32_t size, Overlapped* record) {
  uint32_t bytes = 0;
  return handle.Control(code, buffer, size, &bytes, record);
}

}  // namespace lumoxa
