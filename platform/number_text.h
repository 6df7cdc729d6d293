#pragma once
// Numbers as every option of the program and of the simulator writes them:
// decimal or 0x hex. A leading zero is only a zero ("010" is ten, never an
// octal eight), and the whole text must be the number. A caller that reads
// register offsets and values asks for Digits::kHex: their digits are hex even
// without the 0x, as register maps write them.

#include <cstdint>
#include <string_view>

namespace lumoxa {

// How digits without a 0x prefix are read.
enum class Digits { kDecimal, kHex };

// True with *value set when `text` is a number no larger than `max`: 0x/0X
// and hex digits, or digits read as `digits` says. False (and *value
// untouched) for an empty text, a sign, spaces, anything after the digits, or
// a number above `max`.
bool ParseNumber(std::string_view text, uint64_t max, uint64_t* value,
                 Digits digits = Digits::kDecimal);
// The same within 32 bits.
bool ParseNumber32(std::string_view text, uint32_t* value, Digits digits = Digits::kDecimal);

}  // namespace lumoxa
