/*
 * Fetches the configuration blocks in two driver calls and then serves single quadlets from the
 * buffer that the second call filled. The block sizes are published only after both answers agree,
 * and the quadlet accessors take their bounds from them, so Read must succeed before they return
 * anything.
 */
#include "requests/config_info_reader.h"

#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "protocol/request_codes.h"
#include "protocol/request_layouts.h"
#include "requests/driver_request.h"

namespace lumoxa {

namespace {
// The four block sizes of the header, in the order the blocks follow it.
constexpr size_t kSizeOffsets[4] = {kConfigOffsetUnitDirectoryBytes,
                                    kConfigOffsetUnitDependentBytes, kConfigOffsetBusInfoBytes,
                                    kConfigOffsetFourthBlockBytes};
}  // namespace

int32_t ConfigInfoReader::Read(const std::string& devicePath) {
  // Cleared first so that after a failed Read both blocks count as empty and the accessors return
  // false, even if an earlier Read succeeded.
  m_unitDirectoryBytes = 0;
  m_unitDependentBytes = 0;
  RequestBuffer header;
  if (!header.Allocate(kConfigHeaderBytes)) {
    return kErrorNotEnoughMemory;
  }
  int32_t result = DriverRequest::IssuePerCall(devicePath, BUSREQ_CONFIG_INFO, header.Data(),
                                               kConfigHeaderBytes);
  if (result != kErrorSuccess) {
    return result;
  }

  uint32_t sizes[4];
  // Summed in 64 bits: four 32-bit sizes could wrap a 32-bit total and slip under the limit below.
  uint64_t total = 0;
  for (int i = 0; i < 4; ++i) {
    sizes[i] = LoadLe32(header.Data(), kSizeOffsets[i]);
    total += sizes[i];
  }
  if (total > kMaxBlockBytes) {
    return kErrorGenFailure;
  }

  const size_t bytes = kConfigHeaderBytes + static_cast<size_t>(total);
  if (!m_buffer.Allocate(bytes)) {
    return kErrorNotEnoughMemory;
  }
  // The second request carries the sizes from the first answer in its header, at the same offsets
  // the driver reported them.
  for (int i = 0; i < 4; ++i) {
    StoreLe32(m_buffer.Data(), kSizeOffsets[i], sizes[i]);
  }
  result = DriverRequest::IssuePerCall(devicePath, BUSREQ_CONFIG_INFO, m_buffer.Data(),
                                       static_cast<uint32_t>(bytes));
  if (result != kErrorSuccess) {
    return result;
  }
  // The blocks were laid out by the first answer's sizes; a second answer that
  // claims others no longer describes this buffer.
  for (int i = 0; i < 4; ++i) {
    if (LoadLe32(m_buffer.Data(), kSizeOffsets[i]) != sizes[i]) {
      return kErrorGenFailure;
    }
  }
  m_unitDirectoryBytes = sizes[0];
  m_unitDependentBytes = sizes[1];
  return kErrorSuccess;
}

bool ConfigInfoReader::UnitDirectoryQuadlet(size_t index, uint32_t* value) const {
  return BlockQuadlet(kConfigOffsetBlocks, m_unitDirectoryBytes, index, value);
}

bool ConfigInfoReader::UnitDependentQuadlet(size_t index, uint32_t* value) const {
  // The second block starts right behind the first: with a 12-byte unit directory, quadlet 1 is at
  // 68 + 12 + 4 = 84.
  return BlockQuadlet(kConfigOffsetBlocks + m_unitDirectoryBytes, m_unitDependentBytes, index,
                      value);
}

bool ConfigInfoReader::BlockQuadlet(size_t blockOffset, uint32_t blockBytes, size_t index,
                                    uint32_t* value) const {
  // The division drops a partial quadlet at the end: a 10-byte block holds indexes 0 and 1, and
  // index 2 is refused. An empty block refuses every index.
  if (index >= blockBytes / 4) {
    return false;
  }
  const size_t at = blockOffset + 4 * index;
  // A second bound, against the buffer itself. The quadlet is then loaded big-endian, unlike the
  // little-endian header words.
  if (at + 4 > m_buffer.Size()) {
    return false;
  }
  *value = LoadBe32(m_buffer.Data(), at);
  return true;
}

}  // namespace lumoxa
