#pragma once
// Watches a connected camera's stream for the two ways it can look alive and
// not be: a reception that never began (the transfer thread's attach or
// listen failed, so no frame can ever arrive) and frames that stop coming
// while the camera is told to send. It only reads what the transfer thread
// publishes (StreamStatistics); the caller decides how often to look and how
// to tell the user.

#include <cstdint>
#include <string>

#include "camera/stored_mode_check.h"
#include "camera/stream_statistics.h"

namespace lumoxa {

enum class StreamHealth {
  kFine,        // receiving, or not told to send
  kNotStarted,  // the reception never began: the connection is of no use
  kStalled,     // told to send, but no frame for several frame periods
};

struct StreamReport {
  StreamHealth health = StreamHealth::kFine;
  std::string reason;  // a sentence for kNotStarted and kStalled
};

class StreamWatch {
 public:
  // Frames are overdue after this many frame periods and the margin (a busy
  // machine, a bus reset).
  static constexpr double kStallPeriods = 4;
  static constexpr double kStallMarginMs = 1000;

  // One frame's time: the rate of a fixed mode; for Format_7, whose camera
  // ignores the rate, one packet per bus cycle. 0 when it cannot tell.
  static double FramePeriodMs(const StoredMode& mode, const CameraGeometry& geometry);
  // The steady clock in microseconds, as the transfer thread stamps frames.
  static int64_t NowUs();
  // Why a reception stopped or never began, as a sentence; "" for none.
  static std::string FailureText(int32_t failure, int32_t result);

  explicit StreamWatch(double framePeriodMs = 0) : m_framePeriodMs(framePeriodMs) {}

  // Transmission switched on at nowUs (the frames are due from then) or off.
  void Started(int64_t nowUs);
  void Stopped();
  bool IsStreaming() const { return m_streaming; }
  // How long frames may be missing before the stream counts as stalled.
  double StallMs() const;

  // The stream as the statistics show it at nowUs. True when the health is
  // not the one the previous call found.
  bool Check(const StreamStatistics& statistics, int64_t nowUs, StreamReport* report);
  StreamHealth Health() const { return m_health; }

 private:
  double m_framePeriodMs;
  bool m_streaming = false;
  int64_t m_startUs = 0;
  StreamHealth m_health = StreamHealth::kFine;
};

}  // namespace lumoxa
