/*
 * Decides from the stream's statistics whether frames arrive as they should. FramePeriodMs gives
 * the expected time between frames, from which StallMs derives how much silence is tolerated.
 * Started and Stopped tell the watch whether frames are due, and Check compares the last sign of
 * life with the clock. Times passed in must come from the same steady clock as the frame stamps,
 * which NowUs reads.
 */
#include "camera/stream_watch.h"

#include <chrono>
#include <cmath>

#include "camera/format7_rate.h"
#include "camera/video_mode_table.h"
#include "platform/error_codes.h"

namespace lumoxa {

namespace {

// The values of ReceptionFailure (stream/), as StreamStatistics carries them.
constexpr int32_t kNoMemory = 1;
constexpr int32_t kAttachFailed = 2;
constexpr int32_t kListenFailed = 3;
constexpr int32_t kReadFailed = 4;

constexpr int64_t kUsPerMs = 1000;

// A duration in ms as seconds with one decimal, whatever the locale.
std::string Seconds(int64_t ms) {
  // Adding 50 rounds to the nearest tenth: 1250 ms gives 13 tenths, shown as 1.3 s.
  const int64_t tenths = (ms + 50) / 100;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " s";
}

std::string ErrorText(int32_t result) {
  if (result == kErrorTimeout) {
    return "it did not answer in time";
  }
  return "error " + std::to_string(result);
}

}  // namespace

double StreamWatch::FramePeriodMs(const StoredMode& mode, const CameraGeometry& geometry) {
  if (mode.videoMode >= kFormat7First && mode.videoMode <= kFormat7Last) {
    const double fps =
        Format7Rate::FramesPerSecond(geometry.bytesPerFrame, geometry.bytesPerPacket);
    return fps > 0 ? 1000.0 / fps : 0;
  }
  // The range is tested before the cast to 32 bits, so a large stored value cannot turn into a
  // valid code.
  if (mode.frameRate < 0 || mode.frameRate >= kFrameRateCount ||
      !VideoModeTable::IsFrameRate(static_cast<int32_t>(mode.frameRate))) {
    return 0;
  }
  const double fps = VideoModeTable::FramesPerSecond(static_cast<int32_t>(mode.frameRate));
  return fps > 0 ? 1000.0 / fps : 0;
}

int64_t StreamWatch::NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string StreamWatch::FailureText(int32_t failure, int32_t result) {
  switch (failure) {
    case kNoMemory:
      return "There was no memory for the frame buffers, so no frame can be received.";
    case kAttachFailed:
      return "The bus driver did not take the frame buffers (" + ErrorText(result) +
             "), so no frame can be received.";
    case kListenFailed:
      return "The bus driver did not start listening on the camera's isochronous channel (" +
             ErrorText(result) + "), so no frame can be received.";
    case kReadFailed:
      return "A frame read failed (" + ErrorText(result) + "); the stream waits for a release.";
    default:
      return "";
  }
}

// Silence is measured from here at the earliest, so a pause before a restart does not count as a
// stall.
void StreamWatch::Started(int64_t nowUs) {
  m_streaming = true;
  m_startUs = nowUs;
}

void StreamWatch::Stopped() { m_streaming = false; }

// At 15 frames a second the period is 66.7 ms and the limit about 1267 ms. An unknown period of 0
// leaves the margin of 1000 ms alone.
double StreamWatch::StallMs() const { return kStallPeriods * m_framePeriodMs + kStallMarginMs; }

bool StreamWatch::Check(const StreamStatistics& statistics, int64_t nowUs, StreamReport* report) {
  StreamReport found;
  const int32_t failure = statistics.receptionFailure;
  // A failed read is left to the silence test below, because reception did begin; the other
  // failures count even when transmission is off.
  if (failure != 0 && failure != kReadFailed) {
    found.health = StreamHealth::kNotStarted;
    found.reason = FailureText(failure, statistics.failedRequestResult);
  } else if (m_streaming) {
    // Frames are due from the start of transmission on.
    const int64_t last = statistics.lastFrameUs > m_startUs ? statistics.lastFrameUs : m_startUs;
    // With a start at 10000000 us, no frame yet and now at 11500000 us, the silence is 1500 ms.
    const int64_t silentMs = (nowUs - last) / kUsPerMs;
    if (static_cast<double>(silentMs) > StallMs()) {
      found.health = StreamHealth::kStalled;
      found.reason = "No frame from the camera for " + Seconds(silentMs) + " (one is due every " +
                     std::to_string(std::llround(m_framePeriodMs)) + " ms).";
      // The failed read explains the silence, so its text is added to the stall's.
      if (failure == kReadFailed) {
        found.reason += " " + FailureText(failure, statistics.failedRequestResult);
      }
    }
  }
  // Only the health is compared: a stall that goes on returns false, though the report still gets
  // the longer time.
  const bool changed = found.health != m_health;
  m_health = found.health;
  if (report != nullptr) {
    *report = found;
  }
  return changed;
}

}  // namespace lumoxa
