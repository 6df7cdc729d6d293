#pragma once
// Packed-integer row converters behind ColorConverter. Each converts the
// leading part of one source row, or of each row of a set, and returns how
// many pixels of a row it wrote, always a multiple of the coding's group
// size; the table path finishes the rows from there. A destination pixel is
// kPixelBytes wide: 3 for BGR, 4 for the 32-bit pixels B G R 0xFF a window
// shows, which carry the same B, G and R bytes. None reads past the row's
// ColorConverter::SourceRowBytes nor writes past its kPixelBytes x width
// bytes.
//
// The YUV arithmetic runs in signed 16-bit lanes and gives exactly the table
// results. With u = U - 128 and v = V - 128, a table sum 256 Y + c shifted
// right by 8 is Y + floor(c / 256), and
//   floor(454 u / 256)          = mulhi16(256 u, 454)
//   floor(359 v / 256)          = mulhi16(256 v, 359)
//   floor((-88 u - 183 v) / 256) = (mulhi16(256 u, -44 * 256)
//                                  + mulhi16(256 v, -183 * 128)) >> 7
// where mulhi16(a, b) = floor(a b / 65536) and the two terms of the last line
// are -44 u and floor(-183 v / 2), whose sum is floor((-88 u - 183 v) / 2).
// 256 u is (U << 8) ^ 0x8000 in a 16-bit lane. Saturating to 0..255 is the
// table path's clamp.

#include <cstdint>

namespace lumoxa::packed {

// Up to kMaxRows rows of a frame, their sources and destinations, converted
// together.
struct RowSet {
  static constexpr int32_t kMaxRows = 4;
  const uint8_t* src[kMaxRows];
  uint8_t* dst[kMaxRows];
  int32_t count;
};

#if defined(__x86_64__)
#define LUMOXA_PACKED_X86 1

// Each function exists for kPixelBytes 3 and 4.
template <int32_t kPixelBytes>
int32_t Mono8RowSse2(const uint8_t* src, uint8_t* dst, int32_t width);
template <int32_t kPixelBytes>
int32_t Yuv411RowSse2(const uint8_t* src, uint8_t* dst, int32_t width);
template <int32_t kPixelBytes>
int32_t Yuv422RowSse2(const uint8_t* src, uint8_t* dst, int32_t width);
template <int32_t kPixelBytes>
int32_t Yuv444RowSse2(const uint8_t* src, uint8_t* dst, int32_t width);
template <int32_t kPixelBytes>
int32_t Mono16RowSse2(const uint8_t* src, uint8_t* dst, int32_t width, int32_t shift);

// The AVX2 rows convert pixels 0 up to the returned count. With `stream`
// they write through streaming stores where the row's alignment allows,
// which skip reading the destination lines into the cache; FinishStreaming
// must then run before the image is handed on. The 16-bit rows take samples
// shifted right by `shift` (0 to 16).
template <int32_t kPixelBytes>
int32_t Mono8RowsAvx2(const RowSet& rows, int32_t width, bool stream);
template <int32_t kPixelBytes>
int32_t Yuv411RowsAvx2(const RowSet& rows, int32_t width, bool stream);
template <int32_t kPixelBytes>
int32_t Yuv422RowsAvx2(const RowSet& rows, int32_t width, bool stream);
template <int32_t kPixelBytes>
int32_t Yuv444RowsAvx2(const RowSet& rows, int32_t width, bool stream);
template <int32_t kPixelBytes>
int32_t Mono16RowsAvx2(const RowSet& rows, int32_t width, int32_t shift, bool stream);
void FinishStreaming();
// RGB 8 and RGB 16 into 32-bit pixels, in blocks that stream.
int32_t Rgb8RowsRgb32Avx2(const RowSet& rows, int32_t width, bool stream);
int32_t Rgb16RowsRgb32Avx2(const RowSet& rows, int32_t width, int32_t shift, bool stream);
// RGB 8 and RGB 16 into BGR, in blocks that stream.
int32_t Rgb8RowsAvx2(const RowSet& rows, int32_t width, bool stream);
int32_t Rgb16RowsAvx2(const RowSet& rows, int32_t width, int32_t shift, bool stream);

// The AVX-512 rows (BW and VBMI) convert every whole group of each row and
// return that count; they stream as the AVX2 rows do.
template <int32_t kPixelBytes>
int32_t Mono8RowsAvx512(const RowSet& rows, int32_t width, bool stream);
template <int32_t kPixelBytes>
int32_t Yuv411RowsAvx512(const RowSet& rows, int32_t width, bool stream);
template <int32_t kPixelBytes>
int32_t Yuv422RowsAvx512(const RowSet& rows, int32_t width, bool stream);
template <int32_t kPixelBytes>
int32_t Yuv444RowsAvx512(const RowSet& rows, int32_t width, bool stream);
template <int32_t kPixelBytes>
int32_t Rgb8RowsAvx512(const RowSet& rows, int32_t width, bool stream);
template <int32_t kPixelBytes>
int32_t Mono16RowsAvx512(const RowSet& rows, int32_t width, int32_t shift, bool stream);
template <int32_t kPixelBytes>
int32_t Rgb16RowsAvx512(const RowSet& rows, int32_t width, int32_t shift, bool stream);

#endif

}  // namespace lumoxa::packed
