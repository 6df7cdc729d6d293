// C1394Dcam: the pixel conversion and the still writers.

#include <algorithm>
#include <new>
#include <vector>

#include "camera/c1394_dcam.h"
#include "camera/video_mode_table.h"
#include "image/bmp_writer.h"
#include "stream/dcam_streams.h"
#include "stream/dcam_transfer_thread.h"

namespace lumoxa {

void C1394Dcam::BuildColorTables(int32_t highByteFlag, int32_t significantBits) {
  m_converter.BuildColorTables(highByteFlag, significantBits);
}

void C1394Dcam::ConvertToBgr(int32_t colorCode, uint8_t* destination, const uint8_t* source,
                             int32_t width, int32_t height) const {
  m_converter.ConvertToBgr(colorCode, destination, source, width, height);
}

void C1394Dcam::ConvertToRgb32(int32_t colorCode, uint8_t* destination, size_t destinationStride,
                               const uint8_t* source, int32_t width, int32_t height) const {
  m_converter.ConvertToRgb32(colorCode, destination, destinationStride, source, width, height);
}

// Copies one ring slot into a private buffer and converts it to BGR. Width and height are set only
// on success; the image must not be used after a false return.
bool C1394Dcam::PrepareStill(uint32_t camera, int32_t frameIndex, std::vector<uint8_t>* image,
                             int32_t* width, int32_t* height) {
  const int32_t mode = CurrentMode(camera);
  if (camera >= m_cameraCount || mode == -1) {
    return false;
  }
  uint32_t w = 0;
  uint32_t h = 0;
  int32_t colorCode = kColorNone;
  uint64_t frameBytes = 0;
  // A fixed mode has its size in the mode table, while a Format_7 image is sized by settings, so
  // its figures are asked from the camera.
  if (mode < kFormat7First) {
    w = static_cast<uint32_t>(ModeWidth(mode));
    h = static_cast<uint32_t>(ModeHeight(mode));
    colorCode = ModeColorCode(mode);
    frameBytes = static_cast<uint32_t>(ModeBytesPerFrame(mode));
  } else {
    w = GetImageWidth(camera);
    h = GetImageHeight(camera);
    colorCode = GetColorCode(camera);
    frameBytes = GetBytesPerFrame(camera);
  }
  if (w == 0 || h == 0 || frameBytes == 0) {
    return false;
  }
  // The conversion reads a whole frame of the coding at w x h: the frame the
  // camera reports must hold it, and the image must fit 32-bit sizes.
  if (!VideoModeTable::FrameHoldsImage(colorCode, w, h, frameBytes)) {
    return false;
  }
  // Widening before the multiplication keeps a large stride times height from wrapping and
  // slipping under the limit below.
  const uint64_t imageBytes =
      static_cast<uint64_t>(ColorConverter::BgrStride(static_cast<int32_t>(w))) * h;
  if (imageBytes > kMaxFrameBytes) {
    return false;
  }
  // The frame comes from the ring of a transfer thread, so a still needs a capture that has been
  // started.
  const CDcamTransferThread* thread = DcamStreams::Find(ThreadList(), CameraDeviceIndex(camera));
  if (thread == nullptr) {
    return false;
  }
  // The ring copies its own slot size, which the camera may since report
  // differently; the buffer holds whichever is larger.
  const uint64_t ringBytes = static_cast<uint64_t>(std::max(thread->Ring().FrameBytes(), 0));
  try {
    // With 614400 bytes reported and 921600-byte slots, the buffer gets 921600, enough for the
    // copy. In the opposite case the conversion reads zeros past the end of the slot, because the
    // vector starts out zeroed.
    std::vector<uint8_t> frame(static_cast<size_t>(std::max(frameBytes, ringBytes)));
    // The copy comes before the image is touched, so a failed read leaves the caller's image as it
    // was.
    if (ReadFrame(camera, frame.data(), frameIndex) < 0) {
      return false;
    }
    image->assign(static_cast<size_t>(imageBytes), 0);
    ConvertToBgr(colorCode, image->data(), frame.data(), static_cast<int32_t>(w),
                 static_cast<int32_t>(h));
  } catch (const std::bad_alloc&) {
    // Clearing alone would keep the capacity; the shrink asks for that memory back after the
    // shortage.
    image->clear();
    image->shrink_to_fit();
    return false;
  }
  *width = static_cast<int32_t>(w);
  *height = static_cast<int32_t>(h);
  return true;
}

// Returns 1 only when both the still and the file succeeded. The path is checked first, so a null
// one costs no frame copy.
int C1394Dcam::SaveBitmap(uint32_t camera, const char* path, int32_t frameIndex) {
  if (path == nullptr) {
    return 0;
  }
  std::vector<uint8_t> image;
  int32_t width = 0;
  int32_t height = 0;
  if (!PrepareStill(camera, frameIndex, &image, &width, &height)) {
    return 0;
  }
  return BmpWriter().Write(path, image.data(), width, height) != 0 ? 1 : 0;
}

// Follows the same path as SaveBitmap. Quality, progressive and greyscale go to the writer as
// given, with no range check here, and the pixels handed over are BGR even when greyscale is
// requested.
int C1394Dcam::SaveJpeg(uint32_t camera, const char* path, int32_t quality, int32_t progressive,
                        int32_t greyscale, int32_t frameIndex) {
  if (path == nullptr) {
    return 0;
  }
  std::vector<uint8_t> image;
  int32_t width = 0;
  int32_t height = 0;
  if (!PrepareStill(camera, frameIndex, &image, &width, &height)) {
    return 0;
  }
  JpegWriter writer;
  return writer.Write(path, image.data(), width, height, quality, progressive, greyscale) != 0 ? 1
                                                                                               : 0;
}

}  // namespace lumoxa
