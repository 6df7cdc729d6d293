#pragma once
// Why "Connection with the camera failed.": most often the stream's packet is
// larger than the chosen bus speed carries (a 640 x 480 RGB stream at 30 fps
// needs 3840 bytes every cycle, S100 carries 1024). The advice names the
// speeds at which the packet fits and the camera's rates of the mode that fit
// at the chosen speed. lumoxa-grab words it for its options, the viewer for
// its menus.

#include <cstdint>
#include <string>
#include <vector>

#include "camera/camera_connection.h"
#include "camera/camera_offer.h"

namespace lumoxa {

class C1394Dcam;

struct BandwidthAdvice {
  uint32_t packetBytes = 0;  // 0: the camera reported none
  uint32_t speedCode = 0;
  bool tooLarge = false;         // the packet does not fit the speed
  uint32_t largestFit = 0;       // the largest payload the speed carries
  bool format7 = false;          // a Format_7 mode, whose packet size is chosen
  std::vector<uint32_t> speeds;  // other speed codes at which the packet fits
  std::vector<int32_t> rates;    // FrameRateCodes of the fixed mode that fit at speedCode
};

class ConnectFailureReason {
 public:
  // From what the failed connect found (the packet size and speed in
  // outcome) and what the camera offers.
  static BandwidthAdvice Analyse(const CameraOffer& offer, int64_t videoMode,
                                 const ConnectOutcome& outcome);

  // lumoxa-grab's words: the cause ("the mode needs more isochronous
  // bandwidth than S100 allows: ..." or "the isochronous stream could not be
  // started") and, for a packet too large, what fits ("--speed 400; or at
  // S100 --rate 3.75, 7.5").
  static std::string CommandLineCause(const BandwidthAdvice& advice);
  static std::string CommandLineFits(const BandwidthAdvice& advice);

  // The viewer's words, for the message box's informative text, e.g.
  // "The mode needs 3840 bytes per isochronous packet, but at 100 Mbit/s a
  // packet carries at most 1024 bytes. It fits at 400 Mbit/s (Setting >
  // Speed > 400Mbps), or at 100 Mbit/s at 3.75 or 7.5 fps."
  static std::string ViewerText(const BandwidthAdvice& advice);

  // After CameraConnection::Connect answered kConnectFailed: reads the
  // camera's offer (register reads: the user-interface thread) and gives the
  // viewer's text.
  static std::string Explain(C1394Dcam& camera, uint32_t cameraIndex, const StoredMode& mode,
                             const ConnectOutcome& outcome);
};

}  // namespace lumoxa
