#include "camera/display_loop.h"

#include <algorithm>
#include <new>

#include "camera/c1394_dcam.h"
#include "camera/stream_statistics.h"
#include "camera/video_mode_table.h"
#include "image/color_converter.h"
#include "image/rgb32_rows.h"
#include "platform/worker_thread.h"

namespace lumoxa {

DisplayLoop::DisplayLoop(C1394Dcam& camera, uint32_t cameraIndex, Layout layout)
    : m_camera(camera), m_cameraIndex(cameraIndex), m_layout(layout) {}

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
    picture.bits = m_front.data();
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
  const int32_t copied = m_camera.ReadFrame(m_cameraIndex, m_raw.data(), slot);
  if (copied < 0) {
    return false;
  }
  return ConvertAndSwap(copied);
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
  if (geometry.width <= 0 || geometry.height <= 0) {
    return false;
  }
  // The conversion reads the whole image from one slot: the slot must hold it.
  const uint64_t sourceBytes = VideoModeTable::ConversionSourceBytes(
      geometry.colorCode, static_cast<uint32_t>(geometry.width),
      static_cast<uint32_t>(geometry.height));
  if (sourceBytes == 0 || sourceBytes > statistics.slotSize) {
    return false;
  }
  geometry.rawBytes = statistics.slotSize;
  geometry.imageBytes =
      static_cast<size_t>(Stride(geometry.width)) * static_cast<size_t>(geometry.height);
  if (m_layout == Layout::kTopDownRgb32) {
    geometry.bandBytes = ColorConverter::BgrStride(geometry.width) *
                         static_cast<size_t>(std::min(geometry.height, kBandRows));
  }
  try {
    m_raw.assign(geometry.rawBytes, 0);
    m_back.assign(geometry.imageBytes, 0);
    m_band.assign(geometry.bandBytes, 0);
  } catch (const std::bad_alloc&) {
    m_raw.clear();
    m_back.clear();
    m_band.clear();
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
    const int32_t copied = m_camera.ReadFrame(m_cameraIndex, m_raw.data(), -1);
    if (copied < 0) {
      continue;
    }
    if (!ConvertAndSwap(copied)) {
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
  if (m_back.size() != m_geometry.imageBytes) {
    try {
      m_back.assign(m_geometry.imageBytes, 0);
    } catch (const std::bad_alloc&) {
      return false;
    }
  }
  if (m_layout == Layout::kTopDownRgb32) {
    ConvertToRgb32();
  } else {
    m_camera.ConvertToBgr(m_geometry.colorCode, m_back.data(), m_raw.data(), m_geometry.width,
                          m_geometry.height);
  }
  std::lock_guard<std::mutex> lock(m_pictureMutex);
  m_front.swap(m_back);
  m_frontWidth = m_geometry.width;
  m_frontHeight = m_geometry.height;
  m_frontSlot = slot;
  return true;
}

void DisplayLoop::ConvertToRgb32() {
  const int32_t width = m_geometry.width;
  const size_t sourceRow = ColorConverter::SourceRowBytes(m_geometry.colorCode, width);
  const size_t bandStride = ColorConverter::BgrStride(width);
  auto* out = reinterpret_cast<uint32_t*>(m_back.data());
  for (int32_t top = 0; top < m_geometry.height; top += kBandRows) {
    const int32_t rows = std::min(kBandRows, m_geometry.height - top);
    // The band comes out as a little bottom-up bitmap: its last row first.
    m_camera.ConvertToBgr(m_geometry.colorCode, m_band.data(),
                          m_raw.data() + static_cast<size_t>(top) * sourceRow, width, rows);
    for (int32_t row = 0; row < rows; ++row) {
      Rgb32Rows::FromBgr(m_band.data() + static_cast<size_t>(rows - 1 - row) * bandStride,
                         out + static_cast<size_t>(top + row) * static_cast<size_t>(width), width);
    }
  }
}

int32_t DisplayLoop::Stride(int32_t width) const {
  return m_layout == Layout::kTopDownRgb32 ? width * 4
                                           : static_cast<int32_t>(ColorConverter::BgrStride(width));
}

}  // namespace lumoxa
