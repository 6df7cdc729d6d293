#pragma once
// Writes a baseline JFIF file through libjpeg from a bottom-up BGR image, the
// output of ColorConverter::ConvertToBgr.

#include <cstdint>
#include <optional>

namespace lumoxa {

// Why a compression was abandoned: the library reported an error (for
// example a failed write), or the row-pointer array could not be allocated.
enum class JpegErr : int32_t {
  kLibrary = 0,
  kRowPointers = 1,
};

class JpegWriter {
 public:
  // image holds ColorConverter::BgrStride(width) * height bytes, the last
  // picture row first. quality 0..100 (libjpeg clamps it), always with
  // baseline quantisation tables; a nonzero greyscale writes one component,
  // a nonzero progressive a progressive scan script. Returns 1 when the file
  // was written; 0 otherwise. A failure, also part way through the
  // compression, leaves an earlier file of that name as it was (StillFile).
  // The compressor, every buffer and the file are released on every path.
  int32_t Write(const char* path, const uint8_t* image, int32_t width, int32_t height,
                int32_t quality, int32_t progressive, int32_t greyscale);

  // The cause of the last Write's failure once the file was open; empty when
  // it succeeded or failed before compressing.
  std::optional<JpegErr> LastError() const { return m_lastError; }

 private:
  std::optional<JpegErr> m_lastError;
};

}  // namespace lumoxa
