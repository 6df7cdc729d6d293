#pragma once
// SequenceRecorder: the viewer's Capture > Record. A thread of its own looks
// at the camera's ring a few hundred times a second and hands every frame
// stored since its last look to a FrameSequenceWriter, oldest first, while
// those slots still hold them; a frame the ring overwrote before it was
// copied, or that found the writer's queue full, is counted as skipped.
//
// Threads: Start, Stop and the destructor belong to one thread (the viewer's
// user-interface thread), and so do the counters (the writer's own counters
// are atomics, which its thread and the recorder's update).

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace lumoxa {

class C1394Dcam;
class FrameSequenceWriter;
class RingFrame;

class SequenceRecorder {
 public:
  SequenceRecorder(C1394Dcam& camera, uint32_t cameraIndex);
  // Stops.
  ~SequenceRecorder();
  SequenceRecorder(const SequenceRecorder&) = delete;
  SequenceRecorder& operator=(const SequenceRecorder&) = delete;

  // After the capture start: checks the pattern (one %d or %0Nd, .png,
  // .bmp, .jpg), starts the writer and the thread. Frames stored from now
  // on are recorded. False with the reason in *why.
  bool Start(const std::string& pattern, std::string* why);
  // Ends the thread and writes what is queued (within one file's write);
  // the counters stay. To be called before the stream is released.
  void Stop();
  bool IsRecording() const { return m_running.load(); }

  uint64_t Written() const;
  uint64_t Skipped() const;
  uint64_t Failed() const;
  // "PATH: reason" of the first file that could not be written; "" if none.
  std::string FirstError() const;

 private:
  void Run();

  C1394Dcam& m_camera;
  const uint32_t m_cameraIndex;
  std::unique_ptr<RingFrame> m_frame;
  std::unique_ptr<FrameSequenceWriter> m_writer;
  size_t m_bufferBytes = 0;
  std::thread m_thread;
  std::atomic<bool> m_running{false};
  std::mutex m_waitMutex;
  std::condition_variable m_wake;
  // Once the writer ended: its final figures.
  std::atomic<uint64_t> m_written{0};
  std::atomic<uint64_t> m_skipped{0};
  std::atomic<uint64_t> m_failed{0};
  std::string m_firstError;  // set by Stop, read on the owner's thread
};

}  // namespace lumoxa
