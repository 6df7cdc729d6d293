#pragma once
// A private copy of one frame of a camera's ring, with the geometry needed
// to read it (size, colour coding, the bytes that arrived). The histogram,
// the pixel inspector and the PNG still read the camera's frames through it
// and never beyond what the ring copied.
//
// Threads: Prepare reads camera registers (the user-interface thread's);
// Copy may then run on any one thread at a time, as the display thread's
// ReadFrame does. ReadFrame copies the ring's slot size, which Prepare sized
// the copy for: whoever ends or restarts the stream (Release, Connect) stops
// every thread that copies first and prepares again after the next connect,
// as with the display loop.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "image/frame_view.h"

namespace lumoxa {

class C1394Dcam;

struct FrameGeometry {
  int32_t width = 0;
  int32_t height = 0;
  int32_t colorCode = 7;
  int32_t slotCount = 0;
  uint32_t slotBytes = 0;  // bytes of one ring slot
};

class RingFrame {
 public:
  RingFrame(C1394Dcam& camera, uint32_t cameraIndex);

  // Reads the geometry of the camera's current mode and sizes the copy to
  // the ring's slots. False when the camera has no stream, the geometry is
  // empty or a slot does not hold the image the conversion reads.
  bool Prepare();
  // Copies a slot (-1: the newest). The slot copied, or -1 (nothing copied
  // before a successful Prepare, or when the ring holds no data).
  int32_t Copy(int32_t slot);

  const FrameGeometry& Geometry() const { return m_geometry; }
  const uint8_t* Bytes() const { return m_bytes.data(); }
  size_t ByteCount() const { return m_bytes.size(); }
  int32_t Slot() const { return m_slot; }
  // The copy as a frame for the pixel probe and the histogram.
  FrameView View() const {
    return FrameView{m_geometry.colorCode, m_geometry.width, m_geometry.height, m_bytes.data(),
                     m_bytes.size()};
  }

  // The geometry of a camera's current mode and stream, without a copy.
  static bool ReadGeometry(C1394Dcam& camera, uint32_t cameraIndex, FrameGeometry* geometry);

 private:
  C1394Dcam& m_camera;
  const uint32_t m_cameraIndex;
  FrameGeometry m_geometry;
  std::vector<uint8_t> m_bytes;
  int32_t m_slot = -1;
};

}  // namespace lumoxa
