/*
 * Judges a video mode and words the refusal when it does not hold up. CheckStored looks at the
 * stored numbers alone: fixed modes must agree with the mode table, Format_7 modes only with
 * ranges. CheckAgainstCamera repeats that check and then compares the mode with the geometry the
 * camera reports, so its later steps can rely on values already in range. Both stop at the first
 * mismatch, which is the one the reason names. Describe and RecentRefusal build the text for the
 * user.
 */
#include "camera/stored_mode_check.h"

#include "camera/video_mode_table.h"

namespace lumoxa {

namespace {

constexpr int64_t kMaxFormat7Side = 0xFFFF;  // a 16-bit field of IMAGE_SIZE

// Returns false so that a check can store its reason and fail in one statement; a null reason is
// allowed.
bool Refuse(std::string* reason, const std::string& text) {
  if (reason != nullptr) {
    *reason = text;
  }
  return false;
}

std::string N(int64_t value) { return std::to_string(value); }

std::string Size(int64_t width, int64_t height) { return N(width) + " x " + N(height); }

}  // namespace

bool StoredModeCheck::CheckStored(const StoredMode& mode, std::string* reason) {
  // The range is tested on the 64-bit value before the cast, since 4294967299 cut to 32 bits would
  // pass as mode 3.
  if (mode.videoMode >= 0 && mode.videoMode < kFixedModeCount) {
    const auto code = static_cast<int32_t>(mode.videoMode);
    // A frame size of 0 in the table marks a mode number that has no format behind it.
    if (VideoModeTable::BytesPerFrame(code) == 0) {
      return Refuse(reason, "video mode " + N(code) + " is reserved");
    }
    if (mode.frameRate < 0 || mode.frameRate >= kFrameRateCount) {
      return Refuse(reason, "frame rate code " + N(mode.frameRate) + " is out of range (0 to " +
                                N(kFrameRateCount - 1) + ")");
    }
    // A valid rate code is not enough, as not every mode runs at every rate; 0 quadlets per packet
    // marks a pair that does not exist.
    if (VideoModeTable::QuadletsPerPacket(code, static_cast<int32_t>(mode.frameRate)) == 0) {
      return Refuse(reason,
                    "video mode " + N(code) + " has no frame rate code " + N(mode.frameRate));
    }
    if (mode.colorCode != VideoModeTable::Color(code)) {
      return Refuse(reason, "pixel format " + N(mode.colorCode) + " does not match video mode " +
                                N(code) + " (pixel format " + N(VideoModeTable::Color(code)) + ")");
    }
    // The size is fixed by the mode, so a stored size that differs means the entry contradicts
    // itself.
    if (mode.width != VideoModeTable::Width(code) || mode.height != VideoModeTable::Height(code)) {
      return Refuse(reason, "image size " + Size(mode.width, mode.height) +
                                " does not match video mode " + N(code) + " (" +
                                Size(VideoModeTable::Width(code), VideoModeTable::Height(code)) +
                                ")");
    }
    return true;
  }
  // Format_7 sizes are chosen freely within the camera's limits, so only ranges can be tested
  // until the camera has been asked.
  if (mode.videoMode >= kFormat7First && mode.videoMode <= kFormat7Last) {
    if (mode.colorCode < 0 || mode.colorCode >= kColorNone) {
      return Refuse(reason, "pixel format " + N(mode.colorCode) + " is out of range (0 to " +
                                N(kColorNone - 1) + ")");
    }
    if (mode.width < 1 || mode.width > kMaxFormat7Side || mode.height < 1 ||
        mode.height > kMaxFormat7Side) {
      return Refuse(reason, "image size " + Size(mode.width, mode.height) +
                                " is out of range (1 to " + N(kMaxFormat7Side) + " each way)");
    }
    // The rate of a Format_7 mode is kept only for the record; it is never
    // programmed, but a value outside the codes is still a damaged entry.
    if (mode.frameRate < 0 || mode.frameRate >= kFrameRateCount) {
      return Refuse(reason, "frame rate code " + N(mode.frameRate) + " is out of range (0 to " +
                                N(kFrameRateCount - 1) + ")");
    }
    return true;
  }
  return Refuse(reason, "video mode code " + N(mode.videoMode) + " is out of range (0 to " +
                            N(kFixedModeCount - 1) + ", Format_7 " + N(kFormat7First) + " to " +
                            N(kFormat7Last) + ")");
}

bool StoredModeCheck::CheckAgainstCamera(const StoredMode& mode, const CameraGeometry& camera,
                                         std::string* reason) {
  if (!CheckStored(mode, reason)) {
    return false;
  }
  // The unsigned 32-bit figures widen to 64 bits here, so no stored value can match by wrapping
  // round.
  if (camera.width != mode.width || camera.height != mode.height) {
    return Refuse(reason, "the camera reports the image size " + Size(camera.width, camera.height) +
                              ", not " + Size(mode.width, mode.height));
  }
  if (camera.colorCode != mode.colorCode) {
    return Refuse(reason, "the camera reports pixel format " + N(camera.colorCode) + ", not " +
                              N(mode.colorCode));
  }
  if (camera.bytesPerPacket == 0 || camera.bytesPerPacket > kMaxPacketBytes) {
    return Refuse(reason, "the camera reports an impossible packet size (" +
                              N(camera.bytesPerPacket) + " bytes)");
  }
  // Computed from the camera's figures, which by now equal the stored ones. The result is 64 bits
  // wide and is compared without narrowing.
  const uint64_t needed =
      VideoModeTable::ConversionSourceBytes(camera.colorCode, camera.width, camera.height);
  if (camera.bytesPerFrame < needed) {
    return Refuse(reason, "the camera's " + N(camera.bytesPerFrame) +
                              " frame bytes do not hold the image (" +
                              N(static_cast<int64_t>(needed)) + ")");
  }
  // The limit is 2147483647 bytes, the largest count a signed 32-bit integer holds.
  if (camera.bytesPerFrame > kMaxFrameBytes) {
    return Refuse(reason, "frame size " + N(camera.bytesPerFrame) + " bytes is out of range");
  }
  // Fixed modes end here, because the table has settled their size and the maximum and unit fields
  // apply to Format_7 only.
  if (VideoModeTable::IsFormat7Mode(static_cast<int32_t>(mode.videoMode))) {
    if (camera.width > camera.maxWidth || camera.height > camera.maxHeight) {
      return Refuse(reason, "image size " + Size(camera.width, camera.height) +
                                " is above the camera's maximum " +
                                Size(camera.maxWidth, camera.maxHeight));
    }
    // The zero tests must stay in front, as they keep the remainders from dividing by zero. With a
    // unit width of 8, 640 passes, while 644 leaves 4 and is refused.
    if (camera.unitWidth == 0 || camera.unitHeight == 0 || camera.width % camera.unitWidth != 0 ||
        camera.height % camera.unitHeight != 0) {
      return Refuse(reason, "image size " + Size(camera.width, camera.height) +
                                " is not a multiple of the camera's unit " +
                                Size(camera.unitWidth, camera.unitHeight));
    }
  }
  return true;
}

std::string StoredModeCheck::Describe(const StoredMode& mode) {
  return "VideoMode=" + N(mode.videoMode) + ", FrameRate=" + N(mode.frameRate) +
         ", PixelFormat=" + N(mode.colorCode) + ", Width=" + N(mode.width) +
         ", Height=" + N(mode.height);
}

// The reasons built above carry no full stop, so the closing text supplies it. An empty reason
// drops the colon as well.
std::string StoredModeCheck::RecentRefusal(const StoredMode& mode, const std::string& reason) {
  std::string text = "The stored connection (" + Describe(mode) + ") was refused";
  if (!reason.empty()) {
    text += ": " + reason;
  }
  return text + ". Choose the mode in the VIDEO SETTING dialog.";
}

}  // namespace lumoxa
