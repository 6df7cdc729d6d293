#pragma once
// Every mode a camera offers, as its inquiry registers announce it: each
// fixed mode at each of its rates, and each Format_7 mode in each of its
// colour codings over its whole region with the largest packet of the bus
// speed. A row carries its text for a list and what CameraConnection::Connect
// needs to connect to it. The same offer that lumoxa-grab --list prints.

#include <cstdint>
#include <string>
#include <vector>

#include "camera/camera_connection.h"
#include "camera/camera_offer.h"
#include "camera/stored_mode_check.h"

namespace lumoxa {

class C1394Dcam;

struct ModeRow {
  // "640x480 YUV4:2:2 30fps (Format_0 Mode_3)",
  // "1600x1200 RGB16 2.8fps, 4096-byte packets (Format_7 Mode_0)".
  std::string text;
  StoredMode mode;  // for Connect, and as the "Recent" values
  bool format7 = false;
  Format7Placement placement;  // Format_7: the region's corner and the packet size
  double framesPerSecond = 0;  // the rate it runs at (Format_7: from the packet size)
};

class ModeList {
 public:
  // The stored rate of a Format_7 row: kept for the record only (30fps).
  static constexpr int32_t kFormat7StoredRate = 4;

  // The rows of an offer, fixed modes first in VideoModeCode and rate order,
  // then Format_7 modes and codings; Format_7 packets are the largest the
  // speed carries (CameraConnection::SpeedCode of the bus-speed setting).
  static std::vector<ModeRow> Rows(const CameraOffer& offer, uint32_t speedCode);
  // Reads the camera's offer first (register reads: the user-interface
  // thread's); empty when its inquiry registers cannot be read.
  static std::vector<ModeRow> Read(C1394Dcam& camera, uint32_t cameraIndex, uint32_t speedCode);
};

}  // namespace lumoxa
