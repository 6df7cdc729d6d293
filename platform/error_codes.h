#pragma once
// The system error codes that driver requests and platform calls return.

#include <cstdint>

namespace lumoxa {

constexpr int32_t kErrorSuccess = 0;
constexpr int32_t kErrorFileNotFound = 2;           // no such device path
constexpr int32_t kErrorAccessDenied = 5;           // the user may not open the device
constexpr int32_t kErrorInvalidHandle = 6;          // handle closed or never opened
constexpr int32_t kErrorNotEnoughMemory = 8;        // a buffer could not be allocated
constexpr int32_t kErrorGenFailure = 31;            // the device answered with an error
constexpr int32_t kErrorInvalidParameter = 87;      // malformed request buffer
constexpr int32_t kErrorSemTimeout = 121;           // the device did not answer in time
constexpr int32_t kErrorInsufficientBuffer = 122;   // a buffer too small for the answer
constexpr int32_t kErrorBusy = 170;                 // the device stayed busy
constexpr int32_t kErrorAlreadyExists = 183;        // named object existed before
constexpr int32_t kErrorOperationAborted = 995;     // pending request cancelled
constexpr int32_t kErrorIoPending = 997;            // request left pending
constexpr int32_t kErrorTimeout = 1460;             // the driver did not answer in time
constexpr int32_t kErrorNoSystemResources = 1450;   // the bus could not give a resource
constexpr int32_t kErrorDeviceNotConnected = 1167;  // device unplugged
constexpr int32_t kErrorNotSupported = 50;          // unknown request code

}  // namespace lumoxa
