#pragma once
// Little- and big-endian loads and stores at byte offsets. Every byte layout
// that crosses a boundary (driver buffers, the NodeTable, file headers,
// register quadlets on the bus) is read and written through these.

#include <cstddef>
#include <cstdint>

namespace lumoxa {

inline uint16_t LoadLe16(const uint8_t* p, size_t offset = 0) {
  p += offset;
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

inline uint32_t LoadLe32(const uint8_t* p, size_t offset = 0) {
  p += offset;
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

inline uint32_t LoadBe32(const uint8_t* p, size_t offset = 0) {
  p += offset;
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

inline uint16_t LoadBe16(const uint8_t* p, size_t offset = 0) {
  p += offset;
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline void StoreLe16(uint8_t* p, size_t offset, uint16_t v) {
  p += offset;
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

inline void StoreLe32(uint8_t* p, size_t offset, uint32_t v) {
  p += offset;
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

inline void StoreBe32(uint8_t* p, size_t offset, uint32_t v) {
  p += offset;
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline void StoreBe16(uint8_t* p, size_t offset, uint16_t v) {
  p += offset;
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Byte swap of a register quadlet between bus order and host order.
inline uint32_t SwapQuadlet(uint32_t v) {
  return (v >> 24) | ((v >> 8) & 0x0000FF00u) | ((v << 8) & 0x00FF0000u) | (v << 24);
}

}  // namespace lumoxa
