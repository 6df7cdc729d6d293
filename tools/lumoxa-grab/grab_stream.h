#pragma once
// The stream lumoxa-grab connected: what a raw frame holds, how many ring
// slots hold frames, and how fast frames come.

#include <cstddef>
#include <cstdint>

#include "camera/still_output.h"

namespace lumoxa {

struct GrabStream {
  uint32_t cameraIndex = 0;
  FrameFormat format;  // the coding, the size and the bytes of a frame buffer
  int32_t slotCount = 0;
  double framePeriodMs = 0;
};

}  // namespace lumoxa
