#pragma once
// What lumoxa-grab says: "key: value" lines on stdout (nothing with
// --quiet), each failure one line on stderr that starts with
// "lumoxa-grab: ", and the texts of the numbers it prints.

#include <cstdint>
#include <ostream>
#include <string>

#include "camera/stream_statistics.h"

namespace lumoxa {

class C1394Dcam;

class GrabReport {
 public:
  GrabReport(std::ostream& out, std::ostream& err, bool quiet);

  // The output lines; a sink with --quiet.
  std::ostream& Out() { return m_quiet ? m_null : m_out; }
  // stdout whatever --quiet says: the listing, the progress line.
  std::ostream& Always() { return m_out; }
  // A new failure line, with the prefix.
  std::ostream& Fail() { return m_err << kPrefix; }
  // The rest of a failure line.
  std::ostream& Err() { return m_err; }

  // The statistics as the closing lines (key "") or as one line after key.
  // slotCount gives the ring wraps.
  void PrintStatistics(const StreamStatistics& statistics, const char* key, int32_t slotCount);
  // The camera's CUR_V_FORMAT, CUR_V_MODE and CUR_V_FRM_RATE as one line.
  void PrintCameraMode(C1394Dcam& camera, uint32_t cameraIndex, const std::string& key);

  static std::string Hex(uint32_t value);
  static std::string Fixed(double value, int decimals);
  // The camera's rate over the whole stream, or "too few frames".
  static std::string RateText(const StreamStatistics& statistics);

  static constexpr const char* kPrefix = "lumoxa-grab: ";

 private:
  std::ostream& m_out;
  std::ostream& m_err;
  std::ostream m_null{nullptr};
  bool m_quiet = false;
};

}  // namespace lumoxa
