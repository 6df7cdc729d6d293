#pragma once
// Checks a video mode that comes from outside the program (the "Recent"
// values of a user-editable settings file, a command line) before anything is
// sized or converted from it: first on its own, then against what the camera
// reports once the mode is programmed. A refused mode is a failed video-mode
// setup for the caller.

#include <cstdint>
#include <string>

#include "protocol/isoch_bandwidth.h"

namespace lumoxa {

// A mode as stored: 64-bit fields, so that any value a file holds is kept as
// it is and judged, never truncated into something plausible.
struct StoredMode {
  int64_t videoMode = -1;
  int64_t frameRate = -1;
  int64_t colorCode = -1;
  int64_t width = 0;
  int64_t height = 0;
};

// What the camera reports for its current mode (the geometry queries), and
// for a Format_7 mode also what its inquiry registers announce.
struct CameraGeometry {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t colorCode = 7;
  uint32_t bytesPerFrame = 0;
  uint32_t bytesPerPacket = 0;
  // Format_7 only: MAX_IMAGE_SIZE_INQ and UNIT_SIZE_INQ fields.
  uint32_t maxWidth = 0;
  uint32_t maxHeight = 0;
  uint32_t unitWidth = 0;
  uint32_t unitHeight = 0;
};

class StoredModeCheck {
 public:
  // The largest payload of one isochronous packet on the bus (S400).
  static constexpr uint32_t kMaxPacketBytes = IsochBandwidth::kLargestPayload;
  // Frame sizes are handed on as signed 32-bit byte counts.
  static constexpr uint64_t kMaxFrameBytes = 0x7FFFFFFF;

  // The mode on its own: a fixed mode 0 to 23 (not the reserved 7) at a rate
  // the mode has, with the table's colour and size; or a Format_7 mode 24 to 31
  // with a colour coding 0 to 6 and a size of 1 to 65535 in each direction.
  static bool CheckStored(const StoredMode& mode, std::string* reason);

  // After programming: the camera reports the stored size and colour, a
  // packet size the bus can carry, and frame bytes that hold every pixel the
  // conversion reads; a Format_7 size lies within the maximum and on the unit
  // grid.
  static bool CheckAgainstCamera(const StoredMode& mode, const CameraGeometry& camera,
                                 std::string* reason);

  // The values as stored, by their "Recent" names:
  // "VideoMode=3, FrameRate=4, PixelFormat=2, Width=640, Height=480".
  static std::string Describe(const StoredMode& mode);
  // What a user is told when the stored connection was refused: the values,
  // the reason (a check's, or the caller's) and where to choose instead.
  static std::string RecentRefusal(const StoredMode& mode, const std::string& reason);
};

}  // namespace lumoxa
