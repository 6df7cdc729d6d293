#include "camera/display_loop.h"

#include <cstdint>
#include <limits>

#include "camera/c1394_dcam.h"
#include "camera/stream_statistics.h"
#include "camera/video_mode_table.h"
#include "platform/worker_thread.h"
#include "platform/zeroed_pages.h"

namespace lumoxa {

namespace {

// The pictures start on a cache line: the wide kernels stream their rows
// only from 64-byte boundaries.
constexpr size_t kPictureAlignment = 64;

size_t AlignedUp(size_t bytes) {
  return (bytes + kPictureAlignment - 1) / kPictureAlignment * kPictureAlignment;
}

// Pictures in pages of the program's own (page-aligned, zero until touched:
// the third picture costs nothing while no screen holds one).
class OwnPictureMemory : public PictureMemory {
 public:
  ~OwnPictureMemory() override { ZeroedPages::Free(m_block, m_bytes); }
  uint8_t* Reserve(size_t bytes) override {
    ZeroedPages::Free(m_block, m_bytes);
    m_block = ZeroedPages::Allocate(bytes);
    m_bytes = m_block != nullptr ? bytes : 0;
    return m_block;
  }

 private:
  uint8_t* m_block = nullptr;
  size_t m_bytes = 0;
};

}  // namespace

DisplayLoop::DisplayLoop(C1394Dcam& camera, uint32_t cameraIndex,
                         std::shared_ptr<PictureMemory> memory)
    : m_camera(camera), m_cameraIndex(cameraIndex), m_memory(std::move(memory)) {}

DisplayLoop::~DisplayLoop() { Stop(); }

bool DisplayLoop::Start(std::function<void()> onFrameReady) {
  if (m_thread != nullptr || !Prepare()) {
    return false;
  }
  m_onFrameReady = std::move(onFrameReady);
  m_framesShown.store(0);
  m_stopRequested.Reset();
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

void DisplayLoop::Stop() {
  m_running.store(false);
  m_stopRequested.Set();
  if (m_thread != nullptr) {
    m_camera.WakeFrameWaiter(m_cameraIndex);
    m_thread->Join();
    m_thread.reset();
  }
}

DisplayLoop::Picture DisplayLoop::LockPicture() const {
  Picture picture{std::unique_lock<std::mutex>(m_pictureMutex), this};
  if (m_front >= 0) {
    picture.bits = PictureBits(m_front);
    picture.width = m_frontWidth;
    picture.height = m_frontHeight;
    picture.stride = Stride(m_frontWidth);
    picture.slot = m_frontSlot;
    picture.m_buffer = m_front;
  }
  return picture;
}

void DisplayLoop::Picture::HoldForScreen() {
  if (m_loop != nullptr && m_lock.owns_lock() && m_buffer >= 0) {
    m_loop->m_screenHeld = m_buffer;
  }
}

void DisplayLoop::ReleaseScreenHold() const {
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  m_screenHeld = -1;
}

bool DisplayLoop::ShowSlot(int32_t slot) {
  if (m_thread != nullptr || slot < 0 || !Prepare() || slot >= m_geometry.slotCount) {
    return false;
  }
  return ConvertAndSwap(slot);
}

bool DisplayLoop::Prepare() {
  StreamStatistics statistics;
  if (m_camera.ReadStreamStatistics(m_cameraIndex, &statistics) == 0 || statistics.slotCount <= 0 ||
      statistics.slotSize == 0) {
    return false;
  }
  Geometry geometry;
  geometry.slotCount = statistics.slotCount;
  const int32_t mode = m_camera.CurrentMode(m_cameraIndex);
  if (VideoModeTable::IsFixedMode(mode)) {
    // The capture start made sure the camera reports this mode's frame size.
    geometry.width = C1394Dcam::ModeWidth(mode);
    geometry.height = C1394Dcam::ModeHeight(mode);
    geometry.colorCode = C1394Dcam::ModeColorCode(mode);
  } else {
    geometry.width = static_cast<int32_t>(m_camera.GetImageWidth(m_cameraIndex));
    geometry.height = static_cast<int32_t>(m_camera.GetImageHeight(m_cameraIndex));
    geometry.colorCode = m_camera.GetColorCode(m_cameraIndex);
  }
  // A row of 32-bit pixels must fit the picture's int stride, however wide
  // the camera says its frames are.
  if (geometry.width <= 0 || geometry.height <= 0 ||
      geometry.width > std::numeric_limits<int32_t>::max() / 4) {
    return false;
  }
  // The conversion reads the whole image from one slot: the slot must hold it.
  const uint64_t sourceBytes = VideoModeTable::ConversionSourceBytes(
      geometry.colorCode, static_cast<uint32_t>(geometry.width),
      static_cast<uint32_t>(geometry.height));
  if (sourceBytes == 0 || sourceBytes > statistics.slotSize) {
    return false;
  }
  geometry.sourceBytes = static_cast<size_t>(sourceBytes);
  geometry.imageBytes =
      static_cast<size_t>(Stride(geometry.width)) * static_cast<size_t>(geometry.height);
  if (!ReservePictures(geometry.imageBytes)) {
    return false;
  }
  m_geometry = geometry;
  return true;
}

bool DisplayLoop::ReservePictures(size_t imageBytes) {
  if (m_block != nullptr && imageBytes <= m_pictureSpacing) {
    return true;
  }
  const size_t spacing = AlignedUp(imageBytes);
  if (spacing > std::numeric_limits<size_t>::max() / kPictureCount) {
    return false;
  }
  if (m_memory == nullptr) {
    m_memory = std::make_shared<OwnPictureMemory>();
  }
  // The picture on show goes with the old block; no paint reads it while
  // this runs, for a paint takes the lock and the block changes under it.
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  m_front = -1;
  m_screenHeld = -1;
  m_back = 0;
  m_block = m_memory->Reserve(spacing * kPictureCount);
  if (m_block == nullptr || reinterpret_cast<uintptr_t>(m_block) % kPictureAlignment != 0) {
    // A window system's memory that cannot be had: the program's own.
    m_memory = std::make_shared<OwnPictureMemory>();
    m_block = m_memory->Reserve(spacing * kPictureCount);
  }
  m_pictureSpacing = m_block != nullptr ? spacing : 0;
  return m_block != nullptr;
}

int32_t DisplayLoop::FreePictureLocked() const {
  for (int32_t index = 0; index < kPictureCount; ++index) {
    if (index != m_front && index != m_screenHeld) {
      return index;
    }
  }
  return 0;  // not reached: three pictures, at most two taken
}

void DisplayLoop::Run() {
  while (m_running.load()) {
    if (m_camera.WaitFrame(m_cameraIndex, kFrameWaitMs) < 0) {
      // No frame: the wait timed out, was woken by a failed read, or had
      // no stream to wait on and returned at once (a device change ends the
      // streams before the viewer hears of it and stops this thread). The
      // next try comes after a pause that a stop ends, never in a spin; a
      // frame that comes meanwhile leaves its event set for it.
      m_stopRequested.Wait(kRetryWaitMs);
      continue;
    }
    if (!m_running.load()) {
      break;  // woken by Stop
    }
    if (!ConvertAndSwap(-1)) {
      continue;
    }
    m_framesShown.fetch_add(1);
    if (m_onFrameReady) {
      m_onFrameReady();
    }
  }
}

bool DisplayLoop::ConvertAndSwap(int32_t slot) {
  // The back picture belongs to the converting thread alone (the display
  // thread, or ShowSlot's while none runs); Prepare sized the block for it.
  uint8_t* const back = PictureBits(m_back);
  bool converted = false;
  const int32_t shown = m_camera.ReadFrameInPlace(
      m_cameraIndex, slot, [this, back, &converted](const uint8_t* frame, size_t frameBytes) {
        // A ring started again with smaller slots no longer holds the image.
        if (frameBytes < m_geometry.sourceBytes) {
          return;
        }
        m_camera.ConvertToRgb32(m_geometry.colorCode, back,
                                static_cast<size_t>(Stride(m_geometry.width)), frame,
                                m_geometry.width, m_geometry.height);
        converted = true;
      });
  if (shown < 0 || !converted) {
    return false;
  }
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  m_front = m_back;
  m_back = FreePictureLocked();
  m_frontWidth = m_geometry.width;
  m_frontHeight = m_geometry.height;
  m_frontSlot = shown;
  return true;
}

}  // namespace lumoxa
