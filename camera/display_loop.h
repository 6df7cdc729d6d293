#pragma once
// The live display without windows: a worker thread that waits for each new
// frame of a camera's ring, converts the newest one straight from its ring
// slot into a back buffer of the top-down 32-bit pixels a window shows
// (bytes B G R 0xFF: a window's RGB32, so that a paint is a plain copy),
// swaps it with the picture on show and tells its owner. One pass over the
// frame: no copy out of the ring, no second pass to widen the pixels. The
// viewer's display thread runs on it.
//
// The pictures lie in one block of PictureMemory, three of them: the one on
// show, the one being converted, and one the screen may still be reading
// (a window system that reads the picture after the paint has returned
// holds it until it is done, and the display thread converts into the
// other two meanwhile).
//
// Threads: Start, Stop, ShowSlot and the destructor belong to one thread (the
// user-interface thread); LockPicture may be called from any thread; the
// frame-ready callback runs on the display thread with no lock held and must
// not block (a paint request that is posted, never a call that waits for the
// user-interface thread, which may be in Stop).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "camera/picture_memory.h"
#include "platform/event.h"

namespace lumoxa {

class C1394Dcam;
class WorkerThread;

class DisplayLoop {
 public:
  // A picture that is not being written while this object lives: it holds
  // the picture's lock, so the display thread waits to swap in the next one.
  // Keep it for one paint. bits is nullptr when nothing was ever converted.
  class Picture {
   public:
    Picture(Picture&&) = default;
    Picture& operator=(Picture&&) = default;

    const uint8_t* bits = nullptr;  // top-down rows of `stride` bytes, 32-bit pixels
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t slot = -1;  // the ring slot shown; -1: none

    // The screen goes on reading these bits after this object has gone,
    // until ReleaseScreenHold: the display thread does not write them
    // meanwhile. One picture at most is held; a new hold moves it.
    void HoldForScreen();

   private:
    friend class DisplayLoop;
    Picture(std::unique_lock<std::mutex> lock, const DisplayLoop* loop)
        : m_lock(std::move(lock)), m_loop(loop) {}
    std::unique_lock<std::mutex> m_lock;
    const DisplayLoop* m_loop;
    int32_t m_buffer = -1;
  };

  // The waits for a frame. Stop wakes the wait, as a frame would; the
  // time-out bounds a Stop whose wake finds no wait (a stream started again
  // under it), and is how often a thread with no frames coming wakes.
  static constexpr uint32_t kFrameWaitMs = 1000;
  // The pause before a wait that ended without a frame is tried again.
  static constexpr uint32_t kRetryWaitMs = 25;

  // The pictures live in `memory` when it is given (and it gives a block),
  // in pages of the program's own otherwise.
  DisplayLoop(C1394Dcam& camera, uint32_t cameraIndex,
              std::shared_ptr<PictureMemory> memory = nullptr);
  // Stops.
  ~DisplayLoop();
  DisplayLoop(const DisplayLoop&) = delete;
  DisplayLoop& operator=(const DisplayLoop&) = delete;

  // After the camera's capture start: sizes the buffers from the ring's slot
  // size and the camera's geometry and starts the display thread. False when
  // it already runs, the camera has no stream, its geometry is empty or does
  // not fit its frames, or the thread cannot be made.
  bool Start(std::function<void()> onFrameReady);
  // Ends the display thread and returns once it has ended (after the
  // conversion under way: its wait for a frame is woken). The picture stays.
  void Stop();
  bool IsRunning() const { return m_running.load(); }

  // The picture for a paint.
  Picture LockPicture() const;
  // The screen has read the held picture (any thread).
  void ReleaseScreenHold() const;
  // While stopped: converts one ring slot on the calling thread into the
  // picture. False while running, for a slot outside the ring, or when the
  // ring holds no data.
  bool ShowSlot(int32_t slot);
  // Frames the display thread converted and swapped in since its start.
  int64_t FramesShown() const { return m_framesShown.load(); }

 private:
  struct Geometry {
    int32_t width = 0;
    int32_t height = 0;
    int32_t colorCode = 0;
    int32_t slotCount = 0;
    size_t sourceBytes = 0;  // what the conversion reads from a slot
    size_t imageBytes = 0;
  };

  // The three pictures of the block.
  static constexpr int32_t kPictureCount = 3;

  bool Prepare();
  // Makes the block hold three pictures of the geometry's size; a block
  // that already does stays, with the picture on show.
  bool ReservePictures(size_t imageBytes);
  uint8_t* PictureBits(int32_t index) const { return m_block + m_pictureSpacing * index; }
  // A picture neither on show nor held by the screen (one always is).
  int32_t FreePictureLocked() const;
  void Run();
  // Converts a ring slot (-1: the newest) where it lies into the back buffer
  // and swaps it in; false when the ring has no such frame, it no longer
  // holds the image, or the back buffer cannot be had.
  bool ConvertAndSwap(int32_t slot);
  static int32_t Stride(int32_t width) { return width * 4; }

  C1394Dcam& m_camera;
  const uint32_t m_cameraIndex;
  std::function<void()> m_onFrameReady;
  std::unique_ptr<WorkerThread> m_thread;
  std::atomic<bool> m_running{false};
  // Set by Stop: what the thread waits for when it has no stream to wait on.
  Event m_stopRequested{/*manualReset=*/true, /*initiallySet=*/false};
  std::atomic<int64_t> m_framesShown{0};

  // Written by Prepare while no display thread runs.
  Geometry m_geometry;
  std::shared_ptr<PictureMemory> m_memory;
  uint8_t* m_block = nullptr;
  size_t m_pictureSpacing = 0;  // bytes from one picture of the block to the next
  // The picture being converted: the converting thread's alone.
  int32_t m_back = 0;
  // The picture on show and the one the screen holds; its size and slot
  // change only under the lock.
  mutable std::mutex m_pictureMutex;
  int32_t m_front = -1;
  mutable int32_t m_screenHeld = -1;  // a paint's Picture moves the hold
  int32_t m_frontWidth = 0;
  int32_t m_frontHeight = 0;
  int32_t m_frontSlot = -1;
};

}  // namespace lumoxa
