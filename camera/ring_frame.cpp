/*
 * Holds a copy of one ring slot together with the geometry needed to interpret it. Prepare has
 * ReadGeometry describe the current stream and then sizes the buffer to one slot; Copy overwrites
 * that buffer and refuses while it is empty.
 */
#include "camera/ring_frame.h"

#include <new>

#include "camera/c1394_dcam.h"
#include "camera/stream_statistics.h"
#include "camera/video_mode_table.h"

namespace lumoxa {

RingFrame::RingFrame(C1394Dcam& camera, uint32_t cameraIndex)
    : m_camera(camera), m_cameraIndex(cameraIndex) {}

bool RingFrame::ReadGeometry(C1394Dcam& camera, uint32_t cameraIndex, FrameGeometry* geometry) {
  StreamStatistics statistics;
  if (camera.ReadStreamStatistics(cameraIndex, &statistics) == 0 || statistics.slotCount <= 0 ||
      statistics.slotSize == 0) {
    return false;
  }
  // Filled locally, so the caller's geometry is left alone when a check fails.
  FrameGeometry g;
  g.slotCount = statistics.slotCount;
  g.slotBytes = statistics.slotSize;
  const int32_t mode = camera.CurrentMode(cameraIndex);
  if (VideoModeTable::IsFixedMode(mode)) {
    // The capture start made sure the camera reports this mode's frame size.
    g.width = VideoModeTable::Width(mode);
    g.height = VideoModeTable::Height(mode);
    g.colorCode = VideoModeTable::Color(mode);
  } else {
    g.width = static_cast<int32_t>(camera.GetImageWidth(cameraIndex));
    g.height = static_cast<int32_t>(camera.GetImageHeight(cameraIndex));
    g.colorCode = camera.GetColorCode(cameraIndex);
  }
  // The sign tests come first, since the casts below would turn a negative size into a huge one.
  if (g.width <= 0 || g.height <= 0 ||
      !VideoModeTable::FrameHoldsImage(g.colorCode, static_cast<uint32_t>(g.width),
                                       static_cast<uint32_t>(g.height), g.slotBytes)) {
    return false;
  }
  *geometry = g;
  return true;
}

bool RingFrame::Prepare() {
  FrameGeometry g;
  if (!ReadGeometry(m_camera, m_cameraIndex, &g)) {
    return false;
  }
  try {
    m_bytes.assign(g.slotBytes, 0);
  } catch (const std::bad_alloc&) {
    // Drops a buffer left from an earlier stream, whose slots may have been smaller, so that Copy
    // refuses instead of overrunning it.
    m_bytes.clear();
    return false;
  }
  m_geometry = g;
  m_slot = -1;
  return true;
}

int32_t RingFrame::Copy(int32_t slot) {
  if (m_bytes.empty()) {
    return -1;
  }
  const int32_t copied = m_camera.ReadFrame(m_cameraIndex, m_bytes.data(), slot);
  // After a failed copy m_slot still names the last slot copied.
  if (copied >= 0) {
    m_slot = copied;
  }
  return copied;
}

}  // namespace lumoxa
