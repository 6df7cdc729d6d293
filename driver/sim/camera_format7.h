#pragma once
// One Format_7 mode of the simulated camera: its register block and the
// IIDC rules that tie size, colour coding and packet size together. Register
// offsets are those of protocol/iidc_registers.h (kF7...).
//
// IMAGE_POSITION, IMAGE_SIZE and COLOR_CODING_ID hold what is written. A
// combination outside the rules (a zero size, a position or size off the
// unit grid, position + size beyond MAX_IMAGE_SIZE_INQ, a colour coding the
// mode does not offer) is kept and flagged the IIDC way: VALUE_SETTING
// (0x7C) shows ErrorFlag_1 (bit 23), and the camera does not transmit in this
// mode until the geometry is valid again. The derived registers always follow
// what is written: PIXEL_NUMBER_INQ = width x height, TOTAL_BYTES = the
// pixels' bytes in the coding, PACKET_PER_FRAME_INQ = ceil(TOTAL_BYTES_LO_INQ
// / bytes per packet).
//
// BYTE_PER_PACKET's bytes per packet (bits 31-16) is clamped instead: rounded
// down to the packet unit, raised to one unit and lowered to the largest
// bytes per packet of the current ISO speed (again whenever the speed
// changes). Its low half, the recommended size, reads the largest one.
// PACKET_PARA_INQ's largest bytes per packet is 1024 at S100, 2048 at S200
// and 4096 at S400, in units of 4 bytes.

#include <cstdint>

namespace lumoxa::sim {

struct Format7Quirks {
  bool zeroUnitSize = false;     // UNIT_SIZE_INQ and UNIT_POSITION_INQ read 0
  bool zeroPacketUnit = false;   // PACKET_PARA_INQ's unit reads 0
  bool shortTotalBytes = false;  // TOTAL_BYTES_LO_INQ reports half the pixels' bytes
};

class CameraFormat7 {
 public:
  static constexpr uint32_t kMaxWidth = 1600;
  static constexpr uint32_t kMaxHeight = 1200;
  static constexpr uint32_t kUnitWidth = 4;
  static constexpr uint32_t kUnitHeight = 2;
  static constexpr uint32_t kPacketUnit = 4;
  static constexpr uint32_t kColorCodingInq = 0xFE000000u;  // all seven codings

  CameraFormat7(uint32_t width, uint32_t height, int colorCode, Format7Quirks quirks);

  // False: no register at that offset (reads), or none that can be written.
  bool Read(uint32_t offset, int speedCode, uint32_t& value) const;
  static bool IsWritable(uint32_t offset);
  void Write(uint32_t offset, uint32_t value, int speedCode);
  // The ISO speed changed: the packet size must fit the new largest one.
  void OnSpeedChange(int speedCode);

  bool GeometryValid() const;
  uint32_t Width() const { return m_width; }
  uint32_t Height() const { return m_height; }
  int ColorCode() const { return m_colorCode; }
  uint32_t BytesPerPacket() const { return m_bytesPerPacket; }
  uint32_t PacketsPerFrame() const;
  uint64_t ReportedTotalBytes() const;

  static uint32_t MaxBytesPerPacket(int speedCode);

 private:
  uint64_t PixelBytes() const;
  uint32_t ClampPacket(uint32_t bytes, int speedCode) const;

  Format7Quirks m_quirks;
  uint32_t m_left = 0;
  uint32_t m_top = 0;
  uint32_t m_width;
  uint32_t m_height;
  int m_colorCode;
  uint32_t m_bytesPerPacket;
};

}  // namespace lumoxa::sim
