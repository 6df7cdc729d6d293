#pragma once
// One run of lumoxa-grab: the driver, the viewer's Connect on the chosen
// camera, the frames, the stills and sequences, the release. What it did goes
// to `out` as "key: value" lines; failures go to `err`, each line starting
// with "lumoxa-grab: ". Every path that connected also releases the camera.

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "camera/camera_offer.h"
#include "camera/stored_mode_check.h"
#include "camera/stream_statistics.h"
#include "tools/lumoxa-grab/grab_options.h"

namespace lumoxa {

class C1394Dcam;
class FrameSequenceWriter;
struct ConnectOutcome;

class GrabSession {
 public:
  // The program's exit codes (grab_options.h), under the session's name too.
  static constexpr int kExitOk = ::lumoxa::kExitOk;
  static constexpr int kExitFailed = ::lumoxa::kExitFailed;
  static constexpr int kExitUsage = ::lumoxa::kExitUsage;

  // progressToTerminal: `out` is a terminal, so a long grab shows its
  // progress on one line that it rewrites.
  GrabSession(const GrabOptions& options, std::ostream& out, std::ostream& err,
              bool progressToTerminal = false);
  // Runs the whole session; never leaves a stream or thread running. Returns
  // the exit code.
  int Run();
  // Ends the grab early, as SIGINT (or SIGTERM) asks. Safe in a signal
  // handler: it only stores into an atomic.
  static void RequestStop(int signalNumber);

 private:
  // The picture to program, worked out from the options and what the
  // camera offers.
  struct Picture {
    StoredMode mode;
    bool format7 = false;
    int32_t left = 0;
    int32_t top = 0;
    uint32_t packetBytes = 0;
    std::string name;  // for the "mode:" line
  };
  struct Received {
    int32_t frames = 0;
    bool stalled = false;
    StreamStatistics statistics;  // as read last
  };

  int Grab(C1394Dcam& camera);
  int ListCameras(C1394Dcam& camera);
  bool ChoosePicture(const CameraOffer& offer, Picture* picture, std::string* reason);
  bool WriteSettings(C1394Dcam& camera, const CameraOffer& offer);
  void ExplainConnectFailure(const Picture& picture, const CameraOffer& offer,
                             const ConnectOutcome& outcome);
  Received ReceiveFrames(C1394Dcam& camera, const ConnectOutcome& outcome);
  void HandOverNewFrames(C1394Dcam& camera, int32_t received, FrameSequenceWriter& writer);
  int SaveStills(C1394Dcam& camera);
  int SaveRing(C1394Dcam& camera, int32_t received);
  void PrintStatistics(const StreamStatistics& statistics, const char* key);
  // The camera's CUR_V_FORMAT, CUR_V_MODE and CUR_V_FRM_RATE as one line.
  void PrintCameraMode(C1394Dcam& camera, const char* key);
  void PrintSettings(C1394Dcam& camera, const CameraOffer& offer);
  std::ostream& Out();
  std::ostream& Fail();

  const GrabOptions& m_options;
  std::ostream& m_out;
  std::ostream& m_err;
  std::ostream m_null{nullptr};
  bool m_progress = false;
  uint32_t m_camera = 0;
  // The stream as connected: what a raw frame holds and how fast it comes.
  int32_t m_colorCode = 7;
  int32_t m_width = 0;
  int32_t m_height = 0;
  size_t m_frameBytes = 0;
  int32_t m_slotCount = 0;
  double m_framePeriodMs = 0;
  // Where frame 1 of this grab lies in the ring, once known; the frames
  // handed to the sequence writer so far.
  int32_t m_firstSlot = -1;
  int32_t m_handedOver = 0;
  static std::atomic<int> s_stopSignal;
};

}  // namespace lumoxa
