/*
 * Waits in a loop for the camera's count of received frames to rise and, when a sequence is
 * wanted, passes the new frames to a writer that stores them on its own thread. Receive drives the
 * grab: each round reads the stream statistics, lets HandOverNewFrames copy frames out of the
 * ring, prints what is due, and checks for a stall or the wanted total. m_handedOver links the
 * rounds by holding the last frame number dealt with. FinishSequence then drains the writer and
 * merges its failures into the result.
 */
#include "tools/lumoxa-grab/frame_receiver.h"

#include <algorithm>
#include <chrono>
#include <memory>

#include "camera/c1394_dcam.h"
#include "camera/frame_sequence_writer.h"

namespace lumoxa {

namespace {

// The limit given to each wait. m_stop is looked at between waits, so a longer one would delay the
// reaction to a stop signal.
constexpr uint32_t kFrameWaitMs = 100;
// A camera that sends nothing for this many frame periods, plus the margin,
// has stopped: the grab says so instead of waiting on.
constexpr double kStallPeriods = 4;
// At 30 fps StallMs gives 4 x 33.3 + 1000, about 1133 ms; at 1.875 fps about 3133 ms.
constexpr double kStallMarginMs = 1000;
constexpr double kProgressEveryMs = 500;

using Clock = std::chrono::steady_clock;

double MsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

}  // namespace

FrameReceiver::FrameReceiver(C1394Dcam& camera, const GrabOptions& options,
                             const GrabStream& stream, GrabReport& report,
                             const std::atomic<int>& stop, bool progress)
    : m_camera(camera),
      m_options(options),
      m_stream(stream),
      m_report(report),
      m_stop(stop),
      m_progress(progress) {}

double FrameReceiver::StallMs() const {
  return kStallPeriods * m_stream.framePeriodMs + kStallMarginMs;
}

FrameReceiver::Received FrameReceiver::Receive() {
  std::unique_ptr<FrameSequenceWriter> sequence;
  if (!m_options.sequencePattern.empty()) {
    JpegSettings jpeg{m_options.quality, m_options.progressive, m_options.greyscale};
    sequence = std::make_unique<FrameSequenceWriter>(m_camera, m_stream.format, jpeg,
                                                     m_options.sequencePattern);
  }
  // Frames are counted from 1 again in each grab, as the slot arithmetic in HandOverNewFrames
  // requires.
  m_handedOver = 0;
  const uint32_t index = m_stream.cameraIndex;
  const Clock::time_point start = Clock::now();
  Clock::time_point lastNew = start;
  Clock::time_point lastStats = start;
  Clock::time_point lastProgress = start;
  Received received;
  while (m_stop.load() == 0) {
    m_camera.WaitFrame(index, kFrameWaitMs);
    StreamStatistics statistics;
    if (m_camera.ReadStreamStatistics(index, &statistics) == 0) {
      m_report.Fail() << "the camera's stream has ended\n";
      received.stalled = true;
      break;
    }
    const auto count = static_cast<int32_t>(statistics.framesReceived);
    const Clock::time_point now = Clock::now();
    // Several frames may have arrived since the last round; HandOverNewFrames catches up on all of
    // them.
    if (count > received.frames) {
      lastNew = now;
      received.frames = count;
      if (sequence) {
        HandOverNewFrames(count, *sequence);
      }
    } else if (MsBetween(lastNew, now) > StallMs()) {
      // With no frame at all the loop ends without a message and with stalled false; frames is
      // then 0.
      if (count > 0) {
        m_report.Fail() << "no frame from the camera for "
                        << GrabReport::Fixed(MsBetween(lastNew, now) / 1000.0, 1)
                        << " s (one was due every " << GrabReport::Fixed(m_stream.framePeriodMs, 0)
                        << " ms); stopped after " << count << " frames\n";
        received.stalled = true;
      }
      received.statistics = statistics;
      break;
    }
    received.statistics = statistics;
    if (m_options.statsEveryMs != 0 && MsBetween(lastStats, now) >= m_options.statsEveryMs) {
      lastStats = now;
      m_report.PrintStatistics(statistics, "statistics: ", m_stream.slotCount);
      m_report.Out() << std::flush;
    }
    if (m_progress && MsBetween(lastProgress, Clock::now()) >= kProgressEveryMs) {
      lastProgress = now;
      m_report.Always() << "\rprogress: " << count << " of " << m_options.frames << " frames, "
                        << GrabReport::RateText(statistics) << ", dropped "
                        << std::max<int64_t>(statistics.framesDroppedNoRead, 0) << "   "
                        << std::flush;
    }
    // Tested after the hand-over, so that the last frames still reach the writer.
    if (count >= m_options.frames) {
      break;
    }
  }
  // The progress line is rewritten with \r and has no newline of its own, so later output would
  // run into it.
  if (m_progress && MsBetween(start, Clock::now()) >= kProgressEveryMs) {
    m_report.Always() << "\n";
  }
  if (sequence) {
    FinishSequence(*sequence, &received);
  }
  return received;
}

void FrameReceiver::FinishSequence(FrameSequenceWriter& writer, Received* received) {
  // Has to come first: the counts below are final only once the queue is written.
  writer.Finish();
  m_report.Out() << "sequence written: " << writer.Written() << "\n";
  m_report.Out() << "sequence skipped: " << writer.Skipped() << "\n";
  if (writer.Failed() != 0) {
    m_report.Fail() << "sequence: " << writer.Failed() << " files failed, the first "
                    << writer.FirstError() << "\n";
    received->stalled = true;  // reported as a failed run
  }
}

void FrameReceiver::HandOverNewFrames(int32_t received, FrameSequenceWriter& writer) {
  const int32_t slots = m_stream.slotCount;
  const uint32_t index = m_stream.cameraIndex;
  // The ring was fresh when transmission started: frame k of this grab
  // (counting from 1) went into slot (k - 1) mod slots.
  for (int32_t k = m_handedOver + 1; k <= received; ++k) {
    // Advanced before the tests, so a skipped frame is not tried again in the next round.
    m_handedOver = k;
    // With every = 3 this keeps frames 1, 4, 7 and so on.
    if ((k - 1) % m_options.every != 0) {
      continue;
    }
    // A frame whose slot the camera is already refilling is lost.
    if (received - k >= slots - 1) {
      // With 4 slots and 10 frames received, frame 7 gives 10 - 7 = 3 and is skipped, because
      // frame 11 goes into its slot; frame 8 is still tried.
      writer.Skip();
      continue;
    }
    uint8_t* buffer = writer.Acquire();
    // Acquire has already counted this frame as skipped; calling Skip as well would count it
    // twice.
    if (buffer == nullptr) {
      continue;
    }
    const int32_t slot = (k - 1) % slots;
    StreamStatistics after;
    if (m_camera.ReadFrame(index, buffer, slot) != slot ||
        m_camera.ReadStreamStatistics(index, &after) == 0 || after.framesReceived >= k + slots) {
      writer.Skip();
      continue;
    }
    writer.Submit(static_cast<uint64_t>(k));
  }
}

}  // namespace lumoxa
