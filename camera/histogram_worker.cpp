/*
 * Runs a paced loop that copies a ring slot, counts it into a new histogram and swaps that in as
 * the current snapshot. Start sets up the frame copy and the pace before the thread runs; Stop
 * clears the running flag, cuts the pacing wait short and joins. Follow and Latest touch only an
 * atomic and a locked shared pointer, so a reader keeps its histogram even after a newer one
 * replaces it.
 */
#include "camera/histogram_worker.h"

#include <algorithm>
#include <chrono>

#include "camera/c1394_dcam.h"
#include "camera/ring_frame.h"
#include "platform/worker_thread.h"

namespace lumoxa {

HistogramWorker::HistogramWorker(C1394Dcam& camera, uint32_t cameraIndex)
    : m_camera(camera), m_cameraIndex(cameraIndex) {}

HistogramWorker::~HistogramWorker() { Stop(); }

bool HistogramWorker::Start(double perSecond, std::function<void()> onReady) {
  if (m_thread != nullptr) {
    return false;
  }
  auto frame = std::make_unique<RingFrame>(m_camera, m_cameraIndex);
  if (!frame->Prepare()) {
    return false;
  }
  m_frame = std::move(frame);
  // Zero, negative and NaN rates take the default, and others are clamped: 4 a second gives an
  // interval of 250 ms, and 50 is held to 30.
  const double rate =
      std::clamp(perSecond > 0.0 ? perSecond : kDefaultPerSecond, kMinPerSecond, kMaxPerSecond);
  m_interval = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / rate));
  m_onReady = std::move(onReady);
  // Set before the thread starts, because Run returns as soon as it reads false.
  m_running.store(true);
  auto thread = std::make_unique<WorkerThread>([this] { Run(); });
  if (!thread->Create(ThreadPriority::kNormal)) {
    m_running.store(false);
    return false;
  }
  m_thread = std::move(thread);
  m_thread->Resume();
  return true;
}

void HistogramWorker::Stop() {
  {
    // Under the wait's lock, so the worker either sees the flag before it
    // waits or is woken.
    std::lock_guard<std::mutex> lock(m_waitMutex);
    m_running.store(false);
  }
  m_wake.notify_all();
  if (m_thread != nullptr) {
    m_thread->Join();
    m_thread.reset();
  }
}

void HistogramWorker::Follow(int32_t slot) { m_follow.store(slot < 0 ? kNewest : slot); }

std::shared_ptr<const Histogram> HistogramWorker::Latest() const {
  std::lock_guard<std::mutex> lock(m_snapshotMutex);
  return m_snapshot;
}

void HistogramWorker::Run() {
  HistogramBuilder builder;
  // Follow stores no negative value but kNewest (-1), so -2 can never match a followed slot.
  int32_t countedSlot = -2;  // the browsed slot counted last; none yet
  auto next = std::chrono::steady_clock::now();
  while (m_running.load()) {
    const int32_t follow = m_follow.load();
    // A browsed slot does not change: it is counted once.
    if (follow == kNewest || follow != countedSlot) {
      const int32_t copied = m_frame->Copy(follow);
      if (copied >= 0) {
        const FrameGeometry& g = m_frame->Geometry();
        auto histogram = std::make_shared<Histogram>();
        const FrameView view{g.colorCode, g.width, g.height, m_frame->Bytes(),
                             m_frame->ByteCount()};
        if (builder.Compute(m_camera, view, histogram.get())) {
          histogram->slot = copied;
          {
            std::lock_guard<std::mutex> lock(m_snapshotMutex);
            m_snapshot = std::move(histogram);
          }
          // Set only after a successful count, so a failed one is tried again at the next turn. A
          // live count resets it, so browsing slot 5, going live and returning to 5 counts it
          // afresh.
          countedSlot = follow == kNewest ? -2 : follow;
          m_computed.fetch_add(1);
          // The snapshot lock is released by now, so the callback can call Latest without a
          // deadlock.
          if (m_onReady) {
            m_onReady();
          }
        }
      }
    }
    // Steps from the planned time, not from the end of the work: at 250 ms, a count taking 40 ms
    // leaves a wait of 210 ms.
    next += m_interval;
    const auto now = std::chrono::steady_clock::now();
    if (next < now) {
      next = now;  // a slow count does not make the next ones come in a burst
    }
    std::unique_lock<std::mutex> lock(m_waitMutex);
    m_wake.wait_until(lock, next, [this] { return !m_running.load(); });
  }
}

}  // namespace lumoxa
