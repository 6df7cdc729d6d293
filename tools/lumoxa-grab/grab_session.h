#pragma once
// One run of lumoxa-grab: the simulated bus, the viewer's Connect on camera 0,
// the frames, the stills, the release. What it did goes to `out` as
// "key: value" lines; failures go to `err` with the viewer's own texts.

#include <atomic>
#include <cstdint>
#include <ostream>

#include "tools/lumoxa-grab/grab_options.h"

namespace lumoxa {

class C1394Dcam;
struct VideoSettingResult;

class GrabSession {
 public:
  // Exit codes.
  static constexpr int kExitOk = 0;
  static constexpr int kExitFailed = 1;
  static constexpr int kExitUsage = 2;

  GrabSession(const GrabOptions& options, std::ostream& out, std::ostream& err);
  // Runs the whole session; never leaves a stream or thread running.
  int Run();
  // Ends the frame wait early (from a signal handler: only sets an atomic).
  static void RequestStop();

 private:
  int Connect(C1394Dcam& camera, const VideoSettingResult& choice);
  // Waits for the frames; returns how many the ring received.
  int ReceiveFrames(C1394Dcam& camera, int32_t frameRateCode, bool format7);
  int SaveStills(C1394Dcam& camera);
  // The camera's CUR_V_FORMAT, CUR_V_MODE and CUR_V_FRM_RATE as one line.
  void PrintCameraMode(C1394Dcam& camera, const char* key);

  const GrabOptions& m_options;
  std::ostream& m_out;
  std::ostream& m_err;
  static std::atomic<bool> s_stopRequested;
};

}  // namespace lumoxa
