#pragma once
// A camera test that connects the simulated camera as the viewer does,
// switches transmission on and waits (bounded) for frames in the ring.

#include <chrono>
#include <thread>

#include "camera/camera_connection.h"
#include "camera/stream_statistics.h"
#include "tests/camera/camera_fixture.h"

namespace lumoxa::camtest {

class StreamingCameraTest : public CameraTest {
 protected:
  // Plugs the default camera, attaches and connects; 16-bit samples are
  // converted as the viewer's 10 significant bits.
  C1394Dcam& Connected(const StoredMode& mode, const ConnectSettings& settings = {},
                       const Format7Placement* placement = nullptr) {
    PlugCamera();
    C1394Dcam& camera = Attach();
    camera.BuildColorTables(0, 10);
    m_result = CameraConnection::Connect(camera, 0, mode, settings, &m_outcome, placement);
    return camera;
  }

  // Waits until the ring has received `frames` frames since the transmission
  // started; false after the bound.
  static bool WaitFrames(C1394Dcam& camera, int64_t frames) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < end) {
      StreamStatistics s;
      if (camera.ReadStreamStatistics(0, &s) != 0 && s.framesReceived >= frames) {
        return true;
      }
      camera.WaitFrame(0, 50);
    }
    return false;
  }

  static bool StreamFrames(C1394Dcam& camera, int64_t frames) {
    return camera.StartTransmission(0) == 1 && WaitFrames(camera, frames);
  }

  ConnectResult m_result = ConnectResult::kNoCamera;
  ConnectOutcome m_outcome;
};

}  // namespace lumoxa::camtest
