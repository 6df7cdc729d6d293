#include "camera/display_loop.h"

#include <cstdint>
#include <limits>
#include <new>

#include "camera/c1394_dcam.h"
#include "camera/stream_statistics.h"
#include "camera/video_mode_table.h"
#include "platform/worker_thread.h"

namespace lumoxa {

namespace {

// The pictures start on a cache line: the wide kernels stream their rows
// only from 64-byte boundaries, and a vector's data lies 16 bytes past one.
constexpr size_t kPictureAlignment = 64;

size_t HeldBytes(size_t imageBytes) { return imageBytes + kPictureAlignment - 1; }

template <typename Bytes>
auto AlignedBits(Bytes& bytes) {
  const auto address = reinterpret_cast<uintptr_t>(bytes.data());
  return bytes.data() + (kPictureAlignment - address % kPictureAlignment) % kPictureAlignment;
}

}  // namespace

DisplayLoop::DisplayLoop(C1394Dcam& camera, uint32_t cameraIndex)
    : m_camera(camera), m_cameraIndex(cameraIndex) {}

DisplayLoop::~DisplayLoop() { Stop(); }

bool DisplayLoop::Start(std::function<void()> onFrameReady) {
  if (m_thread != nullptr || !Prepare()) {
    return false;
  }
  m_onFrameReady = std::move(onFrameReady);
  m_framesShown.store(0);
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
  if (m_thread != nullptr) {
    m_thread->Join();
    m_thread.reset();
  }
}

DisplayLoop::Picture DisplayLoop::LockPicture() const {
  Picture picture{std::unique_lock<std::mutex>(m_pictureMutex)};
  if (!m_front.empty()) {
    picture.bits = AlignedBits(m_front);
    picture.width = m_frontWidth;
    picture.height = m_frontHeight;
    picture.stride = Stride(m_frontWidth);
    picture.slot = m_frontSlot;
  }
  return picture;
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
  try {
    m_back.assign(HeldBytes(geometry.imageBytes), 0);
  } catch (const std::bad_alloc&) {
    m_back.clear();
    return false;
  }
  m_geometry = geometry;
  return true;
}

void DisplayLoop::Run() {
  while (m_running.load()) {
    if (m_camera.WaitFrame(m_cameraIndex, kFrameWaitMs) < 0) {
      continue;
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
  // The back buffer belongs to the converting thread alone (the display
  // thread, or ShowSlot's while none runs); after a swap it may be the old
  // picture of another size.
  if (m_back.size() != HeldBytes(m_geometry.imageBytes)) {
    try {
      m_back.assign(HeldBytes(m_geometry.imageBytes), 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  bool converted = false;
  const int32_t shown = m_camera.ReadFrameInPlace(
      m_cameraIndex, slot, [this, &converted](const uint8_t* frame, size_t frameBytes) {
        // A ring started again with smaller slots no longer holds the image.
        if (frameBytes < m_geometry.sourceBytes) {
          return;
        }
        m_camera.ConvertToRgb32(m_geometry.colorCode, AlignedBits(m_back),
                                static_cast<size_t>(Stride(m_geometry.width)), frame,
                                m_geometry.width, m_geometry.height);
        converted = true;
      });
  if (shown < 0 || !converted) {
    return false;
  }
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  m_front.swap(m_back);
  m_frontWidth = m_geometry.width;
  m_frontHeight = m_geometry.height;
  m_frontSlot = shown;
  return true;
}

}  // namespace lumoxa
