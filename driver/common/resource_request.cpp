/*
 * Decodes a resource request from little-endian fields and accepts it only if its values pass the
 * checks; *out is left alone otherwise.
 */
#include "driver/common/resource_request.h"

#include "driver/common/iso_bandwidth.h"
#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "protocol/request_layouts.h"

namespace lumoxa {

namespace {
constexpr uint32_t kChannels = 64;
}  // namespace

int32_t ParseResourceRequest(const uint8_t* buffer, uint32_t size, uint32_t maxDescriptors,
                             ResourceRequest* out) {
  if (buffer == nullptr || size < kResourcesBytes) {
    return kErrorInvalidParameter;
  }
  ResourceRequest r;
  r.speedFlag = LoadLe32(buffer, kResourcesOffsetSpeed);
  r.flags = LoadLe32(buffer, kResourcesOffsetFlags);
  r.channel = LoadLe32(buffer, kResourcesOffsetChannel);
  r.bytesPerPacket = LoadLe32(buffer, kResourcesOffsetBytesPerPacket);
  r.descriptors = LoadLe32(buffer, kResourcesOffsetDescriptorCount);
  r.dataBytes = LoadLe32(buffer, kResourcesOffsetDescriptorBytes);
  // A payload limit of 0 means the speed flag is unknown. Channels run from 0 to 63.
  if (IsoMaxPayload(r.speedFlag) == 0 || r.channel >= kChannels || r.bytesPerPacket == 0 ||
      r.descriptors == 0 || r.descriptors > maxDescriptors || r.dataBytes == 0) {
    return kErrorInvalidParameter;
  }
  // Comes after the range checks, so a malformed request gets kErrorInvalidParameter even without
  // the receive flag, and kErrorNotSupported means that flag alone is missing.
  if (!(r.flags & kResourceFlagReceive)) {
    return kErrorNotSupported;
  }
  *out = r;
  return kErrorSuccess;
}

}  // namespace lumoxa
