/*
 * Turns stream counters, camera registers and plain numbers into the text a grab prints. The
 * statistics and the camera mode go through Out(), so --quiet discards them, while the static
 * helpers only return strings that callers place on a stream of their choice. PrintStatistics
 * takes its rate text from RateText, and PrintCameraMode reads the camera's registers without
 * writing them.
 */
#include "tools/lumoxa-grab/grab_report.h"

#include <cstdio>

#include "camera/c1394_dcam.h"
#include "protocol/iidc_registers.h"
#include "tools/lumoxa-grab/grab_options.h"

namespace lumoxa {

namespace {

// The rate is measured over the whole grab, from at least this many frames.
constexpr int32_t kMinFramesForRate = 5;

}  // namespace

GrabReport::GrabReport(std::ostream& out, std::ostream& err, bool quiet)
    : m_out(out), m_err(err), m_quiet(quiet) {}

std::string GrabReport::Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::string GrabReport::Fixed(double value, int decimals) {
  char text[32];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

// From the times the first and last frames came back; a handful of frames
// says nothing about a rate.
std::string GrabReport::RateText(const StreamStatistics& statistics) {
  const int64_t frames = statistics.framesCompleted;
  const int64_t spanUs = statistics.lastFrameUs - statistics.firstFrameUs;
  // The span is the divisor below, so it must be positive; a negative first time is refused too.
  if (frames < kMinFramesForRate || statistics.firstFrameUs < 0 || spanUs <= 0) {
    return "too few frames";
  }
  char text[32];
  // N frames enclose N - 1 intervals: 31 frames over 1,000,000 us give 30 * 1e6 / 1e6 = 30.00 fps.
  std::snprintf(text, sizeof text, "%.2f fps",
                static_cast<double>(frames - 1) * 1e6 / static_cast<double>(spanUs));
  return text;
}

void GrabReport::PrintStatistics(const StreamStatistics& statistics, const char* key,
                                 int32_t slotCount) {
  // Counts complete passes only, so 100 frames in 30 slots give 3; a slotCount of 0 must not reach
  // the division.
  const int64_t wraps = slotCount > 0 ? statistics.framesReceived / slotCount : 0;
  const std::string dropped = statistics.framesDroppedNoRead < 0
                                  ? std::string("not counted by the driver")
                                  : std::to_string(statistics.framesDroppedNoRead);
  // key is read without a null test, so callers pass "" for the closing lines.
  if (key[0] == '\0') {
    Out() << "frames received: " << statistics.framesReceived << "\n";
    Out() << "frames dropped: " << dropped << "\n";
    Out() << "failed reads: " << statistics.failedReads << "\n";
    Out() << "ring wraps: " << wraps << "\n";
    Out() << "frame rate: " << RateText(statistics) << "\n";
  } else {
    Out() << key << "frames received " << statistics.framesReceived << ", frames dropped "
          << dropped << ", failed reads " << statistics.failedReads << ", ring wraps " << wraps
          << ", frame rate " << RateText(statistics) << "\n";
  }
}

void GrabReport::PrintCameraMode(C1394Dcam& camera, uint32_t cameraIndex, const std::string& key) {
  uint32_t rate = 0, mode = 0, format = 0;
  // The first failed read ends the chain, so a partly read mode is never printed.
  if (!camera.ReadRegister(cameraIndex, iidc::kCurVFormat, &format) ||
      !camera.ReadRegister(cameraIndex, iidc::kCurVMode, &mode) ||
      !camera.ReadRegister(cameraIndex, iidc::kCurVFrmRate, &rate)) {
    Out() << key << "unreadable\n";
    return;
  }
  Out() << key << "Format_" << iidc::CodeField(format) << " Mode_" << iidc::CodeField(mode);
  if (iidc::CodeField(format) != iidc::kFormat7) {
    Out() << " at " << GrabOptionParser::RateName(static_cast<int32_t>(iidc::CodeField(rate)))
          << " fps";
  }
  Out() << "\n";
}

}  // namespace lumoxa
