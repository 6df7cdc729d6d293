#pragma once
// Writes frames to numbered files on a thread of its own, so that whoever
// receives the frames never waits for a disk: the producer hands over copies
// of raw frames through a bounded queue, and a frame that finds the queue
// full is skipped and counted instead of stalling the stream.
//
// Threads: one producer (the thread that receives frames) calls Acquire,
// Submit, Offer and Skip; the owner ends the writer with Finish, Stop or the
// destructor (the producer must have stopped handing over by then). The
// counters and FirstError may be read from any thread at any time, e.g. by a
// window that shows the progress of a recording.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/still_output.h"

namespace lumoxa {

class FrameSequenceWriter {
 public:
  static constexpr size_t kDefaultQueueFrames = 8;

  // Starts the writer thread. pattern is a checked FramePattern; camera does
  // the conversion and must outlive the writer.
  FrameSequenceWriter(const C1394Dcam& camera, const FrameFormat& format, const JpegSettings& jpeg,
                      std::string pattern, size_t queueFrames = kDefaultQueueFrames);
  // Finishes (writes what is queued) and ends the thread.
  ~FrameSequenceWriter();
  FrameSequenceWriter(const FrameSequenceWriter&) = delete;
  FrameSequenceWriter& operator=(const FrameSequenceWriter&) = delete;

  // A free frame buffer (format.bufferBytes) to fill, or nullptr when every
  // buffer is queued (the frame is then counted as skipped) or the writer has
  // ended.
  uint8_t* Acquire();
  // Queues the buffer from the last Acquire as frame `number`.
  void Submit(uint64_t number);
  // Acquire, a copy of raw (format.bufferBytes long) and Submit in one: false
  // when the frame was skipped.
  bool Offer(const uint8_t* raw, uint64_t number);
  // Counts a frame that could not be handed over (e.g. already overwritten).
  void Skip();

  // Writes what is queued and ends the thread; later calls do nothing.
  void Finish();
  // Ends the thread as soon as the file in progress is written: what is
  // still queued is dropped and counted as skipped. Later calls do nothing.
  void Stop();

  uint64_t Written() const { return m_written.load(); }
  uint64_t Skipped() const { return m_skipped.load(); }
  uint64_t Failed() const { return m_failed.load(); }
  // The first failure, with its file name; empty when none failed.
  std::string FirstError() const;

 private:
  struct Item {
    uint64_t number = 0;
    std::vector<uint8_t>* buffer = nullptr;
  };
  void Run();
  void End(bool dropQueued);

  StillOutput m_output;  // used by the writer thread only
  std::string m_pattern;
  StillType m_type = StillType::kBmp;
  size_t m_bufferBytes = 0;
  std::vector<std::vector<uint8_t>> m_buffers;

  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::vector<std::vector<uint8_t>*> m_free;   // guarded by m_lock
  std::deque<Item> m_queue;                    // guarded by m_lock
  std::vector<uint8_t>* m_acquired = nullptr;  // guarded by m_lock: the producer's buffer in hand
  bool m_ending = false;                       // guarded by m_lock
  std::string m_firstError;                    // guarded by m_lock
  std::atomic<uint64_t> m_written{0};
  std::atomic<uint64_t> m_skipped{0};
  std::atomic<uint64_t> m_failed{0};
  std::thread m_thread;  // last: starts once everything above exists
};

}  // namespace lumoxa
