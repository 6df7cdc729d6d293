#pragma once
// Conversion of the seven IIDC pixel codings to 24-bit BGR laid out as a
// bottom-up device-independent bitmap (each row padded to a multiple of 4
// bytes, the last picture row first in memory), as stills are written, or
// to the top-down 32-bit pixels a window shows.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "protocol/iidc_modes.h"  // ColorCode

namespace lumoxa {

namespace packed {
struct RowSet;
}

// Which code converts the frames. The packed paths give the same bytes as
// the plain table path; they only differ in speed. SSE2 converts Mono 8,
// Mono 16 and the three YUV codings; AVX2 and AVX-512 (with its BW and VBMI
// extensions) every coding.
enum class ConvertPath : int32_t {
  kPlain = 0,
  kSse2 = 1,
  kAvx2 = 2,
  kAvx512 = 3,
};

class ColorConverter {
 public:
  // Builds the tables for 16-bit samples that keep their high byte, and picks
  // the fastest path the processor offers.
  ColorConverter();

  // Fills the five YUV tables and stores how 16-bit samples are cut to 8 bits:
  // a nonzero highByteFlag keeps the most significant byte (shift 8);
  // otherwise the samples are significantBits wide and shifted right by
  // significantBits - 8 (never below 0). Not to be called while another
  // thread converts.
  void BuildColorTables(int32_t highByteFlag, int32_t significantBits);

  // Converts one frame of colorCode at width x height. dst receives
  // BgrStride(width) * height bytes; the padding bytes at each row's end are
  // left as they were. src holds SourceRowBytes(colorCode, width) * height
  // bytes: rows follow each other without padding, 16-bit samples big-endian.
  // Any colorCode outside 0..6, or a width or height below 1, leaves dst
  // untouched.
  void ConvertToBgr(int32_t colorCode, uint8_t* dst, const uint8_t* src, int32_t width,
                    int32_t height) const;

  // Converts one frame as ConvertToBgr does, into top-down rows of 32-bit
  // pixels: row r of the picture at dst + r x dstStride, each pixel the
  // bytes B G R 0xFF (a window's RGB32, 0xFFRRGGBB, on the little-endian
  // hosts this builds for) with exactly the B, G and R that ConvertToBgr
  // gives. dstStride is at least 4 x width; the bytes beyond 4 x width in a
  // row are left as they were. The same arguments as ConvertToBgr leave dst
  // untouched, and so does a dstStride below 4 x width.
  void ConvertToRgb32(int32_t colorCode, uint8_t* dst, size_t dstStride, const uint8_t* src,
                      int32_t width, int32_t height) const;

  // True when a packed-integer path converts (SSE2, AVX2 or AVX-512,
  // whichever Path() says); the camera object's HasMmx answers with it.
  bool HasMmx() const;
  ConvertPath Path() const;

  // Uses the wanted path, or the best one below it that this processor runs;
  // returns the path now in use. kPlain forces the table path everywhere.
  ConvertPath SetPath(ConvertPath wanted);

  // The fastest path of this processor, decided from CPUID.
  static ConvertPath BestPath();

  // 3 x width raised to the next multiple of 4: the destination row stride.
  static size_t BgrStride(int32_t width);

  // Bytes of one source row. YUV 4:2:2 and 4:1:1 rows hold whole groups
  // (4 bytes per 2 pixels, 6 bytes per 4 pixels), as the camera sends them,
  // so a width that is not a multiple of the group size still ends in a whole
  // group whose surplus pixels are not drawn. 0 for an unknown coding.
  static size_t SourceRowBytes(int32_t colorCode, int32_t width);

  // Destination images of at least this many bytes are written by the AVX2
  // and AVX-512 paths with streaming stores, which skip reading the lines in
  // before overwriting them. Measured with frames from memory (bench_convert,
  // Stores cases, YUV 4:2:2), streaming converts every size from 320 x 240
  // on a quarter to a third faster; counting the paint that reads the image
  // afterwards, an image of 230 KB (320 x 240) written through the cache is
  // painted from it and comes out even, one of 360 KB (400 x 300) or more
  // is still 10 to 25 % faster streamed.
  static constexpr size_t kStreamingBytes = 256 * 1024;

  // Moves the streaming threshold (for measurements and tests); 0 streams
  // every image, SIZE_MAX none. Not to be called while another thread
  // converts.
  void SetStreamingBytes(size_t bytes) { m_streamingBytes = bytes; }
  size_t StreamingBytes() const { return m_streamingBytes; }

  // Right shift that turns a 16-bit sample into the 8 bits shown.
  int32_t SampleShift() const { return m_sampleShift; }

 private:
  // P is the bytes of a destination pixel: 3 (BGR) or 4 (B G R 0xFF).
  // Destination row r of the picture is at dst + r x stride, or with
  // bottomUp at dst + (height - 1 - r) x stride.
  template <int32_t P>
  void ConvertFrame(int32_t colorCode, uint8_t* dst, size_t stride, bool bottomUp,
                    const uint8_t* src, int32_t width, int32_t height) const;
  template <int32_t P>
  int32_t PackedRows(int32_t colorCode, ConvertPath path, bool stream, const packed::RowSet& rows,
                     int32_t width) const;
  template <int32_t P>
  void PlainRow(int32_t colorCode, uint8_t* dst, const uint8_t* src, int32_t first,
                int32_t last) const;
  template <int32_t P>
  void StoreYuv(uint8_t* dst, int32_t y, int32_t u, int32_t v) const;
  template <int32_t P>
  void Mono8Row(uint8_t* dst, const uint8_t* src, int32_t first, int32_t last) const;
  template <int32_t P>
  void Yuv411Row(uint8_t* dst, const uint8_t* src, int32_t first, int32_t last) const;
  template <int32_t P>
  void Yuv422Row(uint8_t* dst, const uint8_t* src, int32_t first, int32_t last) const;
  template <int32_t P>
  void Yuv444Row(uint8_t* dst, const uint8_t* src, int32_t first, int32_t last) const;
  template <int32_t P>
  void Rgb8Row(uint8_t* dst, const uint8_t* src, int32_t first, int32_t last) const;
  template <int32_t P>
  void Mono16Row(uint8_t* dst, const uint8_t* src, int32_t first, int32_t last) const;
  template <int32_t P>
  void Rgb16Row(uint8_t* dst, const uint8_t* src, int32_t first, int32_t last) const;

  // Contributions scaled by 256 (full-range BT.601 coefficients x 256).
  int32_t m_vToRed[256];
  int32_t m_uToGreen[256];
  int32_t m_vToGreen[256];
  int32_t m_uToBlue[256];
  int32_t m_y[256];
  int32_t m_highByteFlag = 1;
  int32_t m_significantBits = 16;
  int32_t m_sampleShift = 8;
  size_t m_streamingBytes = kStreamingBytes;
  std::atomic<ConvertPath> m_path{ConvertPath::kPlain};
};

}  // namespace lumoxa
