#pragma once
// The bus driver's answer to BUSREQ_CONFIG_INFO, as every backend gives it:
// the 68-byte header and the four blocks (unit directory, unit-dependent
// directory, bus information block, fourth block) in that order.

#include <cstdint>
#include <vector>

namespace lumoxa {

struct ConfigInfoContent {
  std::vector<uint8_t> blocks[4];
  uint32_t nodeAddress = 0;
  uint32_t euiHigh = 0;
  uint32_t euiLow = 0;
  uint32_t generation = 0;
};

// Writes the answer into the request's buffer. A buffer of the header's size
// asks for the header alone; any other buffer must hold the whole answer.
// 0 and *bytes (the bytes answered), or kErrorInsufficientBuffer /
// kErrorGenFailure (an answer too large to describe).
int32_t WriteConfigInfoAnswer(uint8_t* buffer, uint32_t size, const ConfigInfoContent& content,
                              uint32_t* bytes);

}  // namespace lumoxa
