/*
 * Saves one ring slot to a file and reports the outcome as a StillWriteResult. Save first rules
 * out an empty path, a camera without statistics and a ring without a frame, so these get their
 * own message. PNG then goes through SavePng, which copies the slot and writes it with
 * StillOutput, while BMP and JPEG are left to the camera object.
 */
#include "camera/still_save.h"

#include <cerrno>

#include "camera/c1394_dcam.h"
#include "camera/ring_frame.h"
#include "camera/still_output.h"
#include "camera/stream_statistics.h"

namespace lumoxa {

namespace {

constexpr const char* kNoStream = "the camera is not connected";
constexpr const char* kNoFrame = "the camera has not sent a frame yet";

// Copies the slot first, so that the file is written from the copy and not from a slot the stream
// may refill.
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
  // The JPEG settings are placeholders that the PNG route does not read.
  StillOutput output(camera, FrameFormat{g.colorCode, g.width, g.height, frame.ByteCount()},
                     JpegSettings{});
  // StillOutput does not clear errno on its PNG route, so it is done here.
  errno = 0;
  const std::string failure = output.Write(path, StillType::kPng, frame.Bytes());
  // Taken at once, before building the result can change errno.
  const int error = errno;
  if (failure.empty()) {
    return StillWriteResult::Saved(path);
  }
  return StillWriteResult::Failed(path, error, failure);
}

}  // namespace

StillWriteResult StillSave::Save(C1394Dcam& camera, uint32_t cameraIndex, const std::string& path,
                                 StillKind kind, int32_t frameIndex) {
  // The error number is 0 for refusals like this one, where no system call failed.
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
