#pragma once
// The host node's own requests as every backend answers them: the local
// reads and writes of the host's memory and the host-information request.

#include <cstdint>
#include <vector>

namespace lumoxa {

// BUSREQ_LOCAL_READ / _WRITE on the host's memory: 0 and *bytes, or
// kErrorInvalidParameter for a buffer or length that does not fit.
int32_t AnswerLocalRequest(uint8_t* buffer, uint32_t size, bool write,
                           std::vector<uint8_t>& hostMemory, uint32_t* bytes);

// BUSREQ_HOST_INFO at the capability level: 0 and *bytes, or
// kErrorInvalidParameter.
int32_t AnswerHostInfo(uint8_t* buffer, uint32_t size, uint32_t capabilities, uint32_t* bytes);

}  // namespace lumoxa
