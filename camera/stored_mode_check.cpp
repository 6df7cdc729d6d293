#include "camera/stored_mode_check.h"

#include "camera/video_mode_table.h"

namespace lumoxa {

namespace {

constexpr int64_t kMaxFormat7Side = 0xFFFF;  // a 16-bit field of IMAGE_SIZE

bool Refuse(std::string* reason, const char* text) {
  if (reason != nullptr) {
    *reason = text;
  }
  return false;
}

}  // namespace

bool StoredModeCheck::CheckStored(const StoredMode& mode, std::string* reason) {
  if (mode.videoMode >= 0 && mode.videoMode < kFixedModeCount) {
    const auto code = static_cast<int32_t>(mode.videoMode);
    if (VideoModeTable::BytesPerFrame(code) == 0) {
      return Refuse(reason, "reserved video mode");
    }
    if (mode.frameRate < 0 || mode.frameRate >= kFrameRateCount) {
      return Refuse(reason, "frame rate code out of range");
    }
    if (VideoModeTable::QuadletsPerPacket(code, static_cast<int32_t>(mode.frameRate)) == 0) {
      return Refuse(reason, "the video mode has no such frame rate");
    }
    if (mode.colorCode != VideoModeTable::Color(code)) {
      return Refuse(reason, "pixel format does not match the video mode");
    }
    if (mode.width != VideoModeTable::Width(code) || mode.height != VideoModeTable::Height(code)) {
      return Refuse(reason, "image size does not match the video mode");
    }
    return true;
  }
  if (mode.videoMode >= kFormat7First && mode.videoMode <= kFormat7Last) {
    if (mode.colorCode < 0 || mode.colorCode >= kColorNone) {
      return Refuse(reason, "pixel format out of range");
    }
    if (mode.width < 1 || mode.width > kMaxFormat7Side || mode.height < 1 ||
        mode.height > kMaxFormat7Side) {
      return Refuse(reason, "image size out of range");
    }
    // The rate of a Format_7 mode is kept only for the record; it is never
    // programmed, but a value outside the codes is still a damaged entry.
    if (mode.frameRate < 0 || mode.frameRate >= kFrameRateCount) {
      return Refuse(reason, "frame rate code out of range");
    }
    return true;
  }
  return Refuse(reason, "video mode code out of range");
}

bool StoredModeCheck::CheckAgainstCamera(const StoredMode& mode, const CameraGeometry& camera,
                                         std::string* reason) {
  if (!CheckStored(mode, reason)) {
    return false;
  }
  if (camera.width != mode.width || camera.height != mode.height) {
    return Refuse(reason, "the camera reports another image size");
  }
  if (camera.colorCode != mode.colorCode) {
    return Refuse(reason, "the camera reports another pixel format");
  }
  if (camera.bytesPerPacket == 0 || camera.bytesPerPacket > kMaxPacketBytes) {
    return Refuse(reason, "the camera reports an impossible packet size");
  }
  const uint64_t needed =
      VideoModeTable::ConversionSourceBytes(camera.colorCode, camera.width, camera.height);
  if (camera.bytesPerFrame < needed) {
    return Refuse(reason, "the camera's frame bytes do not hold the image");
  }
  if (camera.bytesPerFrame > kMaxFrameBytes) {
    return Refuse(reason, "frame size out of range");
  }
  if (VideoModeTable::IsFormat7Mode(static_cast<int32_t>(mode.videoMode))) {
    if (camera.width > camera.maxWidth || camera.height > camera.maxHeight) {
      return Refuse(reason, "image size above the camera's maximum");
    }
    if (camera.unitWidth == 0 || camera.unitHeight == 0 || camera.width % camera.unitWidth != 0 ||
        camera.height % camera.unitHeight != 0) {
      return Refuse(reason, "image size not a multiple of the camera's unit");
    }
  }
  return true;
}

}  // namespace lumoxa
