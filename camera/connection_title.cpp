/*
 * Builds the bracketed title text for a connection from its size, colour coding and rate. The mode
 * code decides the source of the rate: below kFormat7First it is the name of the rate code, from
 * there on the frames per second passed in. Codes outside the name tables give a placeholder, so
 * no input has to be checked beforehand.
 */
#include "camera/connection_title.h"

#include <charconv>

#include "camera/format7_rate.h"
#include "protocol/iidc_modes.h"

namespace lumoxa {

namespace {

// The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of room
// and ec needs no test.
std::string Decimal(int32_t value) {
  char digits[16];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value);
  return std::string(digits, end);
}

}  // namespace

const char* ConnectionTitle::CodingName(int32_t colorCode) {
  static const char* const kNames[iidc::kColorCodingCount] = {
      "Mono8", "YUV4:1:1", "YUV4:2:2", "YUV4:4:4", "RGB", "Mono16", "RGB16"};
  return colorCode >= 0 && colorCode < iidc::kColorCodingCount ? kNames[colorCode] : "?";
}

const char* ConnectionTitle::RateName(int32_t frameRateCode) {
  static const char* const kNames[iidc::kFrameRateCount] = {"1.875fps", "3.75fps", "7.5fps",
                                                            "15fps",    "30fps",   "60fps"};
  return frameRateCode >= 0 && frameRateCode < iidc::kFrameRateCount ? kNames[frameRateCode]
                                                                     : "?fps";
}

std::string ConnectionTitle::Suffix(int32_t videoModeCode, int32_t colorCode, int32_t frameRateCode,
                                    int32_t width, int32_t height, double format7FramesPerSecond) {
  std::string text = " [" + Decimal(width) + "x" + Decimal(height) + "/" + CodingName(colorCode);
  if (videoModeCode >= iidc::kFormat7First) {
    const std::string rate = Format7Rate::Text(format7FramesPerSecond);
    // The slash is added together with the rate, so an unknown rate leaves no dangling separator.
    return text + (rate.empty() ? "" : "/" + rate) + "]";
  }
  return text + "/" + RateName(frameRateCode) + "]";
}

}  // namespace lumoxa
