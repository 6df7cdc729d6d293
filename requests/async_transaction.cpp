/*
 * Lays out the driver's buffer for one block read or write, addressed to a node or local to the
 * host. Both builders check the size before they allocate, then fill the header and record where
 * the data starts, which Payload relies on: 36 after a remote build, 12 after a local one.
 */
#include "requests/async_transaction.h"

#include <cstring>

#include "platform/byte_order.h"
#include "protocol/request_layouts.h"

namespace lumoxa {

bool AsyncTransaction::BuildRemote(uint16_t bus, uint16_t node, uint16_t offsetHigh,
                                   uint32_t offsetLow, uint32_t bytes, const uint8_t* data) {
  if (bytes > kMaxBytes) {
    return false;
  }
  const uint32_t rounded = RoundedLength(bytes);
  // For 5 bytes the rounded length is 8 and the buffer 48 bytes: data from 36, with 4 bytes left
  // after the rounded data.
  if (!m_buffer.Allocate(kAsyncHeaderBytes + rounded)) {
    return false;
  }
  uint8_t* b = m_buffer.Data();
  StoreLe32(b, kAsyncOffsetConstA, 1);
  StoreLe32(b, kAsyncOffsetConstB, 1);
  StoreLe16(b, kAsyncOffsetDestinationId, DestinationId(bus, node));
  StoreLe16(b, kAsyncOffsetOffsetHigh, offsetHigh);
  StoreLe32(b, kAsyncOffsetOffsetLow, offsetLow);
  StoreLe32(b, kAsyncOffsetLength, rounded);
  m_dataOffset = kAsyncOffsetData;
  if (data != nullptr && bytes > 0) {
    std::memcpy(b + kAsyncOffsetData, data, bytes);
  }
  return true;
}

bool AsyncTransaction::BuildLocal(uint32_t bytes, const uint8_t* data) {
  if (bytes > kMaxBytes) {
    return false;
  }
  // The length stays unrounded here: 5 bytes give a 21-byte buffer and a length field of 5.
  if (!m_buffer.Allocate(kLocalHeaderBytes + bytes)) {
    return false;
  }
  uint8_t* b = m_buffer.Data();
  StoreLe32(b, kLocalOffsetLength, bytes);
  m_dataOffset = kLocalOffsetData;
  if (data != nullptr && bytes > 0) {
    std::memcpy(b + kLocalOffsetData, data, bytes);
  }
  return true;
}

}  // namespace lumoxa
