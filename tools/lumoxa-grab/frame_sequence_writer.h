#pragma once
// Writes frames to numbered files on a thread of its own, so that the grab
// never waits for a disk: the grab hands over copies of raw frames through a
// bounded queue, and a frame that finds the queue full is skipped and
// counted instead of stalling the stream.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/lumoxa-grab/still_output.h"

namespace lumoxa {

class FrameSequenceWriter {
 public:
  static constexpr size_t kDefaultQueueFrames = 8;

  // Starts the writer thread. pattern is a checked FramePattern.
  FrameSequenceWriter(const C1394Dcam& camera, const FrameFormat& format, const JpegSettings& jpeg,
                      std::string pattern, size_t queueFrames = kDefaultQueueFrames);
  // Finishes (writes what is queued) and ends the thread.
  ~FrameSequenceWriter();
  FrameSequenceWriter(const FrameSequenceWriter&) = delete;
  FrameSequenceWriter& operator=(const FrameSequenceWriter&) = delete;

  // A free frame buffer (format.bufferBytes) to fill, or nullptr when every
  // buffer is queued: the frame is then counted as skipped.
  uint8_t* Acquire();
  // Queues the buffer from the last Acquire as frame `number`.
  void Submit(uint64_t number);
  // Counts a frame that could not be handed over (e.g. already overwritten).
  void Skip();

  // Writes what is queued and ends the thread; later calls do nothing.
  void Finish();

  uint64_t Written() const;
  uint64_t Skipped() const;
  uint64_t Failed() const;
  // The first failure, with its file name; empty when none failed.
  std::string FirstError() const;

 private:
  struct Item {
    uint64_t number = 0;
    std::vector<uint8_t>* buffer = nullptr;
  };
  void Run();

  StillOutput m_output;
  std::string m_pattern;
  StillType m_type = StillType::kBmp;
  std::vector<std::vector<uint8_t>> m_buffers;

  mutable std::mutex m_lock;
  std::condition_variable m_wake;
  std::vector<std::vector<uint8_t>*> m_free;   // guarded by m_lock
  std::deque<Item> m_queue;                    // guarded by m_lock
  std::vector<uint8_t>* m_acquired = nullptr;  // the grab's buffer in hand
  bool m_finishing = false;
  uint64_t m_written = 0;
  uint64_t m_skipped = 0;
  uint64_t m_failed = 0;
  std::string m_firstError;
  std::thread m_thread;  // last: starts once everything above exists
};

}  // namespace lumoxa
