#pragma once
// One run of lumoxa-grab: the driver, the viewer's Connect on the chosen
// camera, the frames, the stills and sequences, the release. What it did goes
// to `out` as "key: value" lines; failures go to `err`, each line starting
// with "lumoxa-grab: ". Every path that connected also releases the camera.
//
// The jobs have classes of their own: PictureChoice (the mode), the
// CameraSettingsWriter (registers and features), the FrameReceiver (the grab
// and the sequence), the StillSaver (stills and ring) and the CameraLister
// (--list); this class runs them in order.

#include <atomic>
#include <cstdint>
#include <ostream>
#include <string>

#include "tools/lumoxa-grab/grab_options.h"
#include "tools/lumoxa-grab/grab_report.h"
#include "tools/lumoxa-grab/grab_stream.h"

namespace lumoxa {

class C1394Dcam;
struct CameraOffer;
struct ConnectOutcome;
struct GrabPicture;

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
  // Refuses, before the bus is touched, a picture or a file that cannot work.
  int CheckBeforeStreaming();
  int Grab(C1394Dcam& camera);
  // The viewer's Connect; false with the failure told.
  bool Connect(C1394Dcam& camera, const CameraOffer& offer, const GrabPicture& picture,
               ConnectOutcome* outcome);
  // The "mode:", "rate:" and "camera mode now:" lines of a connected
  // stream; fills m_stream.
  void DescribeMode(C1394Dcam& camera, const GrabPicture& picture, const ConnectOutcome& outcome);
  // The "ring slots:" and "transfer:" lines, before the frames come.
  void DescribeTransfer(C1394Dcam& camera, const ConnectOutcome& outcome);

  const GrabOptions& m_options;
  GrabReport m_report;
  bool m_progress = false;
  GrabStream m_stream;  // the stream as connected
  static std::atomic<int> s_stopSignal;
};

}  // namespace lumoxa
