// C1394Dcam: programming a Format_7 mode, whose image rectangle, colour
// coding and packet size the camera's mode block holds.

#include "camera/c1394_dcam.h"
#include "camera/video_mode_table.h"
#include "platform/system_info.h"
#include "protocol/iidc_modes.h"
#include "protocol/iidc_registers.h"
#include "protocol/isoch_bandwidth.h"

namespace lumoxa {

namespace {

using namespace iidc;

// Time the camera takes to work out its packet parameters for a new size.
constexpr uint32_t kFormat7SettleMs = 5;

}  // namespace

int C1394Dcam::SetFormat7Mode(uint32_t camera, int32_t videoMode, int32_t colorCode,
                              const Rect& rect) {
  if (SelectCamera(camera) == 0) {
    return 0;
  }
  if (IsStreaming(camera)) {
    return 0;
  }
  if (!VideoModeTable::IsFormat7Mode(videoMode)) {
    return 0;
  }
  // A rectangle that does not fit the 16-bit fields of IMAGE_POSITION and
  // IMAGE_SIZE, or holds no pixel, would be written as some other rectangle.
  const int64_t width = static_cast<int64_t>(rect.right) - rect.left + 1;
  const int64_t height = static_cast<int64_t>(rect.bottom) - rect.top + 1;
  if (rect.left < 0 || rect.top < 0 || rect.left > 0xFFFF || rect.top > 0xFFFF || width < 1 ||
      height < 1 || width > 0xFFFF || height > 0xFFFF) {
    return 0;
  }
  const int32_t m = videoMode - kFormat7First;
  const auto left = static_cast<uint32_t>(rect.left);
  const auto top = static_cast<uint32_t>(rect.top);
  const auto w = static_cast<uint32_t>(width);
  const auto h = static_cast<uint32_t>(height);

  uint32_t codings = 0;
  if (ReadFormat7Register(camera, m, kF7ColorCodingInq, &codings, 0) == 0) {
    return 0;
  }
  if (colorCode < 0 || colorCode >= kColorNone ||
      !HasBitFromTop(codings, static_cast<uint32_t>(colorCode))) {
    return 0;
  }
  uint32_t unit = 0;
  if (ReadFormat7Register(camera, m, kF7UnitSizeInq, &unit, 1) == 0) {
    return 0;
  }
  if (High16(unit) == 0 || Low16(unit) == 0) {
    return 0;
  }
  if (left % High16(unit) != 0 || top % Low16(unit) != 0) {
    return 0;
  }
  uint32_t maxSize = 0;
  if (ReadFormat7Register(camera, m, kF7MaxImageSizeInq, &maxSize, 1) == 0) {
    return 0;
  }
  if (h > Low16(maxSize) || w > High16(maxSize)) {
    return 0;
  }

  if (WriteRegister(camera, kCurVFormat, CodeFieldValue(kFormat7)) == 0) {
    return 0;
  }
  if (WriteRegister(camera, kCurVMode, CodeFieldValue(static_cast<uint32_t>(m))) == 0) {
    return 0;
  }
  SetCurrentMode(camera, videoMode);
  if (WriteFormat7Register(camera, m, kF7ColorCodingId,
                           ColorCodingValue(static_cast<uint32_t>(colorCode)), 1) == 0) {
    return 0;
  }
  SetCurrentRate(camera, 0);
  if (WriteFormat7Register(camera, m, kF7ImagePosition, Pack16(left, top), 1) == 0) {
    return 0;
  }
  if (WriteFormat7Register(camera, m, kF7ImageSize, Pack16(w, h), 1) == 0) {
    return 0;
  }
  SleepMs(kFormat7SettleMs);
  uint32_t para = 0;
  if (ReadFormat7Register(camera, m, kF7PacketParaInq, &para, 1) == 0) {
    return 0;
  }
  // The stream uses the largest packet the camera allows; none, or one the
  // bus cannot carry, leaves the mode unusable.
  const uint32_t largest = Low16(para);
  if (largest == 0 || largest > IsochBandwidth::kLargestPayload) {
    return 0;
  }
  if (WriteFormat7Register(camera, m, kF7BytePerPacket, Pack16(largest, largest), 1) == 0) {
    return 0;
  }
  // Every buffer of this mode is sized from TOTAL_BYTES_LO_INQ and filled
  // from the image's pixels: a camera that announces fewer bytes than the
  // image needs must not be used.
  uint32_t total = 0;
  if (ReadFormat7Register(camera, m, kF7TotalBytesLoInq, &total, 1) == 0) {
    return 0;
  }
  if (!VideoModeTable::FrameHoldsImage(colorCode, w, h, total)) {
    return 0;
  }
  return 1;
}

}  // namespace lumoxa
