/*
 * Polls a camera ring from a worker thread and passes copies of new frames to a writer. Start
 * builds the frame copier and the writer before it launches the thread, because Run uses both
 * without checking them. Run compares the stream's frame count with the one from its last look to
 * tell how many slots are new. Stop joins the thread first, then finishes the writer and keeps its
 * figures, so the counters can still be read afterwards.
 */
#include "camera/sequence_recorder.h"

#include <chrono>

#include "camera/c1394_dcam.h"
#include "camera/frame_pattern.h"
#include "camera/frame_sequence_writer.h"
#include "camera/ring_frame.h"
#include "camera/still_output.h"
#include "camera/stream_statistics.h"

namespace lumoxa {

namespace {

// How often the ring is looked at: far below a frame period at the
// camera's fastest rate, so the ring's depth covers any delay.
constexpr std::chrono::milliseconds kLookEvery{2};

}  // namespace

SequenceRecorder::SequenceRecorder(C1394Dcam& camera, uint32_t cameraIndex)
    : m_camera(camera), m_cameraIndex(cameraIndex) {}

SequenceRecorder::~SequenceRecorder() { Stop(); }

// Members change only after every check has passed, so a refused start leaves the figures of the
// last recording in place.
bool SequenceRecorder::Start(const std::string& pattern, std::string* why) {
  std::string reason;
  if (IsRecording()) {
    reason = "a recording runs already";
  } else if (FramePattern::Check(pattern, &reason)) {
    auto frame = std::make_unique<RingFrame>(m_camera, m_cameraIndex);
    if (!frame->Prepare()) {
      reason = "the camera has no stream";
    } else {
      const FrameGeometry& g = frame->Geometry();
      const FrameFormat format{
          g.colorCode, g.width, g.height,
          StillOutput::BufferBytes(g.colorCode, static_cast<uint32_t>(g.width),
                                   static_cast<uint32_t>(g.height), g.slotBytes)};
      m_frame = std::move(frame);
      m_bufferBytes = format.bufferBytes;
      m_writer = std::make_unique<FrameSequenceWriter>(m_camera, format, JpegSettings{}, pattern);
      m_written = m_skipped = m_failed = 0;
      m_firstError.clear();
      // Set before the thread exists: Run tests this flag first and would return at once if it
      // were still false.
      m_running = true;
      m_thread = std::thread([this] { Run(); });
      return true;
    }
  }
  if (why != nullptr) {
    *why = reason;
  }
  return false;
}

void SequenceRecorder::Stop() {
  if (m_thread.joinable()) {
    {
      // Run holds this mutex except while it waits, so the flag cannot change between its test and
      // its sleep, and the wake-up is not lost. Stop therefore also waits for a batch in progress.
      std::lock_guard<std::mutex> lock(m_waitMutex);
      m_running = false;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  m_running = false;
  if (m_writer != nullptr) {
    // Finish comes before the figures are read, so that files written from the queue are counted.
    m_writer->Finish();
    m_written = m_writer->Written();
    m_skipped = m_writer->Skipped();
    m_failed = m_writer->Failed();
    m_firstError = m_writer->FirstError();
    m_writer.reset();
  }
  m_frame.reset();
}

uint64_t SequenceRecorder::Written() const {
  return m_running.load() && m_writer != nullptr ? m_writer->Written() : m_written.load();
}

uint64_t SequenceRecorder::Skipped() const {
  return m_running.load() && m_writer != nullptr ? m_writer->Skipped() : m_skipped.load();
}

uint64_t SequenceRecorder::Failed() const {
  return m_running.load() && m_writer != nullptr ? m_writer->Failed() : m_failed.load();
}

std::string SequenceRecorder::FirstError() const {
  return m_writer != nullptr ? m_writer->FirstError() : m_firstError;
}

void SequenceRecorder::Run() {
  StreamStatistics first;
  // Frames already in the ring when the thread begins are not recorded; without statistics the
  // count starts at 0.
  int64_t seen =
      m_camera.ReadStreamStatistics(m_cameraIndex, &first) != 0 ? first.framesReceived : 0;
  uint64_t number = 0;
  const size_t needed = m_bufferBytes;
  std::unique_lock<std::mutex> lock(m_waitMutex);
  while (m_running.load()) {
    m_wake.wait_for(lock, kLookEvery, [this] { return !m_running.load(); });
    if (!m_running.load()) {
      break;
    }
    StreamStatistics s;
    if (m_camera.ReadStreamStatistics(m_cameraIndex, &s) == 0 || s.slotCount <= 0 ||
        s.newestSlot < 0 || s.newestSlot >= s.slotCount) {
      continue;
    }
    if (s.framesReceived < seen) {
      seen = 0;  // a new start counts afresh
    }
    int64_t fresh = s.framesReceived - seen;
    seen = s.framesReceived;
    // The slot being filled next is no longer the frame it held: what lies
    // further back than the ring's depth less one is lost.
    const int64_t keep = s.slotCount - 1;
    // With 8 slots, 7 frames can still be copied: if 10 are new, 3 are skipped here.
    for (; fresh > keep; --fresh) {
      m_writer->Skip();
    }
    for (int64_t back = fresh - 1; back >= 0; --back) {
      // Adding slotCount keeps the index positive across the wrap: newest slot 2, back 6 and 8
      // slots give -4, then 4.
      const auto slot = static_cast<int32_t>(
          ((static_cast<int64_t>(s.newestSlot) - back) % s.slotCount + s.slotCount) % s.slotCount);
      if (m_frame->Copy(slot) < 0 || m_frame->ByteCount() < needed) {
        m_writer->Skip();
        continue;
      }
      // The number advances with each frame offered, so frames skipped above leave no gap in the
      // numbering.
      m_writer->Offer(m_frame->Bytes(), number++);
    }
  }
}

}  // namespace lumoxa
