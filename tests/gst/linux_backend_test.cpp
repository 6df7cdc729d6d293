// lumoxasrc over the Linux backend (driver=linux), on the fake kernel whose
// device node is the simulated camera: the same bars as over the simulator,
// and nothing left open at the kernel after NULL.

#include <gtest/gtest.h>

#include <memory>

#include "driver/linux/linux_driver.h"
#include "driver/sim/sim_camera.h"
#include "driver/sim/test_scene.h"
#include "tests/driver_linux/fake/fake_kernel.h"
#include "tests/gst/gst_fixture.h"

namespace lumoxa::gsttest {
namespace {

TEST(LinuxBackend, TheElementStreamsTheCamerasBarsOverTheKernelsDevices) {
  auto kernel = std::make_shared<linux_fw::FakeKernel>();
  kernel->Plug(std::make_shared<sim::SimCamera>());
  linux_fw::SetProcessKernel(kernel);
  {
    Pipeline pipeline(
        "lumoxasrc driver=linux num-buffers=3 vendor=0xDC=0x82000000 ! "
        "video/x-raw,format=UYVY,width=640,height=480,framerate=30/1");
    ASSERT_TRUE(pipeline.Play());
    Frame frame;
    ASSERT_TRUE(pipeline.Pull(&frame)) << pipeline.WaitEnd().message;
    sim::SceneSettings bars;
    bars.colorCode = 2;  // YUV 4:2:2
    bars.width = 640;
    bars.height = 480;
    bars.colourBars = true;
    std::vector<uint8_t> expected(640 * 480 * 2);
    sim::TestScene().Render(bars, 1, expected.data(), static_cast<uint32_t>(expected.size()));
    EXPECT_TRUE(frame.bytes == expected) << "the frame is not the camera's bars";
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(pipeline.Pull(&frame));
    }
    EXPECT_TRUE(pipeline.WaitEnd().eos);
    ASSERT_TRUE(pipeline.SetState(GST_STATE_NULL));
  }
  linux_fw::SetProcessKernel(nullptr);
  EXPECT_EQ(kernel->OpenDescriptors(), 0u) << "descriptors left open";
  EXPECT_EQ(kernel->ChannelsHeld(), 0u) << "channels left at the resource manager";
  EXPECT_EQ(kernel->BandwidthFree(), linux_fw::FakeKernel::kBandwidthUnits);
}

}  // namespace
}  // namespace lumoxa::gsttest
