/*
 * Turns a picture in memory into a PNG file. Each public method checks its input, rearranges the
 * pixels into an Image with the top row first and samples in PNG order, and passes it to Write.
 * Write opens a StillFile, lets Encode run libpng on its stream, and commits only if that
 * succeeded. Failures on the way end as a return of 0 with the reason in m_lastError, which each
 * public call clears first.
 */
#include "image/png_writer.h"

#include <png.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <vector>

#include "image/color_converter.h"
#include "image/still_file.h"

namespace lumoxa {

namespace {

constexpr int32_t kMaxSide = 0x7FFFFFFF / 8;  // rows of 6 x width bytes stay 32-bit

// What OnPngError needs to get back into Encode: longjmp carries only an int, so the text travels
// beside the jump target.
struct ErrorState {
  std::jmp_buf jump;
  std::string message;
};

// libpng requires that an error handler does not return, so this one jumps to the setjmp in
// Encode. The text is stored first, in a string Encode owns.
void OnPngError(png_structp png, png_const_charp message) {
  auto* state = static_cast<ErrorState*>(png_get_error_ptr(png));
  state->message = message != nullptr ? message : "libpng error";
  std::longjmp(state->jump, 1);
}

// Warnings are dropped; with a null handler libpng would print them to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

struct PngLayout {
  png_uint_32 width;
  png_uint_32 height;
  int bitDepth;
  int colourType;
  int significantBits;
};

// Runs libpng over the rows into file; false with libpng's message. Kept
// apart so that nothing it declares lives across the error jump.
bool Encode(std::FILE* file, const PngLayout& layout, png_bytep* rows, std::string* message) {
  ErrorState state;
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
  if (png == nullptr) {
    *message = "libpng could not start";
    return false;
  }
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    *message = "libpng could not start";
    return false;
  }
  // Zero on the first pass; an error in the libpng calls below comes back here with 1, and both
  // structs are freed. It must therefore stand before those calls.
  if (setjmp(state.jump) != 0) {
    png_destroy_write_struct(&png, &info);
    *message = state.message;
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colourType,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Must precede png_write_info, which writes the chunk. 8-bit pictures and full 16-bit samples
  // skip it, as the depth already says everything.
  if (layout.significantBits != layout.bitDepth) {
    png_color_8 bits{};
    const auto sig = static_cast<png_byte>(layout.significantBits);
    bits.red = bits.green = bits.blue = bits.gray = sig;
    png_set_sBIT(png, info, &bits);
  }
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Zero means no system call left a reason, and strerror would then describe a success.
std::string SystemError(int error) { return error != 0 ? std::strerror(error) : "write failed"; }

}  // namespace

// One picture as rows of bytes the way libpng takes them.
struct PngWriter::Image {
  // The defaults describe 8-bit RGB, so WriteBgr sets only the size and the bytes.
  int32_t width = 0;
  int32_t height = 0;
  int colourType = PNG_COLOR_TYPE_RGB;
  int bitDepth = 8;
  int32_t channels = 3;
  int32_t significantBits = 8;
  std::vector<uint8_t> bytes;  // top row first, width x channels x bitDepth / 8 per row
};

int32_t PngWriter::WriteBgr(const char* path, const uint8_t* image, int32_t width, int32_t height) {
  m_lastError.clear();
  if (path == nullptr || image == nullptr || width <= 0 || height <= 0 || width > kMaxSide ||
      height > kMaxSide) {
    m_lastError = "no picture";
    return 0;
  }
  Image png;
  png.width = width;
  png.height = height;
  const size_t stride = ColorConverter::BgrStride(width);
  const size_t row = static_cast<size_t>(width) * 3;
  png.bytes.resize(row * static_cast<size_t>(height));
  for (int32_t y = 0; y < height; ++y) {
    // Flips the picture: with height 4, output row 0 reads source row 3. The source steps by the
    // converter's stride, the output by exactly 3 x width.
    const uint8_t* src = image + stride * static_cast<size_t>(height - 1 - y);
    uint8_t* dst = png.bytes.data() + row * static_cast<size_t>(y);
    for (int32_t x = 0; x < width; ++x) {
      dst[3 * x] = src[3 * x + 2];
      dst[3 * x + 1] = src[3 * x + 1];
      dst[3 * x + 2] = src[3 * x];
    }
  }
  return Write(path, png);
}

int32_t PngWriter::WriteSamples16(const char* path, const uint8_t* samples, int32_t width,
                                  int32_t height, int32_t channels, int32_t significantBits) {
  m_lastError.clear();
  // significantBits of 0 must be refused here: the filling loop below steps by it and would not
  // end.
  if (path == nullptr || samples == nullptr || width <= 0 || height <= 0 || width > kMaxSide ||
      height > kMaxSide || (channels != 1 && channels != 3) || significantBits < 1 ||
      significantBits > 16) {
    m_lastError = "no picture";
    return 0;
  }
  Image png;
  png.width = width;
  png.height = height;
  png.channels = channels;
  png.colourType = channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB;
  png.bitDepth = 16;
  png.significantBits = significantBits;
  const size_t count =
      static_cast<size_t>(width) * static_cast<size_t>(height) * static_cast<size_t>(channels);
  png.bytes.resize(2 * count);
  const int shift = 16 - significantBits;
  // Drops stray bits above the significant ones; 10 bits give 0x3FF.
  const uint32_t mask = (1u << significantBits) - 1;
  for (size_t i = 0; i < count; ++i) {
    const uint32_t sample =
        (static_cast<uint32_t>(samples[2 * i]) << 8 | samples[2 * i + 1]) & mask;
    // The significant bits at the top, their own high bits repeated below:
    // 0 stays 0 and the largest sample becomes 65535.
    uint32_t scaled = sample << shift;
    // With 10 bits, 0x201 moves up to 0x8040, and its copy 10 places lower adds 0x20: 0x8060,
    // which shifted right by 6 is 0x201 again. Narrower samples take more rounds.
    for (int filled = significantBits; filled < 16; filled += significantBits) {
      scaled |= sample << shift >> filled;
    }
    png.bytes[2 * i] = static_cast<uint8_t>(scaled >> 8);  // PNG samples are big-endian
    png.bytes[2 * i + 1] = static_cast<uint8_t>(scaled);
  }
  return Write(path, png);
}

int32_t PngWriter::Write(const char* path, const Image& image) {
  StillFile file;
  // Successful calls need not reset errno, so it is cleared before each step to keep an older
  // error from being reported.
  errno = 0;
  if (!file.Open(path)) {
    m_lastError = SystemError(errno);
    return 0;
  }
  std::vector<png_bytep> rows(static_cast<size_t>(image.height));
  const size_t rowBytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.channels) *
                          static_cast<size_t>(image.bitDepth / 8);
  for (size_t y = 0; y < rows.size(); ++y) {
    // The cast only satisfies libpng's row type. The rows point into image.bytes, which must stay
    // unchanged until Encode returns.
    rows[y] = const_cast<png_bytep>(image.bytes.data() + rowBytes * y);
  }
  PngLayout layout{static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height),
                   image.bitDepth, image.colourType, image.significantBits};
  std::string message;
  errno = 0;
  if (!Encode(file.Stream(), layout, rows.data(), &message)) {
    // A failed write reaches libpng as an error; errno keeps the system's reason.
    m_lastError = errno != 0 ? SystemError(errno) : message;
    file.Discard();
    return 0;
  }
  errno = 0;
  // Buffered data may reach the disk only now, so a full disk can still fail here. Commit removes
  // its own temporary file, so no Discard is needed.
  if (!file.Commit()) {
    m_lastError = SystemError(errno);
    return 0;
  }
  return 1;
}

}  // namespace lumoxa
