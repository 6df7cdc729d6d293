#include "app/viewer_texts.h"

#include <charconv>

namespace lumoxa {

namespace {

constexpr int32_t kFirstFormat7Mode = 24;
constexpr int32_t kColorYuv422Code = 2;
constexpr int32_t kColorRgbCode = 4;
constexpr int32_t kColorRgb16Code = 6;

// %04d: at least four digits, a leading minus for negatives.
std::string FourDigits(int32_t value) {
  char digits[16];
  const int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude);
  std::string text(digits, end);
  if (text.size() < 4) text.insert(0, 4 - text.size(), '0');
  if (value < 0) text.insert(0, 1, '-');
  return text;
}

std::string Decimal(int32_t value) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, end);
}

const char* RateName(int32_t frameRateCode) {
  static const char* const kNames[] = {"1.875fps", "3.75fps", "7.5fps", "15fps", "30fps"};
  return frameRateCode >= 0 && frameRateCode <= 4 ? kNames[frameRateCode] : "?fps";
}

const char* ColorName(int32_t colorCode) {
  if (colorCode == kColorYuv422Code) return "YUV4:2:2";
  if (colorCode == kColorRgbCode) return "RGB";
  return "RGB16";
}

}  // namespace

std::string ViewerTexts::BufferIndexPane(bool connected, int32_t currentIndex, int32_t frameCount) {
  if (!connected) return " Buffer Index ----/---- ";
  const std::string index = currentIndex >= 0 ? FourDigits(currentIndex) : "----";
  return " Buffer Index " + index + "/" + FourDigits(frameCount - 1) + " ";
}

std::string ViewerTexts::ViewRatePane(bool connected, float viewRate) {
  if (!connected || !(viewRate >= 0.0f)) return " View Rate ---.--- fps ";
  char digits[64];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<double>(viewRate),
                                 std::chars_format::fixed, 3);
  return " View Rate " + std::string(digits, end) + " fps ";
}

std::string ViewerTexts::ConnectionSuffix(int32_t videoModeCode, int32_t colorCode,
                                          int32_t frameRateCode, int32_t width, int32_t height) {
  std::string text = " [" + Decimal(width) + "x" + Decimal(height) + "/";
  if (videoModeCode >= kFirstFormat7Mode && colorCode == kColorRgb16Code) return text + "RGB16]";
  return text + ColorName(colorCode) + "/" + RateName(frameRateCode) + "]";
}

}  // namespace lumoxa
