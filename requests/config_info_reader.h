#pragma once
// Reads a device's configuration ROM information with BUSREQ_CONFIG_INFO: a
// first call with the bare header learns the four block sizes, a second call
// with room for the blocks fetches them. What the driver reports is checked
// before anything is read from the blocks.

#include <cstddef>
#include <cstdint>
#include <string>

#include "requests/request_buffer.h"

namespace lumoxa {

class ConfigInfoReader {
 public:
  // Upper bound of the four blocks together; a configuration ROM holds 1 KiB,
  // so anything near this is not a ROM.
  static constexpr uint64_t kMaxBlockBytes = 64 * 1024;

  // Both calls, per call on the path. 0, the request's error code,
  // kErrorNotEnoughMemory, or kErrorGenFailure when the sizes do not add up
  // (beyond kMaxBlockBytes) or the second answer reports other sizes than the
  // first.
  int32_t Read(const std::string& devicePath);

  // Block A: the unit directory entries; block B: the unit-dependent entries.
  uint32_t UnitDirectoryBytes() const { return m_unitDirectoryBytes; }
  uint32_t UnitDependentBytes() const { return m_unitDependentBytes; }
  // Quadlet `index` of the block, taken big-endian; false when the block does
  // not hold all four of its bytes.
  bool UnitDirectoryQuadlet(size_t index, uint32_t* value) const;
  bool UnitDependentQuadlet(size_t index, uint32_t* value) const;

 private:
  bool BlockQuadlet(size_t blockOffset, uint32_t blockBytes, size_t index, uint32_t* value) const;

  RequestBuffer m_buffer;
  uint32_t m_unitDirectoryBytes = 0;
  uint32_t m_unitDependentBytes = 0;
};

}  // namespace lumoxa
