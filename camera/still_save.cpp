#include "camera/still_save.h"

#include <cerrno>
#include <vector>

#include "camera/c1394_dcam.h"
#include "camera/ring_frame.h"
#include "camera/stream_statistics.h"
#include "image/color_converter.h"
#include "image/png_writer.h"

namespace lumoxa {

namespace {

constexpr const char* kNoStream = "the camera is not connected";
constexpr const char* kNoFrame = "the camera has not sent a frame yet";

StillWriteResult SavePng(C1394Dcam& camera, uint32_t cameraIndex, const std::string& path,
                         int32_t frameIndex) {
  RingFrame frame(camera, cameraIndex);
  if (!frame.Prepare()) {
    return StillWriteResult::Failed(path, 0,
                                    "the camera's picture geometry does not fit its frames");
  }
  if (frame.Copy(frameIndex) < 0) {
    return StillWriteResult::Failed(path, 0, kNoFrame);
  }
  const FrameGeometry& g = frame.Geometry();
  PngWriter png;
  int32_t written = 0;
  errno = 0;
  if (g.colorCode == kColorMono16 || g.colorCode == kColorRgb16) {
    written = png.WriteSamples16(path.c_str(), frame.Bytes(), g.width, g.height,
                                 g.colorCode == kColorMono16 ? 1 : 3, StillSave::kSampleBits);
  } else {
    std::vector<uint8_t> bgr(ColorConverter::BgrStride(g.width) * static_cast<size_t>(g.height));
    camera.ConvertToBgr(g.colorCode, bgr.data(), frame.Bytes(), g.width, g.height);
    written = png.WriteBgr(path.c_str(), bgr.data(), g.width, g.height);
  }
  const int error = errno;
  if (written != 0) {
    return StillWriteResult::Saved(path);
  }
  return StillWriteResult::Failed(path, error, png.LastError());
}

}  // namespace

StillWriteResult StillSave::Save(C1394Dcam& camera, uint32_t cameraIndex, const std::string& path,
                                 StillKind kind, int32_t frameIndex) {
  if (path.empty()) {
    return StillWriteResult::Failed(path, 0, "no file name was given");
  }
  StreamStatistics statistics;
  if (camera.ReadStreamStatistics(cameraIndex, &statistics) == 0) {
    return StillWriteResult::Failed(path, 0, kNoStream);
  }
  if (statistics.newestSlot < 0) {
    return StillWriteResult::Failed(path, 0, kNoFrame);
  }
  if (kind == StillKind::kPng) {
    return SavePng(camera, cameraIndex, path, frameIndex);
  }
  // The writers leave errno as the failing system call set it.
  errno = 0;
  const int saved = kind == StillKind::kBitmap
                        ? camera.SaveBitmap(cameraIndex, path.c_str(), frameIndex)
                        : camera.SaveJpeg(cameraIndex, path.c_str(), 100, 0, 0, frameIndex);
  const int error = errno;
  if (saved != 0) {
    return StillWriteResult::Saved(path);
  }
  return StillWriteResult::Failed(path, error,
                                  kind == StillKind::kBitmap
                                      ? "the BMP file could not be written"
                                      : "the JPEG file could not be written");
}

}  // namespace lumoxa
