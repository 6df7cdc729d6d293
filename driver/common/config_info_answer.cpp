/*
 * Serialises the configuration answer as a little-endian header that gives the offset and length
 * of four blocks, followed by the blocks back to back. A caller can send a header-sized buffer
 * first, take the total from it and come back with one large enough. The checks precede the
 * writes, so a failed call leaves the buffer and *bytes untouched.
 */
#include "driver/common/config_info_answer.h"

#include <cstring>

#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "protocol/request_layouts.h"

namespace lumoxa {

int32_t WriteConfigInfoAnswer(uint8_t* buffer, uint32_t size, const ConfigInfoContent& content,
                              uint32_t* bytes) {
  if (buffer == nullptr || size < kConfigHeaderBytes) {
    return kErrorInsufficientBuffer;
  }
  uint64_t total = kConfigHeaderBytes;
  for (const auto& block : content.blocks) {
    total += block.size();
  }
  // Tested before the narrowing casts below, which could otherwise cut the sizes and offsets
  // short.
  if (total > UINT32_MAX) {
    return kErrorGenFailure;
  }
  const bool headerOnly = size == kConfigHeaderBytes;
  if (!headerOnly && size < total) {
    return kErrorInsufficientBuffer;
  }

  uint32_t sizes[4];
  uint32_t offsets[4];
  uint32_t at = static_cast<uint32_t>(kConfigOffsetBlocks);
  for (int i = 0; i < 4; ++i) {
    sizes[i] = static_cast<uint32_t>(content.blocks[i].size());
    offsets[i] = at;
    // Blocks of 8, 0, 20 and 4 bytes start 0, 8, 8 and 28 bytes past kConfigOffsetBlocks; an empty
    // block still gets an offset.
    at += sizes[i];
  }
  std::memset(buffer, 0, kConfigHeaderBytes);
  StoreLe32(buffer, kConfigOffsetHeaderBytes, static_cast<uint32_t>(kConfigHeaderBytes));
  StoreLe32(buffer, kConfigOffsetTotalBytes, static_cast<uint32_t>(total));
  StoreLe32(buffer, kConfigOffsetNodeAddress, content.nodeAddress);
  StoreLe32(buffer, kConfigOffsetEuiHigh, content.euiHigh);
  StoreLe32(buffer, kConfigOffsetEuiLow, content.euiLow);
  StoreLe32(buffer, kConfigOffsetUnitDirectory, offsets[0]);
  StoreLe32(buffer, kConfigOffsetUnitDirectoryBytes, sizes[0]);
  StoreLe32(buffer, kConfigOffsetGeneration, content.generation);
  StoreLe32(buffer, kConfigOffsetUnitDependent, offsets[1]);
  StoreLe32(buffer, kConfigOffsetUnitDependentBytes, sizes[1]);
  StoreLe32(buffer, kConfigOffsetBusInfo, offsets[2]);
  StoreLe32(buffer, kConfigOffsetBusInfoBytes, sizes[2]);
  StoreLe32(buffer, kConfigOffsetFourthBlockBytes, sizes[3]);
  StoreLe32(buffer, kConfigOffsetFourthBlock, offsets[3]);
  if (headerOnly && total > kConfigHeaderBytes) {
    *bytes = static_cast<uint32_t>(kConfigHeaderBytes);
    return kErrorSuccess;
  }
  for (int i = 0; i < 4; ++i) {
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    if (sizes[i] != 0) {
      std::memcpy(buffer + offsets[i], content.blocks[i].data(), sizes[i]);
    }
  }
  *bytes = static_cast<uint32_t>(total);
  return kErrorSuccess;
}

}  // namespace lumoxa
