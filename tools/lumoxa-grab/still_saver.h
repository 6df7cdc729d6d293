#pragma once
// The files written after the grab: the newest frame as each still asked
// for (--bmp, --jpeg, --png) and the whole ring, oldest first (--ring). A
// still that goes to a named pipe waits for its reader until a stop signal.

#include <atomic>
#include <cstdint>

#include "tools/lumoxa-grab/grab_options.h"
#include "tools/lumoxa-grab/grab_report.h"
#include "tools/lumoxa-grab/grab_stream.h"

namespace lumoxa {

class C1394Dcam;

class StillSaver {
 public:
  StillSaver(C1394Dcam& camera, const GrabOptions& options, const GrabStream& stream,
             GrabReport& report, const std::atomic<int>& stop);

  // Each returns the exit code of its part: kExitOk, or kExitFailed told.
  int SaveStills();
  // received: the frames of this grab, which the ring holds the newest of.
  int SaveRing(int32_t received);

 private:
  // "" or why the still could not be written to path.
  std::string WriteFile(const std::string& path, StillType type, const uint8_t* raw);

  C1394Dcam& m_camera;
  const GrabOptions& m_options;
  GrabStream m_stream;
  GrabReport& m_report;
  const std::atomic<int>& m_stop;
};

}  // namespace lumoxa
