/*
 * Passes frames from a producer to files through a fixed pool of buffers, which circulate from the
 * free list to the producer, the queue, the writer thread and back. Acquire takes a buffer, Submit
 * queues it, and Run writes it and returns it to the pool. One mutex guards these moves, while
 * conversion and file output run outside it. Ending sets a flag after which nothing more is
 * queued; the thread then works off the queue and exits.
 */
#include "camera/frame_sequence_writer.h"

#include <cstring>
#include <utility>

namespace lumoxa {

FrameSequenceWriter::FrameSequenceWriter(const C1394Dcam& camera, const FrameFormat& format,
                                         const JpegSettings& jpeg, std::string pattern,
                                         size_t queueFrames)
    : m_output(camera, format, jpeg),
      m_pattern(std::move(pattern)),
      m_bufferBytes(format.bufferBytes) {
  FramePattern::TypeOf(m_pattern, &m_type);
  // At least one buffer, since with none every frame would be skipped.
  m_buffers.resize(queueFrames == 0 ? 1 : queueFrames);
  for (std::vector<uint8_t>& buffer : m_buffers) {
    buffer.assign(format.bufferBytes, 0);
    // These pointers stay valid because m_buffers is not resized after this.
    m_free.push_back(&buffer);
  }
  m_thread = std::thread([this] { Run(); });
}

FrameSequenceWriter::~FrameSequenceWriter() { Finish(); }

uint8_t* FrameSequenceWriter::Acquire() {
  std::lock_guard<std::mutex> hold(m_lock);
  // A repeated Acquire without a Submit hands out the same buffer again, so an abandoned frame
  // does not cost the pool a buffer.
  if (m_acquired == nullptr) {
    if (m_free.empty() || m_ending) {
      ++m_skipped;
      return nullptr;
    }
    m_acquired = m_free.back();
    m_free.pop_back();
  }
  return m_acquired->data();
}

void FrameSequenceWriter::Submit(uint64_t number) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_acquired == nullptr) {
      return;
    }
    if (m_ending) {
      // Too late: the thread is gone or going, nothing would write it.
      m_free.push_back(m_acquired);
      m_acquired = nullptr;
      ++m_skipped;
      return;
    }
    m_queue.push_back(Item{number, m_acquired});
    m_acquired = nullptr;
  }
  m_wake.notify_one();
}

bool FrameSequenceWriter::Offer(const uint8_t* raw, uint64_t number) {
  uint8_t* buffer = Acquire();
  if (buffer == nullptr) {
    return false;
  }
  std::memcpy(buffer, raw, m_bufferBytes);
  Submit(number);
  return true;
}

void FrameSequenceWriter::Skip() { ++m_skipped; }

void FrameSequenceWriter::Finish() { End(false); }

void FrameSequenceWriter::Stop() { End(true); }

void FrameSequenceWriter::End(bool dropQueued) {
  {
    std::lock_guard<std::mutex> hold(m_lock);
    m_ending = true;
    if (dropQueued) {
      m_skipped += m_queue.size();
      for (const Item& item : m_queue) {
        m_free.push_back(item.buffer);
      }
      m_queue.clear();
    }
  }
  m_wake.notify_one();
  // Makes a second ending harmless, such as the destructor's Finish after a Stop.
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

std::string FrameSequenceWriter::FirstError() const {
  std::lock_guard<std::mutex> hold(m_lock);
  return m_firstError;
}

void FrameSequenceWriter::Run() {
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> hold(m_lock);
      m_wake.wait(hold, [this] { return m_ending || !m_queue.empty(); });
      // The ending flag alone does not leave the loop: after Finish the queue is still written
      // out, while Stop has already emptied it.
      if (m_queue.empty()) {
        return;  // ending, and everything queued is written
      }
      item = m_queue.front();
      m_queue.pop_front();
    }
    const std::string path = FramePattern::Expand(m_pattern, item.number);
    const std::string error = m_output.Write(path, m_type, item.buffer->data());
    std::lock_guard<std::mutex> hold(m_lock);
    // The buffer goes back only now that Write has read it, and also after a failure, or the pool
    // would shrink.
    m_free.push_back(item.buffer);
    if (error.empty()) {
      ++m_written;
    } else if (m_failed++ == 0) {
      m_firstError = path + ": " + error;
    }
  }
}

}  // namespace lumoxa
