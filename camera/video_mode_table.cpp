/*
 * Answers geometry, packet and rate questions from the iidc::kFixedModes table. The single-mode
 * lookups pass through Row or a range test first, so a code outside the tables yields zeros. The
 * last two functions work from a colour code and size instead, and decide whether a frame holds
 * enough bytes to convert.
 */
#include "camera/video_mode_table.h"

namespace lumoxa {

namespace {

// Its zero sizes make the derived byte count 0 as well.
constexpr iidc::FixedMode kNoMode = {0, 0, 0, kColorNone, {0, 0, 0, 0, 0, 0}};

const iidc::FixedMode& Row(int32_t videoMode) {
  return VideoModeTable::IsFixedMode(videoMode) ? iidc::kFixedModes[videoMode] : kNoMode;
}

}  // namespace

int32_t VideoModeTable::Width(int32_t videoMode) {
  return static_cast<int32_t>(Row(videoMode).width);
}

int32_t VideoModeTable::Height(int32_t videoMode) {
  return static_cast<int32_t>(Row(videoMode).height);
}

int32_t VideoModeTable::BitsPerPixel(int32_t videoMode) {
  return static_cast<int32_t>(Row(videoMode).bitsPerPixel);
}

int32_t VideoModeTable::Color(int32_t videoMode) { return Row(videoMode).colorCode; }

int32_t VideoModeTable::BytesPerFrame(int32_t videoMode) {
  const iidc::FixedMode& row = Row(videoMode);
  // Dividing last keeps fractional pixel sizes exact: 640 x 480 at 12 bits gives 460800, while 12
  // / 8 first would truncate to 1.
  return static_cast<int32_t>(row.width * row.height * row.bitsPerPixel / 8);
}

int32_t VideoModeTable::QuadletsPerPacket(int32_t videoMode, int32_t frameRate) {
  if (!IsFixedMode(videoMode) || !IsFrameRate(frameRate)) {
    return 0;
  }
  return static_cast<int32_t>(iidc::kFixedModes[videoMode].quadletsPerPacket[frameRate]);
}

int32_t VideoModeTable::BytesPerPacket(int32_t videoMode, int32_t frameRate) {
  return QuadletsPerPacket(videoMode, frameRate) * 4;
}

double VideoModeTable::FramesPerSecond(int32_t frameRate) {
  // Each code doubles the rate: 0 is 1.875, 4 is 30.
  return IsFrameRate(frameRate) ? 1.875 * static_cast<double>(1 << frameRate) : 0.0;
}

uint64_t VideoModeTable::ConversionSourceBytes(int32_t colorCode, uint32_t width, uint32_t height) {
  // Such a width does not fit the signed parameter below; the huge answer makes FrameHoldsImage
  // refuse it.
  if (width > static_cast<uint32_t>(INT32_MAX)) {
    return UINT64_MAX;
  }
  return static_cast<uint64_t>(
             ColorConverter::SourceRowBytes(colorCode, static_cast<int32_t>(width))) *
         height;
}

bool VideoModeTable::FrameHoldsImage(int32_t colorCode, uint32_t width, uint32_t height,
                                     uint64_t frameBytes) {
  const uint64_t needed = ConversionSourceBytes(colorCode, width, height);
  return needed != 0 && needed <= frameBytes && frameBytes <= kMaxFrameBytes;
}

}  // namespace lumoxa
