#pragma once
// Writes one raw frame of the camera's coding as a BMP, JPEG or PNG file:
// converted to BGR for BMP, JPEG and 8-bit PNG, kept as the camera's 16-bit
// samples for the PNG of Mono 16 and RGB 16. One object per thread: it owns
// the scratch image it converts into.

#include <cstdint>
#include <string>
#include <vector>

#include "camera/frame_pattern.h"

namespace lumoxa {

class C1394Dcam;

// The frames of a stream: coding, size and the bytes a frame buffer holds.
struct FrameFormat {
  int32_t colorCode = 7;
  int32_t width = 0;
  int32_t height = 0;
  // Bytes of a raw frame buffer: at least what the conversion reads, so that
  // no frame the camera sends makes a conversion read beyond it.
  size_t bufferBytes = 0;
};

struct JpegSettings {
  int32_t quality = 100;
  bool progressive = false;
  bool greyscale = false;
};

class StillOutput {
 public:
  // camera provides the conversion (its colour tables are only read).
  StillOutput(const C1394Dcam& camera, const FrameFormat& format, const JpegSettings& jpeg);

  // Writes raw (format.bufferBytes long) to path as type. "" on success,
  // otherwise why it failed, with the system's reason where there is one.
  std::string Write(const std::string& path, StillType type, const uint8_t* raw);

  // The frame buffer size for a coding and size, at least frameBytes.
  static size_t BufferBytes(int32_t colorCode, uint32_t width, uint32_t height, size_t frameBytes);

 private:
  const C1394Dcam& m_camera;
  FrameFormat m_format;
  JpegSettings m_jpeg;
  std::vector<uint8_t> m_bgr;
};

}  // namespace lumoxa
