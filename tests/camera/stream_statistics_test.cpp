// The stream's figures by name: the ring's shape, the newest slot and the
// counts of the transfer thread and the driver, as the status bar and
// lumoxa-grab read them.

#include "camera/stream_statistics.h"

#include "driver/sim/fault_plan.h"
#include "tests/camera/camera_fixture.h"

namespace lumoxa::camtest {
namespace {

using StreamStatisticsTest = CameraTest;

constexpr int32_t kMode640x480Yuv422 = 3;
constexpr int32_t kRate30 = 4;
constexpr uint32_t kFrameBytes640x480Yuv422 = 614400;

// Waits (bounded) until the stream received at least `frames` frames.
bool WaitForFrames(C1394Dcam& camera, int64_t frames, StreamStatistics* statistics) {
  for (int i = 0; i < 100; ++i) {
    camera.WaitFrame(0, 100);
    if (camera.ReadStreamStatistics(0, statistics) == 1 && statistics->framesReceived >= frames) {
      return true;
    }
  }
  return false;
}

TEST_F(StreamStatisticsTest, NoStreamNoFigures) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  StreamStatistics statistics;
  statistics.slotCount = 77;
  EXPECT_EQ(camera.ReadStreamStatistics(0, &statistics), 0);
  EXPECT_EQ(statistics.slotCount, 77) << "untouched on failure";
  EXPECT_EQ(camera.ReadStreamStatistics(5, &statistics), 0) << "a camera outside the table";
  EXPECT_EQ(camera.ReadStreamStatistics(0, nullptr), 0);
}

TEST_F(StreamStatisticsTest, TheRingShapeStandsBeforeTheFirstFrame) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, kMode640x480Yuv422, kRate30), 1);
  ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 7), 1);
  StreamStatistics statistics;
  ASSERT_EQ(camera.ReadStreamStatistics(0, &statistics), 1);
  EXPECT_EQ(statistics.slotCount, 7);
  EXPECT_EQ(statistics.slotSize, kFrameBytes640x480Yuv422);
  EXPECT_EQ(statistics.newestSlot, -1);
  EXPECT_EQ(statistics.framesReceived, 0);
  EXPECT_EQ(statistics.framesCompleted, 0);
  EXPECT_EQ(statistics.failedReads, 0);
  ASSERT_EQ(camera.EndCapture(0), 1);
  EXPECT_EQ(camera.ReadStreamStatistics(0, &statistics), 0) << "the stream has ended";
}

TEST_F(StreamStatisticsTest, CountsFollowTheFramesAndRestartWithTheTransmission) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, kMode640x480Yuv422, kRate30), 1);
  ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags::SyncOnSy(), 5), 1);
  ASSERT_EQ(camera.StartTransmission(0), 1);
  StreamStatistics statistics;
  ASSERT_TRUE(WaitForFrames(camera, 3, &statistics)) << "no frames arrived";
  EXPECT_GE(statistics.newestSlot, 0);
  EXPECT_LT(statistics.newestSlot, 5);
  // The thread counts a completed read before it stores the frame.
  EXPECT_GE(statistics.framesCompleted, statistics.framesReceived);
  EXPECT_EQ(statistics.failedReads, 0);
  // The simulated driver counts the frames that found no read pending.
  EXPECT_GE(statistics.framesDroppedNoRead, 0);
  EXPECT_LE(static_cast<uint64_t>(statistics.framesDroppedNoRead), m_bus->FramesDropped());

  // The counts restart with a transmission start, which resets them before
  // it writes ISO_EN; with that write failing the camera stays silent, so the
  // zeros stay. A frame on its way when transmission stopped is let in first.
  ASSERT_EQ(camera.StopTransmission(0), 1);
  int32_t quiet = 0;
  for (int i = 0; i < 20 && quiet < 2; ++i) quiet = camera.WaitFrame(0, 250) < 0 ? quiet + 1 : 0;
  ASSERT_EQ(quiet, 2) << "frames kept coming after StopTransmission";
  m_bus->FailNextRequests(BUSREQ_ASYNC_WRITE, 1);
  EXPECT_EQ(camera.StartTransmission(0), 0);
  StreamStatistics restarted;
  ASSERT_EQ(camera.ReadStreamStatistics(0, &restarted), 1);
  EXPECT_EQ(restarted.framesReceived, 0);
  EXPECT_EQ(restarted.framesCompleted, 0);
  EXPECT_EQ(restarted.framesDroppedNoRead, 0);
  EXPECT_EQ(restarted.failedReads, 0);
  EXPECT_EQ(restarted.slotCount, 5) << "the ring stays";
  EXPECT_GE(restarted.newestSlot, 0) << "and so do its frames";
  ASSERT_EQ(camera.EndCapture(0), 1);
}

TEST_F(StreamStatisticsTest, AFailedReadIsCountedAndTheRingReportsNoNewestFrame) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, kMode640x480Yuv422, kRate30), 1);
  ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags::SyncOnSy(), 5), 1);
  m_bus->FailNextFrameReads(sim::FrameFault::kError, 1);
  ASSERT_EQ(camera.StartTransmission(0), 1);
  StreamStatistics statistics;
  for (int i = 0; i < 100; ++i) {
    camera.WaitFrame(0, 50);
    ASSERT_EQ(camera.ReadStreamStatistics(0, &statistics), 1);
    if (statistics.failedReads > 0) break;
  }
  EXPECT_EQ(statistics.failedReads, 1);
  EXPECT_EQ(statistics.framesReceived, 0);
  EXPECT_EQ(statistics.newestSlot, -1);
  ASSERT_EQ(camera.EndCapture(0), 1);
}

}  // namespace
}  // namespace lumoxa::camtest
