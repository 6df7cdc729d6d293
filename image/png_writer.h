#pragma once
// Writes PNG files through libpng: 8-bit RGB from a bottom-up BGR image (the
// output of ColorConverter::ConvertToBgr, so every colour coding), and 16-bit
// grey or RGB from the camera's own 16-bit samples (Mono 16, RGB 16), whose
// significant bits are kept rather than cut to 8.
//
// The file is written through StillFile: under a temporary name in the
// target's folder, renamed over the target only when it is complete.

#include <cstdint>
#include <string>

namespace lumoxa {

class PngWriter {
 public:
  // image holds ColorConverter::BgrStride(width) * height bytes, the last
  // picture row first. 1 when the file was written; 0 otherwise.
  int32_t WriteBgr(const char* path, const uint8_t* image, int32_t width, int32_t height);

  // samples holds width x height x channels big-endian 16-bit samples in
  // raster order (top row first), as the camera sends Mono 16 (1 channel) and
  // RGB 16 (3 channels), with significantBits (1..16) in the low bits. They
  // are written as 16-bit samples scaled to the full range (the significant
  // bits at the top, repeated into the low bits) with an sBIT chunk naming
  // significantBits, so a reader recovers each sample exactly by shifting
  // right by 16 - significantBits. 1 when the file was written; 0 otherwise.
  int32_t WriteSamples16(const char* path, const uint8_t* samples, int32_t width, int32_t height,
                         int32_t channels, int32_t significantBits);

  // Why the last write failed: the system's message (from errno) or
  // libpng's; empty after success.
  const std::string& LastError() const { return m_lastError; }

 private:
  struct Image;
  int32_t Write(const char* path, const Image& image);

  std::string m_lastError;
};

}  // namespace lumoxa
