#pragma once
// The three ways a driver request is issued. Every request passes one buffer
// as both input and output. Results are system error codes: 0 success,
// kErrorIoPending only from IssuePending, anything else a failure.

#include <cstdint>
#include <memory>
#include <string>

#include "platform/device_handle.h"
#include "platform/driver_backend.h"  // before device_handle.h: it completes DriverFile
#include "platform/event.h"

namespace lumoxa {

class DriverRequest {
 public:
  // On a short-lived plain handle: opens the path, issues the request
  // synchronously and closes the handle again. A path that cannot be opened
  // fails with the open's error code. A driver that does not answer within
  // the request's bound (RequestBounds) has the request cancelled, and it
  // fails with kErrorTimeout.
  static int32_t IssuePerCall(const std::string& devicePath, uint32_t code, uint8_t* buffer,
                              uint32_t size, uint32_t* bytesReturned = nullptr);

  // On an overlapped handle, waited for: a fresh auto-reset event in a fresh
  // record, blocking until the request completed or its bound (RequestBounds)
  // passed; then the handle's pending requests are cancelled and, unless it
  // succeeded meanwhile, the request fails with kErrorTimeout. Never returns
  // kErrorIoPending, and never before the driver let go of the buffer.
  static int32_t IssueWaited(DeviceHandle& handle, uint32_t code, uint8_t* buffer, uint32_t size,
                             uint32_t* bytesReturned = nullptr);
  // The same with a bound of timeoutMs.
  static int32_t IssueWaitedFor(DeviceHandle& handle, uint32_t code, uint8_t* buffer, uint32_t size,
                                uint32_t timeoutMs, uint32_t* bytesReturned = nullptr);

  // On an overlapped handle, left pending on the record: returns 0
  // (completed), kErrorIoPending (the record's event is set on completion) or
  // an error code. The record keeps one manual-reset event for as long as
  // its requests may be stopped (a stopping thread signals it at any moment),
  // so the caller resets that event before each issue instead of replacing
  // it. The buffer and the record must stay valid until the request completes.
  static int32_t IssuePending(DeviceHandle& handle, uint32_t code, uint8_t* buffer, uint32_t size,
                              Overlapped* record);
};

}  // namespace lumoxa
