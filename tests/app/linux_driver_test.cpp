// The viewer with --driver linux over the fake kernel's simulated camera:
// connect, stream, stop and release as on the simulator, and a camera that
// leaves while streaming is released with the device-change message.

#include "driver/linux/linux_driver.h"

#include "driver/driver_install.h"
#include "driver/sim/sim_camera.h"
#include "platform/byte_order.h"
#include "tests/app/viewer_fixture.h"
#include "tests/driver_linux/fake/fake_kernel.h"

namespace lumoxa::apptest {
namespace {

using namespace command;

class LinuxViewerTest : public ViewerTest {
 protected:
  void SetUp() override {
    SetUpWith("", false);
    auto camera = std::make_shared<sim::SimCamera>();
    uint8_t bars[4];
    StoreBe32(bars, 0, 0x82000000u);  // the vendor register that turns the bars on
    ASSERT_TRUE(camera->WriteBlock(camera->VendorAddress(0xDC), bars, 4));
    m_kernel = std::make_shared<linux_fw::FakeKernel>();
    m_path = m_kernel->Plug(camera);
    linux_fw::SetProcessKernel(m_kernel);
    std::string error;
    const char* argv[] = {"lumoxa-view", "--driver", "linux"};
    ASSERT_TRUE(InstallDriverFromOptions(3, argv, &error)) << error;
    CreateFrame();
  }

  void TearDown() override {
    ViewerTest::TearDown();
    linux_fw::SetProcessKernel(nullptr);
    EXPECT_EQ(m_kernel->OpenDescriptors(), 0u) << "the backend left descriptors open";
    EXPECT_EQ(m_kernel->ChannelsHeld(), 0u);
  }

  std::shared_ptr<linux_fw::FakeKernel> m_kernel;
  std::string m_path;
};

TEST_F(LinuxViewerTest, ConnectStreamStopAndReleaseAsOnTheSimulator) {
  ASSERT_TRUE(m_created);
  ConnectAndStream();
  EXPECT_TRUE(WaitFor([&] { return Controller().FramesShown() >= 3; }));
  Command(kStop);
  EXPECT_GE(Controller().CurrentIndex(), 0);
  Command(kRelease);
  EXPECT_FALSE(Controller().IsConnected());
  EXPECT_TRUE(m_boxes.empty()) << Boxes();
}

TEST_F(LinuxViewerTest, ACameraThatLeavesWhileStreamingIsReleasedWithTheMessage) {
  ASSERT_TRUE(m_created);
  ConnectAndStream();
  m_kernel->Unplug(m_path);
  EXPECT_TRUE(WaitFor([&] { return !Controller().IsConnected(); }));
  EXPECT_TRUE(WaitFor([&] { return !m_boxes.empty(); }));
  EXPECT_EQ(m_boxes.front(), "The notice of device change was detected.") << Boxes();
}

}  // namespace
}  // namespace lumoxa::apptest
