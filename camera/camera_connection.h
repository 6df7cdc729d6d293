#pragma once
// The viewer's Connect and Release of a camera, without the windows: the
// sequence that the camera view and lumoxa-grab share. Connect stops the
// camera, checks the requested mode, programs it, checks it against what the
// camera then reports, sizes the ring from the free memory and starts the
// capture; transmission stays off (the caller's Start switches it on).

#include <cstdint>
#include <string>

#include "camera/stored_mode_check.h"
#include "camera/stream_flags.h"

namespace lumoxa {

class C1394Dcam;

// The five transfer settings of the viewer (its Setting menu and stored
// values) and of lumoxa-grab, each at its default. The connect reads an
// out-of-range value as noted; the viewer's stored values are range-checked
// when they are read.
struct ConnectSettings {
  int32_t busSpeed = 2;    // 0..2: S100, S200, S400 (anything else S400)
  int32_t bufferRate = 4;  // 0..8: ring share of the free memory, (value + 1) x 10 percent
  int32_t streamMode = 0;  // 0..1: stream mode; nonzero: packet mode
  int32_t accessUnit = 0;  // 0..5: 4 x 2^value bytes per asynchronous request
  int32_t syncSy = 1;      // 0..1: no frame sync; nonzero: frames start at the sy field
};

// Where a Format_7 image lies in the sensor and how large its packets are;
// without one, the image starts at 0,0 and uses the largest packet allowed.
struct Format7Placement {
  int32_t left = 0;
  int32_t top = 0;
  uint32_t packetBytes = 0;  // 0 = the largest the camera allows
};

enum class ConnectResult { kConnected, kNoCamera, kModeFailed, kConnectFailed };

// What a connect found and chose.
struct ConnectOutcome {
  CameraGeometry geometry;  // what the camera reports for the programmed mode
  int32_t frameCount = 0;   // ring slots
  uint32_t speedCode = 0;
  StreamFlags streamFlags;
  std::string reason;  // why a mode was refused, when the check knows
};

class CameraConnection {
 public:
  // The view raises a smaller ring to this many slots.
  static constexpr int32_t kMinFrameCount = 5;

  // What the viewer and the tools say when the bus cannot be prepared.
  static constexpr const char* kInitFailedMessage =
      "Initialization of digital camera library was not completed.";

  // The view's message for a failed connect ("" for kConnected).
  static const char* Message(ConnectResult result);
  static uint32_t SpeedCode(int32_t busSpeed);
  static StreamFlags FlagsOf(const ConnectSettings& settings);
  // The camera's access unit in bytes for the setting: 4 x 2^accessUnit, the
  // default 4 for a value outside 0..5.
  static uint32_t AccessUnitBytes(int32_t accessUnit);
  // The ring's share of the free memory in percent: (bufferRate + 1) x 10.
  static int32_t RingPercent(int32_t bufferRate);

  // Connects camera `camera` with `mode`. A failed capture start has already
  // been released when kConnectFailed returns. outcome may be null; so may
  // placement (Format_7 modes only). A packet size off the camera's packet
  // unit or above its largest is a failed video-mode setup.
  static ConnectResult Connect(C1394Dcam& camera, uint32_t cameraIndex, const StoredMode& mode,
                               const ConnectSettings& settings, ConnectOutcome* outcome,
                               const Format7Placement* placement = nullptr);
  // Transmission off and the stream ended, whether or not the connect got
  // that far.
  static void Release(C1394Dcam& camera, uint32_t cameraIndex);
};

}  // namespace lumoxa
