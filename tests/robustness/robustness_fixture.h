#pragma once
// The fixture of the robustness tests: a simulated bus installed as the
// driver backend, a camera object attached to it as the viewer attaches, the
// viewer's Connect and Release as lumoxa-grab performs them, and a client
// window that hears the device-change and bus-reset notices.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bus/firewire_comm.h"
#include "camera/c1394_dcam.h"
#include "camera/camera_connection.h"
#include "camera/stored_mode_check.h"
#include "driver/sim/sim_bus.h"
#include "driver/sim/sim_camera.h"
#include "platform/driver_backend.h"
#include "platform/message_window.h"
#include "platform/shared_memory.h"
#include "platform/system_info.h"
#include "tests/support/notice_client.h"
#include "tests/support/sim_bus_fixture.h"

namespace lumoxa::robust {

constexpr uint32_t kCamera = 0;             // the viewer always uses the first camera
constexpr uint32_t kClientMessage = 0x52D;  // the view's notice number (bus reset: + 1)
constexpr uint32_t kFrameWaitMs = 100;      // the display thread's wait
constexpr uint32_t kSettleMs = 5000;        // bound of every wait for the program to settle

inline const char* Name(ConnectResult r) {
  return r == ConnectResult::kConnected ? "connected" : CameraConnection::Message(r);
}

// The viewer's Connect on camera 0 with a mode from its settings, at S400;
// on success transmission is switched on, as Start does.
// beforeTransmission runs once the capture started, before ISO_EN is set.
inline ConnectResult ViewerConnect(C1394Dcam& camera, const StoredMode& mode,
                                   uint32_t streamFlags = 0, int32_t bufferRate = 0,
                                   std::string* reason = nullptr,
                                   const std::function<void()>& beforeTransmission = {}) {
  ConnectSettings settings;
  settings.bufferRate = bufferRate;
  settings.syncSy = (streamFlags & 0x02) != 0 ? 1 : 0;
  settings.streamMode = (streamFlags & 0x10) != 0 ? 1 : 0;
  ConnectOutcome outcome;
  const ConnectResult result = CameraConnection::Connect(camera, kCamera, mode, settings, &outcome);
  if (reason != nullptr) *reason = outcome.reason;
  if (result != ConnectResult::kConnected) return result;
  if (beforeTransmission) beforeTransmission();
  camera.StartTransmission(kCamera);
  return result;
}

// The viewer's Release: transmission off, the stream ended.
inline void ViewerRelease(C1394Dcam& camera) { CameraConnection::Release(camera, kCamera); }

// Threads of this process right now.
inline size_t ProcessThreadCount() {
  size_t n = 0;
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    ++n;
  }
  return n;
}

class RobustnessTest : public testsupport::SimBusFixture {
 protected:
  void TearDown() override {
    if (!m_bus) return;
    if (m_camera) {
      m_camera->CloseBus();
      EXPECT_TRUE(m_camera->TransferThreads().empty());
      m_client.reset();
      m_camera.reset();
    }
    MessageWindows::Pump();
    EXPECT_TRUE(m_bus->Holdings().Empty()) << "the bus manager still holds resources";
    SetAvailablePhysicalMemoryForTest(0);
    SimBusFixture::TearDown();
  }

  std::shared_ptr<sim::SimCamera> PlugCamera(sim::CameraConfig config = {}) {
    auto camera = std::make_shared<sim::SimCamera>(std::move(config));
    m_bus->Plug(camera);
    return camera;
  }

  // Attaches the camera object as the view does: bus, colour tables, client window.
  C1394Dcam& Attach() {
    m_camera = std::make_unique<C1394Dcam>();
    EXPECT_EQ(m_camera->InitializeBus(), 1);
    MessageWindows::Pump();
    m_camera->BuildColorTables(0, 10);
    m_client = std::make_unique<testsupport::NoticeClient>(kClientMessage);
    m_camera->RegisterClientWindow(m_client->Window(), kClientMessage);
    return *m_camera;
  }

  // Waits (pumping) for a frame of camera 0; the newest slot or -1. Bounded.
  int32_t WaitForAFrame(uint32_t timeoutMs = kSettleMs) {
    int32_t slot = -1;
    MessageWindows::PumpUntil(
        [&] { return (slot = m_camera->WaitFrame(kCamera, kFrameWaitMs)) >= 0; }, timeoutMs);
    return slot;
  }

  std::unique_ptr<C1394Dcam> m_camera;
  std::unique_ptr<testsupport::NoticeClient> m_client;
};

}  // namespace lumoxa::robust
