#pragma once
// The fixture of the Linux backend's tests: a fake kernel whose device
// nodes are simulated cameras, the backend started over it and installed as
// the process's driver, a camera object attached to it as the viewer
// attaches, and a client window that hears the notices. Every test ends
// with nothing left at the kernel: no descriptor, context, mapping, channel
// or bandwidth; with no free of what the backend did not hold in the
// current generation, and no read() that slept (the kernel's read of a
// FireWire node sleeps until an event comes, O_NONBLOCK or not).

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "camera/c1394_dcam.h"
#include "driver/linux/linux_bus.h"
#include "driver/sim/camera_config.h"
#include "driver/sim/sim_camera.h"
#include "platform/driver_backend.h"
#include "platform/message_window.h"
#include "platform/shared_memory.h"
#include "tests/driver_linux/fake/fake_kernel.h"
#include "tests/support/notice_client.h"

namespace lumoxa::linux_fw {

constexpr uint32_t kCamera = 0;
constexpr uint32_t kClientMessage = 0x52D;  // the view's notice number (bus reset: + 1)
constexpr uint32_t kSettleMs = 5000;        // bound of every wait for the program to settle

class LinuxBusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SharedMemory::SetScope("test_driver_linux." + std::to_string(getpid()));
  }

  void SetUp() override { m_kernel = std::make_shared<FakeKernel>(); }

  void TearDown() override {
    if (m_camera) {
      m_camera->CloseBus();
      EXPECT_TRUE(m_camera->TransferThreads().empty());
      m_client.reset();
      m_camera.reset();
    }
    MessageWindows::Pump();
    if (m_bus) {
      EXPECT_TRUE(m_bus->Holdings().Empty()) << "the backend still holds resources";
      InstallDriverBackend(nullptr);
      m_bus->Stop();
      m_bus.reset();
    }
    MessageWindows::Pump();
    EXPECT_EQ(m_kernel->OpenDescriptors(), 0u) << "descriptors left open";
    EXPECT_EQ(m_kernel->Contexts(), 0u) << "receive contexts left";
    EXPECT_EQ(m_kernel->MappedBuffers(), 0u) << "packet buffers left mapped";
    EXPECT_EQ(m_kernel->ClientChannels(), 0u) << "channels left at the resource manager";
    EXPECT_EQ(m_kernel->ClientBandwidth(), 0u) << "bandwidth left";
    EXPECT_EQ(m_kernel->ForeignFrees(), 0u) << "freed what it did not hold in this generation";
    EXPECT_EQ(m_kernel->ReadsPastBound(), 0u) << "the event thread slept in read()";
  }

  std::string PlugCamera(sim::CameraConfig config = {}) {
    auto camera = std::make_shared<sim::SimCamera>(std::move(config));
    m_cameras.push_back(camera);
    return m_kernel->Plug(camera);
  }

  void StartBus(LinuxBusConfig config = {}) {
    m_bus = LinuxBus::Create(m_kernel, config);
    std::string error;
    ASSERT_TRUE(m_bus->Start(&error)) << error;
    InstallDriverBackend(m_bus);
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

  // Pumps the test thread's windows until the condition holds (bounded).
  static bool Eventually(const std::function<bool()>& condition, uint32_t timeoutMs = kSettleMs) {
    return MessageWindows::PumpUntil(condition, timeoutMs);
  }

  std::shared_ptr<FakeKernel> m_kernel;
  std::vector<std::shared_ptr<sim::SimCamera>> m_cameras;
  std::shared_ptr<LinuxBus> m_bus;
  std::unique_ptr<C1394Dcam> m_camera;
  std::unique_ptr<testsupport::NoticeClient> m_client;
};

}  // namespace lumoxa::linux_fw
