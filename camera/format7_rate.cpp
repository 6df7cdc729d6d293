/*
 * Turns a frame size and a packet size into a frame rate by counting the bus cycles one frame
 * takes. Expected feeds that calculation with computed sizes and FromCamera with the sizes the
 * camera reports, so both round alike. A rate of zero stands for "no rate", and Text shows it as
 * an empty string.
 */
#include "camera/format7_rate.h"

#include <charconv>

#include "camera/c1394_dcam.h"
#include "camera/video_mode_table.h"
#include "protocol/iidc_modes.h"
#include "protocol/iidc_registers.h"
#include "protocol/isoch_bandwidth.h"

namespace lumoxa {

uint64_t Format7Rate::PacketsPerFrame(uint64_t bytesPerFrame, uint32_t bytesPerPacket) {
  if (bytesPerFrame == 0 || bytesPerPacket == 0) {
    return 0;
  }
  // Rounds up, because a part-filled last packet still takes a whole cycle: 10 bytes in 4-byte
  // packets give (10 + 3) / 4 = 3.
  return (bytesPerFrame + bytesPerPacket - 1) / bytesPerPacket;
}

double Format7Rate::FramesPerSecond(uint64_t bytesPerFrame, uint32_t bytesPerPacket) {
  const uint64_t packets = PacketsPerFrame(bytesPerFrame, bytesPerPacket);
  return packets == 0
             ? 0.0
             : static_cast<double>(IsochBandwidth::kCyclesPerSecond) / static_cast<double>(packets);
}

double Format7Rate::Expected(int32_t colorCode, uint32_t width, uint32_t height,
                             uint32_t speedCode) {
  return FramesPerSecond(iidc::CodingImageBytes(colorCode, width, height),
                         IsochBandwidth::MaxPayload(speedCode));
}

double Format7Rate::FromCamera(C1394Dcam& camera, uint32_t cameraIndex) {
  uint32_t format = 0;
  if (camera.ReadRegister(cameraIndex, iidc::kCurVFormat, &format) == 0 ||
      iidc::CodeField(format) != iidc::kFormat7) {
    return 0.0;
  }
  return FramesPerSecond(camera.GetBytesPerFrame(cameraIndex),
                         camera.GetBytesPerPacket(cameraIndex));
}

std::string Format7Rate::Text(double framesPerSecond) {
  // The negated comparison also turns away NaN, which a plain <= 0.0 would let through.
  if (!(framesPerSecond > 0.0)) {
    return "";
  }
  char digits[32];
  auto [end, ec] =
      std::to_chars(digits, digits + sizeof digits, framesPerSecond, std::chars_format::fixed, 1);
  if (ec != std::errc()) {
    return "";
  }
  return std::string(digits, end) + "fps";
}

}  // namespace lumoxa
