#pragma once
// The descriptor buffer of BUSREQ_ATTACH_BUFFERS as a backend checks it:
// the header's count and total size, and every descriptor's data within the
// buffer. What the backends need from it: the resource and the first
// descriptor's flags, sy value and data bytes.

#include <cstdint>

namespace lumoxa {

struct AttachedBuffers {
  uint32_t resource = 0;
  uint32_t count = 0;
  uint32_t firstFlags = 0;
  uint32_t firstSyValue = 0;
  uint32_t firstDataBytes = 0;
  // The first descriptor asks for frames that begin at the sy value.
  bool Sync() const;
};

// False for a buffer that does not hold what its header says, or with no or
// more than maxDescriptors descriptors.
bool ParseDescriptorBuffer(const uint8_t* buffer, uint32_t size, uint32_t maxDescriptors,
                           AttachedBuffers* out);

}  // namespace lumoxa
