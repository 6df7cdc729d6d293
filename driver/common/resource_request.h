#pragma once
// BUSREQ_ALLOC_RESOURCES as a backend checks it: a receive resource at a
// known speed, on a channel of the bus, with packets and descriptors that
// make sense.

#include <cstdint>

namespace lumoxa {

struct ResourceRequest {
  uint32_t speedFlag = 0;
  uint32_t flags = 0;
  uint32_t channel = 0;
  uint32_t bytesPerPacket = 0;
  uint32_t descriptors = 0;
  uint32_t dataBytes = 0;  // per descriptor: one frame
};

// 0 and *out; kErrorInvalidParameter for a malformed request,
// kErrorNotSupported for one that does not receive (these hosts only receive).
int32_t ParseResourceRequest(const uint8_t* buffer, uint32_t size, uint32_t maxDescriptors,
                             ResourceRequest* out);

}  // namespace lumoxa
