/*
 * Walks a packed list of variable-length descriptors and confirms that each lies inside the
 * buffer, keeping details of the first one alone. The result is copied to *out only after the
 * whole walk succeeds.
 */
#include "driver/common/descriptor_buffer.h"

#include "platform/byte_order.h"
#include "protocol/request_layouts.h"

namespace lumoxa {

bool AttachedBuffers::Sync() const {
  return (firstFlags & kDescriptorFlagSync) == kDescriptorFlagSync;
}

bool ParseDescriptorBuffer(const uint8_t* buffer, uint32_t size, uint32_t maxDescriptors,
                           AttachedBuffers* out) {
  if (buffer == nullptr || size < kDescriptorBufferHeaderBytes) {
    return false;
  }
  AttachedBuffers parsed;
  parsed.resource = LoadLe32(buffer, kDescriptorBufferOffsetResource);
  parsed.count = LoadLe32(buffer, kDescriptorBufferOffsetCount);
  // The stated total must equal size exactly, and maxDescriptors bounds the loop below.
  if (parsed.count == 0 || parsed.count > maxDescriptors ||
      LoadLe32(buffer, kDescriptorBufferOffsetTotalBytes) != size) {
    return false;
  }
  uint64_t offset = kDescriptorBufferHeaderBytes;
  for (uint32_t i = 0; i < parsed.count; ++i) {
    if (offset + kDescriptorHeaderBytes > size) {
      return false;
    }
    const uint32_t data = LoadLe32(buffer, offset + kDescriptorOffsetDataBytes);
    // Worked out in 64 bits, so a data size near 4 GiB cannot wrap round and pass the bounds test.
    const uint64_t length = uint64_t{kDescriptorHeaderBytes} + data + kDescriptorSpareBytes;
    if (data == 0 || offset + length > size) {
      return false;
    }
    if (i == 0) {
      parsed.firstFlags = LoadLe32(buffer, offset + kDescriptorOffsetFlags);
      parsed.firstSyValue = LoadLe32(buffer, offset + kDescriptorOffsetSyValue);
      parsed.firstDataBytes = data;
    }
    offset += length;
  }
  *out = parsed;
  return true;
}

}  // namespace lumoxa
