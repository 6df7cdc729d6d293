/*
 * Builds each status-pane text from the arguments alone, keeping no state between calls, and hands
 * the title suffix on to ConnectionTitle.
 */
#include "app/viewer_texts.h"

#include <charconv>

#include "camera/connection_title.h"

namespace lumoxa {

namespace {

// %04d: at least four digits, a leading minus for negatives.
std::string FourDigits(int32_t value) {
  char digits[16];
  // Widened before negating, since the lowest int32_t has no positive counterpart in 32 bits.
  const int64_t magnitude = value < 0 ? -static_cast<int64_t>(value) : value;
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, magnitude);
  std::string text(digits, end);
  if (text.size() < 4) {
    text.insert(0, 4 - text.size(), '0');
  }
  if (value < 0) {
    text.insert(0, 1, '-');
  }
  return text;
}

}  // namespace

std::string ViewerTexts::BufferIndexPane(bool connected, int32_t currentIndex, int32_t frameCount) {
  if (!connected) {
    return " Buffer Index ----/---- ";
  }
  // Slot 0 is a real picture, so only a negative index shows dashes: 7 of 30 frames reads
  // "0007/0029".
  const std::string index = currentIndex >= 0 ? FourDigits(currentIndex) : "----";
  return " Buffer Index " + index + "/" + FourDigits(frameCount - 1) + " ";
}

std::string ViewerTexts::ViewRatePane(bool connected, float viewRate) {
  // Written as a negated >= so that a NaN rate, which fails every comparison, also shows dashes.
  if (!connected || !(viewRate >= 0.0f)) {
    return " View Rate ---.--- fps ";
  }
  // Even the largest float needs only 39 digits, a point and three decimals, so the conversion
  // always fits.
  char digits[64];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, static_cast<double>(viewRate),
                                 std::chars_format::fixed, 3);
  return " View Rate " + std::string(digits, end) + " fps ";
}

std::string ViewerTexts::ConnectionSuffix(int32_t videoModeCode, int32_t colorCode,
                                          int32_t frameRateCode, int32_t width, int32_t height) {
  return ConnectionTitle::Suffix(videoModeCode, colorCode, frameRateCode, width, height);
}

}  // namespace lumoxa
