#pragma once
// The grab itself: waits for the frames asked for while the camera
// transmits, hands each (or every Nth) to the sequence writer as it arrives,
// prints the statistics and a progress line on the way, and tells when the
// camera stops sending. A stop signal ends it at the next frame wait.

#include <atomic>
#include <cstdint>

#include "camera/stream_statistics.h"
#include "tools/lumoxa-grab/grab_options.h"
#include "tools/lumoxa-grab/grab_report.h"
#include "tools/lumoxa-grab/grab_stream.h"

namespace lumoxa {

class C1394Dcam;
class FrameSequenceWriter;

class FrameReceiver {
 public:
  struct Received {
    int32_t frames = 0;
    bool stalled = false;         // the stream stopped or a sequence file failed: a failed run
    StreamStatistics statistics;  // as read last
  };

  // progress: a terminal shows a progress line that is rewritten.
  FrameReceiver(C1394Dcam& camera, const GrabOptions& options, const GrabStream& stream,
                GrabReport& report, const std::atomic<int>& stop, bool progress);

  Received Receive();
  // How long the grab waits for a frame before it calls the camera stopped.
  double StallMs() const;

 private:
  void HandOverNewFrames(int32_t received, FrameSequenceWriter& writer);
  void FinishSequence(FrameSequenceWriter& writer, Received* received);

  C1394Dcam& m_camera;
  const GrabOptions& m_options;
  GrabStream m_stream;
  GrabReport& m_report;
  const std::atomic<int>& m_stop;
  bool m_progress = false;
  int32_t m_handedOver = 0;  // frames of this grab handed to the sequence writer so far
};

}  // namespace lumoxa
