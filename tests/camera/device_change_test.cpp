// A device change while a display thread waits for frames: the camera
// object stops its streams and rebuilds its table under the waiting thread,
// which then finds no stream and no frame.

#include <atomic>
#include <thread>

#include "tests/camera/camera_fixture.h"

namespace lumoxa::camtest {
namespace {

using DeviceChangeTest = CameraTest;

TEST_F(DeviceChangeTest, ADeviceChangeUnderAWaitingDisplayStopsTheStreamAndResetsTheModes) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, 1, 4), 1);  // 320 x 240 YUV 4:2:2 at 30 fps
  ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags::SyncOnSy(), 5), 1);
  ASSERT_EQ(camera.StartTransmission(0), 1);
  ASSERT_GE(camera.WaitFrame(0, kWaitMs), 0);

  std::atomic<bool> run{true};
  std::atomic<int> frames{0};
  std::thread display([&] {
    std::vector<uint8_t> frame(320 * 240 * 2);
    while (run.load()) {
      if (camera.WaitFrame(0, 10) >= 0 && camera.ReadFrame(0, frame.data(), -1) >= 0) ++frames;
    }
  });
  // Bounded: the display must have seen frames before the change comes.
  for (int i = 0; i < 500 && frames.load() < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  PlugCamera();  // the notice reaches the camera object on this thread
  EXPECT_EQ(camera.GetCameraCount(), 2u);
  EXPECT_TRUE(camera.TransferThreads().empty());
  EXPECT_EQ(camera.CurrentMode(0), -1);
  EXPECT_EQ(camera.CurrentRate(0), -1);
  std::vector<uint8_t> frame(320 * 240 * 2);
  EXPECT_EQ(camera.WaitFrame(0, 10), -1);
  EXPECT_EQ(camera.ReadFrame(0, frame.data(), -1), -1);
  // Further changes rebuild the table while the display keeps asking.
  for (int i = 0; i < 4; ++i) {
    const int index = m_bus->Plug(std::make_shared<sim::SimCamera>());
    EXPECT_EQ(camera.GetCameraCount(), 3u);
    m_bus->Unplug(index);
  }
  EXPECT_EQ(camera.GetCameraCount(), 2u);
  run.store(false);
  display.join();
  EXPECT_GE(frames.load(), 2);
}

}  // namespace
}  // namespace lumoxa::camtest
