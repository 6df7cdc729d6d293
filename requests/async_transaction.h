#pragma once
// The buffer of one asynchronous block transaction (BUSREQ_ASYNC_READ or
// BUSREQ_ASYNC_WRITE) addressed to a node, or of its local counterpart
// (BUSREQ_LOCAL_READ / BUSREQ_LOCAL_WRITE) on the host itself.

#include <cstdint>

#include "requests/request_buffer.h"

namespace lumoxa {

class AsyncTransaction {
 public:
  // Largest byte count of one transaction: the rounded buffer still fits the
  // 32-bit size of a request.
  static constexpr uint32_t kMaxBytes = 0x7FFF0000u;

  // N raised to the next multiple of 4.
  static uint32_t RoundedLength(uint32_t bytes) { return (bytes + 3u) & ~3u; }
  // Bits 0-5 the node number, bits 6-15 the bus number.
  static uint16_t DestinationId(uint16_t bus, uint16_t node) {
    return static_cast<uint16_t>((bus << 6) | (node & 0x3F));
  }

  // A remote transaction of `bytes` bytes: 40 header bytes and the rounded
  // data, zeroed, with `data` (a write's source, or nullptr for a read) at the
  // data offset. False when the size is out of range or memory cannot be had.
  bool BuildRemote(uint16_t bus, uint16_t node, uint16_t offsetHigh, uint32_t offsetLow,
                   uint32_t bytes, const uint8_t* data);
  // A local transaction: 12 header bytes, the data, 4 spare bytes.
  bool BuildLocal(uint32_t bytes, const uint8_t* data);

  uint8_t* Buffer() { return m_buffer.Data(); }
  uint32_t Size() const { return static_cast<uint32_t>(m_buffer.Size()); }
  // Where the data sits in the buffer (a read's answer after completion).
  const uint8_t* Payload() const { return m_buffer.Data() + m_dataOffset; }

 private:
  RequestBuffer m_buffer;
  size_t m_dataOffset = 0;
};

}  // namespace lumoxa
