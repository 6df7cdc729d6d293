#include "driver/sim/camera_format7.h"

#include <algorithm>

#include "driver/sim/camera_modes.h"

namespace lumoxa::sim {

namespace {
constexpr uint32_t kPresence = 0x80000000u;
constexpr uint32_t kErrorFlag1 = 0x00800000u;  // VALUE_SETTING: image geometry invalid
}  // namespace

CameraFormat7::CameraFormat7(uint32_t width, uint32_t height, int colorCode, Format7Quirks quirks)
    : m_quirks(quirks),
      m_width(width),
      m_height(height),
      m_colorCode(colorCode),
      m_bytesPerPacket(MaxBytesPerPacket(2)) {}

uint32_t CameraFormat7::MaxBytesPerPacket(int speedCode) { return MaxIsoPayloadBytes(speedCode); }

uint64_t CameraFormat7::PixelBytes() const {
  return CodingImageBytes(m_colorCode, m_width, m_height);
}

uint64_t CameraFormat7::ReportedTotalBytes() const {
  return m_quirks.shortTotalBytes ? PixelBytes() / 2 : PixelBytes();
}

uint32_t CameraFormat7::PacketsPerFrame() const {
  const uint64_t total = ReportedTotalBytes();
  if (m_bytesPerPacket == 0) return 0;
  return static_cast<uint32_t>(
      std::min<uint64_t>((total + m_bytesPerPacket - 1) / m_bytesPerPacket, 0xFFFFFFFFu));
}

bool CameraFormat7::GeometryValid() const {
  return m_width != 0 && m_height != 0 && m_width % kUnitWidth == 0 &&
         m_height % kUnitHeight == 0 && m_left % kUnitWidth == 0 && m_top % kUnitHeight == 0 &&
         m_left + m_width <= kMaxWidth && m_top + m_height <= kMaxHeight && m_colorCode >= 0 &&
         m_colorCode < kColorCodeCount && ((kColorCodingInq >> (31 - m_colorCode)) & 1) != 0;
}

bool CameraFormat7::Read(uint32_t offset, int speedCode, uint32_t& value) const {
  const uint32_t unit = m_quirks.zeroUnitSize ? 0 : (kUnitWidth << 16) | kUnitHeight;
  const uint64_t total = ReportedTotalBytes();
  switch (offset) {
    case kMaxImageSizeInq:
      value = (kMaxWidth << 16) | kMaxHeight;
      return true;
    case kUnitSizeInq:
      value = unit;
      return true;
    case kImagePosition:
      value = (m_left << 16) | m_top;
      return true;
    case kImageSize:
      value = (m_width << 16) | m_height;
      return true;
    case kColorCodingId:
      value = static_cast<uint32_t>(m_colorCode) << 24;
      return true;
    case kColorCodingInqOffset:
      value = kColorCodingInq;
      return true;
    case kPixelNumberInq:
      value = m_width * m_height;
      return true;
    case kTotalBytesHiInq:
      value = static_cast<uint32_t>(total >> 32);
      return true;
    case kTotalBytesLoInq:
      value = static_cast<uint32_t>(total);
      return true;
    case kPacketParaInq:
      value = ((m_quirks.zeroPacketUnit ? 0 : kPacketUnit) << 16) | MaxBytesPerPacket(speedCode);
      return true;
    case kBytePerPacket:
      value = (m_bytesPerPacket << 16) | MaxBytesPerPacket(speedCode);
      return true;
    case kPacketPerFrameInq:
      value = PacketsPerFrame();
      return true;
    case kUnitPositionInq:
      value = unit;
      return true;
    case kValueSetting:
      value = kPresence | (GeometryValid() ? 0 : kErrorFlag1);
      return true;
    default:
      return false;
  }
}

bool CameraFormat7::IsWritable(uint32_t offset) {
  return offset == kImagePosition || offset == kImageSize || offset == kColorCodingId ||
         offset == kBytePerPacket || offset == kValueSetting;
}

uint32_t CameraFormat7::ClampPacket(uint32_t bytes, int speedCode) const {
  bytes -= bytes % kPacketUnit;
  return std::clamp(bytes, kPacketUnit, MaxBytesPerPacket(speedCode));
}

void CameraFormat7::Write(uint32_t offset, uint32_t value, int speedCode) {
  switch (offset) {
    case kImagePosition:
      m_left = value >> 16;
      m_top = value & 0xFFFF;
      break;
    case kImageSize:
      m_width = value >> 16;
      m_height = value & 0xFFFF;
      break;
    case kColorCodingId:
      m_colorCode = static_cast<int>(value >> 24);
      break;
    case kBytePerPacket:
      m_bytesPerPacket = ClampPacket(value >> 16, speedCode);
      break;
    default:
      // VALUE_SETTING's Setting_1 asks the camera to apply the values, which
      // it always does at once.
      break;
  }
}

void CameraFormat7::OnSpeedChange(int speedCode) {
  m_bytesPerPacket = ClampPacket(m_bytesPerPacket, speedCode);
}

}  // namespace lumoxa::sim
