#pragma once
// The live histogram: a worker thread that counts the frame on show at most
// a few times a second and hands each result over as an immutable snapshot.
// While it is not started there is no thread and no cost; the viewer starts
// it when its histogram is shown and stops it when it is closed.
//
// It never waits on the camera's frame event (the display thread does): it
// copies the ring's newest slot (or the browsed slot it is told to follow)
// at its own pace.
//
// Threads: Start, Stop and the destructor belong to one thread (the
// user-interface thread, which also reads the camera's geometry in Start);
// Follow, Latest and the counters may be called from any thread; the ready
// callback runs on the worker with no lock held and must not block (a
// queued, merging signal to the user-interface thread).

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "image/frame_histogram.h"

namespace lumoxa {

class C1394Dcam;
class RingFrame;
class WorkerThread;

class HistogramWorker {
 public:
  static constexpr double kDefaultPerSecond = 4.0;
  // Rates are held within these bounds.
  static constexpr double kMinPerSecond = 0.1;
  static constexpr double kMaxPerSecond = 30.0;
  static constexpr int32_t kNewest = -1;

  HistogramWorker(C1394Dcam& camera, uint32_t cameraIndex);
  // Stops.
  ~HistogramWorker();
  HistogramWorker(const HistogramWorker&) = delete;
  HistogramWorker& operator=(const HistogramWorker&) = delete;

  // After the camera's capture start: reads the geometry and starts the
  // worker, which counts at most perSecond frames a second. False when it
  // runs already, the camera has no stream or the thread cannot be made.
  bool Start(double perSecond, std::function<void()> onReady);
  // Ends the worker and returns once it has ended (within one count). The
  // last snapshot stays. To be called before the stream is released.
  void Stop();
  bool IsRunning() const { return m_running.load(); }

  // Which slot to count: kNewest while live, the slot on show while
  // browsing (a browsed slot is counted once, again only when it changes).
  void Follow(int32_t slot);

  // The newest snapshot; null before the first.
  std::shared_ptr<const Histogram> Latest() const;
  int64_t Computed() const { return m_computed.load(); }

 private:
  void Run();

  C1394Dcam& m_camera;
  const uint32_t m_cameraIndex;
  std::unique_ptr<RingFrame> m_frame;  // the worker's while it runs
  std::unique_ptr<WorkerThread> m_thread;
  std::function<void()> m_onReady;
  std::atomic<bool> m_running{false};
  std::atomic<int32_t> m_follow{kNewest};
  std::atomic<int64_t> m_computed{0};
  std::chrono::nanoseconds m_interval{0};

  // The pacing wait, which Stop cuts short.
  std::mutex m_waitMutex;
  std::condition_variable m_wake;

  mutable std::mutex m_snapshotMutex;
  std::shared_ptr<const Histogram> m_snapshot;
};

}  // namespace lumoxa
