/*
 * Models the register block of one Format_7 mode. Write stores position, size and colour coding
 * unchecked, while the packet size is clamped to the ISO speed; Read computes the dependent
 * registers from that state each time, so nothing derived can go stale. GeometryValid judges the
 * combination afterwards and feeds the error flag. The caller passes the speed code to Read and
 * Write and must call OnSpeedChange when it changes.
 */
#include "driver/sim/camera_format7.h"

#include <algorithm>

#include "protocol/iidc_modes.h"
#include "protocol/iidc_registers.h"
#include "protocol/isoch_bandwidth.h"

namespace lumoxa::sim {

// The packet size starts at the maximum for speed code 2; a camera at a lower speed needs
// OnSpeedChange to bring it down.
CameraFormat7::CameraFormat7(uint32_t width, uint32_t height, int colorCode, Format7Quirks quirks)
    : m_quirks(quirks),
      m_width(width),
      m_height(height),
      m_colorCode(colorCode),
      m_bytesPerPacket(MaxBytesPerPacket(2)) {}

uint32_t CameraFormat7::MaxBytesPerPacket(int speedCode) {
  return IsochBandwidth::MaxPayload(static_cast<uint32_t>(speedCode));
}

uint64_t CameraFormat7::PixelBytes() const {
  return iidc::CodingImageBytes(m_colorCode, m_width, m_height);
}

uint64_t CameraFormat7::ReportedTotalBytes() const {
  return m_quirks.shortTotalBytes ? PixelBytes() / 2 : PixelBytes();
}

// Rounds up from the reported total, so the short-total quirk lowers this count too: 307200 bytes
// at 4096 per packet give 75, and the halved 153600 give 38.
uint32_t CameraFormat7::PacketsPerFrame() const {
  const uint64_t total = ReportedTotalBytes();
  if (m_bytesPerPacket == 0) {
    return 0;
  }
  return static_cast<uint32_t>(
      std::min<uint64_t>((total + m_bytesPerPacket - 1) / m_bytesPerPacket, 0xFFFFFFFFu));
}

bool CameraFormat7::GeometryValid() const {
  return m_width != 0 && m_height != 0 && m_width % kUnitWidth == 0 &&
         m_height % kUnitHeight == 0 && m_left % kUnitWidth == 0 && m_top % kUnitHeight == 0 &&
         m_left + m_width <= kMaxWidth && m_top + m_height <= kMaxHeight && m_colorCode >= 0 &&
         m_colorCode < iidc::kColorCodingCount &&
         ((kColorCodingInq >> (31 - m_colorCode)) & 1) != 0;
}

bool CameraFormat7::Read(uint32_t offset, int speedCode, uint32_t& value) const {
  const uint32_t unit = m_quirks.zeroUnitSize ? 0 : (kUnitWidth << 16) | kUnitHeight;
  const uint64_t total = ReportedTotalBytes();
  switch (offset) {
    case iidc::kF7MaxImageSizeInq:
      value = (kMaxWidth << 16) | kMaxHeight;
      return true;
    case iidc::kF7UnitSizeInq:
      value = unit;
      return true;
    case iidc::kF7ImagePosition:
      value = (m_left << 16) | m_top;
      return true;
    case iidc::kF7ImageSize:
      value = (m_width << 16) | m_height;
      return true;
    case iidc::kF7ColorCodingId:
      value = static_cast<uint32_t>(m_colorCode) << 24;
      return true;
    case iidc::kF7ColorCodingInq:
      value = kColorCodingInq;
      return true;
    case iidc::kF7PixelNumberInq:
      value = m_width * m_height;
      return true;
    case iidc::kF7TotalBytesHiInq:
      value = static_cast<uint32_t>(total >> 32);
      return true;
    case iidc::kF7TotalBytesLoInq:
      value = static_cast<uint32_t>(total);
      return true;
    case iidc::kF7PacketParaInq:
      value = ((m_quirks.zeroPacketUnit ? 0 : kPacketUnit) << 16) | MaxBytesPerPacket(speedCode);
      return true;
    case iidc::kF7BytePerPacket:
      value = (m_bytesPerPacket << 16) | MaxBytesPerPacket(speedCode);
      return true;
    case iidc::kF7PacketPerFrameInq:
      value = PacketsPerFrame();
      return true;
    case iidc::kF7UnitPositionInq:
      value = unit;
      return true;
    case iidc::kF7ValueSetting:
      value = iidc::kBit31 /* presence */ | (GeometryValid() ? 0 : iidc::kF7ErrorFlag1);
      return true;
    default:
      return false;
  }
}

bool CameraFormat7::IsWritable(uint32_t offset) {
  return offset == iidc::kF7ImagePosition || offset == iidc::kF7ImageSize ||
         offset == iidc::kF7ColorCodingId || offset == iidc::kF7BytePerPacket ||
         offset == iidc::kF7ValueSetting;
}

uint32_t CameraFormat7::ClampPacket(uint32_t bytes, int speedCode) const {
  // Rounding comes before clamping, so 3 becomes 0 and is then raised to 4, while 1023 becomes
  // 1020. The maximum is itself a multiple of the unit, so the result stays on the grid.
  bytes -= bytes % kPacketUnit;
  return std::clamp(bytes, kPacketUnit, MaxBytesPerPacket(speedCode));
}

void CameraFormat7::Write(uint32_t offset, uint32_t value, int speedCode) {
  switch (offset) {
    case iidc::kF7ImagePosition:
      m_left = value >> 16;
      m_top = value & 0xFFFF;
      break;
    case iidc::kF7ImageSize:
      m_width = value >> 16;
      m_height = value & 0xFFFF;
      break;
    case iidc::kF7ColorCodingId:
      // Takes the whole top byte, so codes outside the table are kept and show up as invalid
      // geometry.
      m_colorCode = static_cast<int>(value >> 24);
      break;
    case iidc::kF7BytePerPacket:
      m_bytesPerPacket = ClampPacket(value >> 16, speedCode);
      break;
    default:
      // VALUE_SETTING's Setting_1 asks the camera to apply the values, which
      // it always does at once.
      break;
  }
}

// Can only lower the size: 4096 drops to 2048 at S200 and stays 2048 when the speed returns to
// S400.
void CameraFormat7::OnSpeedChange(int speedCode) {
  m_bytesPerPacket = ClampPacket(m_bytesPerPacket, speedCode);
}

}  // namespace lumoxa::sim
