/*
 * Picks one pixel out of a raw frame and turns its values into text. Locate works out which bytes
 * the pixel lies in, stores the camera's values and rebuilds those bytes as a picture one pixel
 * wide; PixelProbe::Read in the header hands that picture to the converter and adds the colour.
 * StatusText works from the finished PixelValue alone, so Read has to come first. Nothing is kept
 * between calls.
 */
#include "image/pixel_probe.h"

#include <algorithm>
#include <charconv>

#include "image/color_converter.h"
#include "protocol/iidc_modes.h"

namespace lumoxa {

namespace {

// Big-endian pair to a number: 0x03 0xFF gives 1023.
uint32_t Sample16(const uint8_t* p) { return static_cast<uint32_t>(p[0] << 8 | p[1]); }

// to_chars ignores the locale and writes no terminator, hence the append up to end; 16 characters
// are more than the 10 digits of the largest value, so ec needs no check.
void Append(std::string* text, uint32_t number) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  text->append(digits, end);
}

void Append(std::string* text, int32_t number) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, number);
  text->append(digits, end);
}

const char* RawLabel(int32_t colorCode) {
  switch (colorCode) {
    case kColorMono8:
      return "Mono8";
    case kColorYuv411:
    case kColorYuv422:
    case kColorYuv444:
      return "YUV";
    case kColorRgb8:
      return "RGB8";
    case kColorMono16:
      return "Mono16";
    case kColorRgb16:
      return "RGB16";
    default:
      return "";
  }
}

}  // namespace

// Position and coding are stored before the checks, so a refused pixel still says where it was. A
// refusal leaves valid untouched, so the caller passes a fresh value; source needs room for 6
// bytes.
bool PixelProbe::Locate(const FrameView& frame, int32_t x, int32_t y, PixelValue* value,
                        uint8_t* source) {
  value->x = x;
  value->y = y;
  value->colorCode = frame.colorCode;
  if (frame.bytes == nullptr || frame.width <= 0 || frame.height <= 0 || x < 0 || y < 0 ||
      x >= frame.width || y >= frame.height) {
    return false;
  }
  const size_t rowBytes = ColorConverter::SourceRowBytes(frame.colorCode, frame.width);
  if (rowBytes == 0) {
    return false;
  }
  const size_t row = static_cast<size_t>(y) * rowBytes;
  const auto px = static_cast<size_t>(x);
  // Where the pixel's group starts and how many bytes it takes.
  size_t offset = 0;
  size_t groupBytes = 0;
  switch (frame.colorCode) {
    case kColorMono8:
      offset = px;
      groupBytes = 1;
      break;
    case kColorYuv411:
      // Dividing first finds the group: pixel 6 is in group 1, at byte 6 of the row.
      offset = px / 4 * 6;
      groupBytes = 6;
      break;
    case kColorYuv422:
      offset = px / 2 * 4;
      groupBytes = 4;
      break;
    case kColorYuv444:
    case kColorRgb8:
      offset = px * 3;
      groupBytes = 3;
      break;
    case kColorMono16:
      offset = px * 2;
      groupBytes = 2;
      break;
    default:  // RGB 16
      offset = px * 6;
      groupBytes = 6;
      break;
  }
  offset += row;
  // The first test keeps the unsigned subtraction from wrapping. With 10 bytes, a 4-byte group at
  // offset 8 has only 2 left and is refused.
  if (offset > frame.byteCount || frame.byteCount - offset < groupBytes) {
    return false;
  }
  const uint8_t* g = frame.bytes + offset;
  switch (frame.colorCode) {
    case kColorMono8:
      value->rawCount = 1;
      value->raw[0] = g[0];
      source[0] = g[0];
      break;
    case kColorYuv411: {
      // U Y0 Y1 V Y2 Y3: four pixels share U and V.
      static constexpr int32_t kLuma[4] = {1, 2, 4, 5};
      const uint8_t luma = g[kLuma[px % 4]];
      value->rawCount = 3;
      value->raw[0] = luma;
      value->raw[1] = g[0];
      value->raw[2] = g[3];
      // This pixel's luma fills all four places, so the group stands for it alone and keeps the
      // coding's byte order.
      const uint8_t one[6] = {g[0], luma, luma, g[3], luma, luma};
      std::copy(one, one + 6, source);
      break;
    }
    case kColorYuv422: {
      // U Y0 V Y1: two pixels share U and V.
      const uint8_t luma = px % 2 == 0 ? g[1] : g[3];
      value->rawCount = 3;
      value->raw[0] = luma;
      value->raw[1] = g[0];
      value->raw[2] = g[2];
      const uint8_t one[4] = {g[0], luma, g[2], luma};
      std::copy(one, one + 4, source);
      break;
    }
    case kColorYuv444:
      // U Y V.
      value->rawCount = 3;
      // Stored as Y U V like the other YUV codings, not in byte order.
      value->raw[0] = g[1];
      value->raw[1] = g[0];
      value->raw[2] = g[2];
      std::copy(g, g + 3, source);
      break;
    case kColorRgb8:
      value->rawCount = 3;
      value->raw[0] = g[0];
      value->raw[1] = g[1];
      value->raw[2] = g[2];
      std::copy(g, g + 3, source);
      break;
    case kColorMono16:
      value->rawCount = 1;
      value->raw[0] = Sample16(g);
      std::copy(g, g + 2, source);
      break;
    default:
      value->rawCount = 3;
      value->raw[0] = Sample16(g);
      value->raw[1] = Sample16(g + 2);
      value->raw[2] = Sample16(g + 4);
      std::copy(g, g + 6, source);
      break;
  }
  value->valid = true;
  return true;
}

std::string PixelProbe::StatusText(const PixelValue& value) {
  if (!value.valid) {
    return "";
  }
  std::string text = "x ";
  Append(&text, value.x);
  text += " y ";
  Append(&text, value.y);
  text += "  RGB ";
  Append(&text, static_cast<uint32_t>(value.red));
  text += ' ';
  Append(&text, static_cast<uint32_t>(value.green));
  text += ' ';
  Append(&text, static_cast<uint32_t>(value.blue));
  text += "  ";
  text += RawLabel(value.colorCode);
  // The bound of 3 keeps the index inside raw whatever rawCount says.
  for (int32_t i = 0; i < value.rawCount && i < 3; ++i) {
    text += ' ';
    Append(&text, value.raw[i]);
  }
  return text;
}

}  // namespace lumoxa
