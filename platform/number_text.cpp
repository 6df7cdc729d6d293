/*
 * Reads a whole string as an unsigned decimal or hex number, with ParseNumber32 narrowing the
 * 64-bit result after limiting it to UINT32_MAX.
 */
#include "platform/number_text.h"

namespace lumoxa {

namespace {

int DigitValue(char c, uint64_t base) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (base == 16 && c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (base == 16 && c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

}  // namespace

bool ParseNumber(std::string_view text, uint64_t max, uint64_t* value, Digits digits) {
  uint64_t base = digits == Digits::kHex ? 16 : 10;
  // A bare "0x" is too short to match, so its 'x' fails as a digit.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) {
    return false;
  }
  uint64_t result = 0;
  for (const char c : text) {
    const int digit = DigitValue(c, base);
    if (digit < 0) {
      return false;
    }
    const auto d = static_cast<uint64_t>(digit);
    // Tested before multiplying, so result cannot overflow: with max 255, 25 accepts 5 (250 / 10 =
    // 25) but not 6 (249 / 10 = 24). When d > max the subtraction wraps, hence the second test.
    if (result > (max - d) / base || d > max) {
      return false;
    }
    result = result * base + d;
  }
  *value = result;
  return true;
}

bool ParseNumber32(std::string_view text, uint32_t* value, Digits digits) {
  uint64_t wide = 0;
  if (!ParseNumber(text, UINT32_MAX, &wide, digits)) {
    return false;
  }
  *value = static_cast<uint32_t>(wide);
  return true;
}

}  // namespace lumoxa
