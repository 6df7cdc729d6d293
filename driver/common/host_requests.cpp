/*
 * Answers two requests in place, in the caller's buffer: a copy to or from the start of host
 * memory, and a query for the capability value. Both check sizes before touching the data and set
 * *bytes only on success.
 */
#include "driver/common/host_requests.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "protocol/request_layouts.h"

namespace lumoxa {

int32_t AnswerLocalRequest(uint8_t* buffer, uint32_t size, bool write,
                           std::vector<uint8_t>& hostMemory, uint32_t* bytes) {
  if (buffer == nullptr || size < kLocalHeaderBytes) {
    return kErrorInvalidParameter;
  }
  const uint32_t length = LoadLe32(buffer, kLocalOffsetLength);
  // The 64-bit sum keeps a huge length from wrapping past the size test.
  if (length > hostMemory.size() || uint64_t{kLocalOffsetData} + length > size) {
    return kErrorInvalidParameter;
  }
  if (write) {
    // write is seen from the requester: buffer to host memory.
    std::memcpy(hostMemory.data(), buffer + kLocalOffsetData, length);
  } else {
    std::memcpy(buffer + kLocalOffsetData, hostMemory.data(), length);
  }
  *bytes = size;
  return kErrorSuccess;
}

int32_t AnswerHostInfo(uint8_t* buffer, uint32_t size, uint32_t capabilities, uint32_t* bytes) {
  if (buffer == nullptr || size < kHostInfoBytes) {
    return kErrorInvalidParameter;
  }
  if (LoadLe32(buffer, kHostInfoOffsetLevel) != kHostInfoLevelCaps) {
    return kErrorInvalidParameter;
  }
  StoreLe32(buffer, kHostInfoOffsetCaps, capabilities);
  *bytes = static_cast<uint32_t>(kHostInfoBytes);
  return kErrorSuccess;
}

}  // namespace lumoxa
