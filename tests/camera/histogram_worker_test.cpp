// The live histogram on the simulated camera: no thread until it is asked
// for, snapshots of the streamed frames at no more than the asked rate, a
// browsed slot counted once, and Stop ends the worker.

#include "camera/histogram_worker.h"

#include <atomic>
#include <chrono>
#include <thread>

#include "camera/ring_frame.h"
#include "tests/camera/streaming_camera.h"

namespace lumoxa::camtest {
namespace {

using std::chrono::milliseconds;

class HistogramWorkerTest : public StreamingCameraTest {
 protected:
  // Polls up to 500 times, 10 ms apart, so it gives up after about 5 seconds. The counter is read
  // once more at the end, so a histogram finished during the last sleep still counts.
  static bool WaitComputed(const HistogramWorker& worker, int64_t count) {
    for (int i = 0; i < 500 && worker.Computed() < count; ++i) {
      std::this_thread::sleep_for(milliseconds(10));
    }
    return worker.Computed() >= count;
  }
};

// Start has to fail cleanly without a stream: it returns false and leaves the worker not running
// and without a snapshot.
TEST_F(HistogramWorkerTest, NothingRunsUntilItIsStartedAndItNeedsAStream) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  HistogramWorker worker(camera, 0);
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_EQ(worker.Latest(), nullptr);
  EXPECT_FALSE(worker.Start(4, nullptr)) << "no stream";
  EXPECT_FALSE(worker.IsRunning());
}

// The mode is 640x480 YUV 4:2:2 at 30 frames per second, while the worker is asked for 20
// histograms. One frame is streamed first so that there is something to count when the worker
// starts.
TEST_F(HistogramWorkerTest, CountsTheStreamedFramesAndHandsOverSnapshots) {
  C1394Dcam& camera = Connected(StoredMode{3, 4, 2, 640, 480});
  ASSERT_EQ(m_result, ConnectResult::kConnected);
  ASSERT_TRUE(StreamFrames(camera, 1));
  HistogramWorker worker(camera, 0);
  // Both flags are atomic because the callback changes them from the worker's thread while this
  // one runs on.
  std::atomic<int> ready{0};
  std::atomic<bool> onOtherThread{true};
  const std::thread::id self = std::this_thread::get_id();
  ASSERT_TRUE(worker.Start(20, [&] {
    if (std::this_thread::get_id() == self) onOtherThread.store(false);
    ready.fetch_add(1);
  }));
  EXPECT_FALSE(worker.Start(20, nullptr)) << "a second start";
  ASSERT_TRUE(WaitComputed(worker, 3));
  const std::shared_ptr<const Histogram> first = worker.Latest();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->width, 640);
  EXPECT_EQ(first->height, 480);
  EXPECT_EQ(first->pixels, 640u * 480u);
  EXPECT_GE(first->slot, 0);
  uint64_t total = 0;
  // Each pixel falls into exactly one luma bin, so the bins add up to 640 * 480 = 307200.
  for (uint32_t n : first->counts[Histogram::kLuma]) total += n;
  EXPECT_EQ(total, first->pixels);
  ASSERT_TRUE(WaitComputed(worker, worker.Computed() + 1));
  // Comparing the pointers is meaningful because `first` keeps the old snapshot alive; its address
  // cannot be reused for the new one.
  EXPECT_NE(worker.Latest(), first) << "a new snapshot, the old one untouched";
  EXPECT_EQ(first->pixels, 640u * 480u);
  worker.Stop();
  EXPECT_FALSE(worker.IsRunning());
  EXPECT_TRUE(onOtherThread.load());
  // Compared only after Stop, when no callback can still be under way: one call for each histogram
  // computed.
  EXPECT_EQ(ready.load(), worker.Computed());
  const int64_t computed = worker.Computed();
  // At 20 per second a period is 50 ms, so 150 ms leaves time for three more histograms if the
  // worker had not ended.
  std::this_thread::sleep_for(milliseconds(150));
  EXPECT_EQ(worker.Computed(), computed) << "the worker went on after Stop";
  EXPECT_NE(worker.Latest(), nullptr) << "the last snapshot stays";
  CameraConnection::Release(camera, 0);
}

// The clock is read before Start and again after Stop, so the measured time covers the worker's
// whole run. With 0.7 s the bound is 3 (3.5 cut down) + 1 = 4.
TEST_F(HistogramWorkerTest, CountsNoMoreOftenThanAsked) {
  C1394Dcam& camera = Connected(StoredMode{3, 4, 2, 640, 480});
  ASSERT_EQ(m_result, ConnectResult::kConnected);
  ASSERT_TRUE(StreamFrames(camera, 1));
  HistogramWorker worker(camera, 0);
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(worker.Start(5, nullptr));
  std::this_thread::sleep_for(milliseconds(700));
  worker.Stop();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // One at the start and one per 200 ms after it: an upper bound only, a
  // slow machine may count fewer.
  EXPECT_LE(worker.Computed(), static_cast<int64_t>(seconds * 5) + 1);
  EXPECT_GE(worker.Computed(), 1);
  CameraConnection::Release(camera, 0);
}

TEST_F(HistogramWorkerTest, ABrowsedSlotIsCountedOnceAndAgainWhenItChanges) {
  C1394Dcam& camera = Connected(StoredMode{5, 4, 0, 640, 480});
  ASSERT_EQ(m_result, ConnectResult::kConnected);
  ASSERT_TRUE(StreamFrames(camera, 3));
  // With the transmission stopped no new frame overwrites a slot, so a second histogram of the
  // same slot could only come from needless recounting.
  ASSERT_EQ(camera.StopTransmission(0), 1);
  StreamStatistics s;
  ASSERT_EQ(camera.ReadStreamStatistics(0, &s), 1);
  // The test later steps back to newestSlot - 1, which must not become negative.
  ASSERT_GE(s.newestSlot, 1);
  HistogramWorker worker(camera, 0);
  worker.Follow(s.newestSlot);
  ASSERT_TRUE(worker.Start(30, nullptr));
  ASSERT_TRUE(WaitComputed(worker, 1));
  // About six periods at 30 per second, each of them a chance to count the unchanged slot again.
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(worker.Computed(), 1) << "the same slot again";
  EXPECT_EQ(worker.Latest()->slot, s.newestSlot);
  EXPECT_TRUE(worker.Latest()->mono);
  // Follow also works on a running worker: the changed slot number alone brings the second
  // histogram, without a new frame.
  worker.Follow(s.newestSlot - 1);
  ASSERT_TRUE(WaitComputed(worker, 2));
  EXPECT_EQ(worker.Latest()->slot, s.newestSlot - 1);
  worker.Stop();
  CameraConnection::Release(camera, 0);
}

// The inner block ends the worker without a call to Stop, and does so before Release takes the
// stream away from under it.
TEST_F(HistogramWorkerTest, TheDestructorEndsARunningWorker) {
  C1394Dcam& camera = Connected(StoredMode{3, 4, 2, 640, 480});
  ASSERT_EQ(m_result, ConnectResult::kConnected);
  ASSERT_TRUE(StreamFrames(camera, 1));
  {
    HistogramWorker worker(camera, 0);
    ASSERT_TRUE(worker.Start(30, nullptr));
    ASSERT_TRUE(WaitComputed(worker, 1));
  }
  CameraConnection::Release(camera, 0);
}

}  // namespace
}  // namespace lumoxa::camtest
