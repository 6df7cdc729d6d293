/*
 * Runs ParseNumber over a table of texts, each with a digit mode, an upper limit and the expected
 * outcome. Every row becomes its own test with the same body, which checks both the return value
 * and the output. An 0x prefix selects hex in decimal mode, while Digits::kHex reads bare digits
 * as hex too.
 */
#include "platform/number_text.h"

#include <gtest/gtest.h>

#include <string>

namespace lumoxa {
namespace {

struct NumberCase {
  const char* name;
  const char* text;
  Digits digits;
  // Inclusive: with k32, 4294967295 is accepted and 4294967296 refused.
  uint64_t max;
  bool accepted;
  // Compared only when accepted is true; refused rows carry a 0 that is not used.
  uint64_t value;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of the
// bytes of the struct.
void PrintTo(const NumberCase& c, std::ostream* os) { *os << c.name; }

class NumberText : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberText, ReadsDecimalOrHexAndRefusesTheRest) {
  const NumberCase& c = GetParam();
  // No accepted row expects 12345, so an output left unwritten cannot pass for a parsed number.
  uint64_t value = 12345;
  EXPECT_EQ(ParseNumber(c.text, c.max, &value, c.digits), c.accepted) << c.text;
  EXPECT_EQ(value, c.accepted ? c.value : 12345u) << "a refused text leaves the value alone";
}

constexpr uint64_t k32 = 0xFFFFFFFFu;

INSTANTIATE_TEST_SUITE_P(
    Cases, NumberText,
    ::testing::Values(
        NumberCase{"Decimal", "42", Digits::kDecimal, k32, true, 42},
        NumberCase{"LeadingZeroIsDecimalNotOctal", "010", Digits::kDecimal, k32, true, 10},
        NumberCase{"LowerHex", "0xdc", Digits::kDecimal, k32, true, 0xDC},
        NumberCase{"UpperHexPrefix", "0X82000000", Digits::kDecimal, k32, true, 0x82000000},
        NumberCase{"Zero", "0", Digits::kDecimal, k32, true, 0},
        NumberCase{"HexDigitsWithoutPrefix", "0600", Digits::kHex, k32, true, 0x600},
        NumberCase{"HexDigitsWithPrefix", "0x600", Digits::kHex, k32, true, 0x600},
        NumberCase{"LargestThatFits", "4294967295", Digits::kDecimal, k32, true, k32},
        NumberCase{"OneAboveTheLimit", "4294967296", Digits::kDecimal, k32, false, 0},
        NumberCase{"HexAboveTheLimit", "0x100000000", Digits::kDecimal, k32, false, 0},
        NumberCase{"Full64Bits", "0xFFFFFFFFFFFFFFFF", Digits::kDecimal, UINT64_MAX, true,
                   UINT64_MAX},
        NumberCase{"Above64Bits", "18446744073709551616", Digits::kDecimal, UINT64_MAX, false, 0},
        NumberCase{"SmallLimit", "11", Digits::kDecimal, 10, false, 0},
        NumberCase{"Empty", "", Digits::kDecimal, k32, false, 0},
        NumberCase{"PrefixAlone", "0x", Digits::kDecimal, k32, false, 0},
        NumberCase{"Minus", "-1", Digits::kDecimal, k32, false, 0},
        NumberCase{"Plus", "+1", Digits::kDecimal, k32, false, 0},
        NumberCase{"LeadingSpace", " 1", Digits::kDecimal, k32, false, 0},
        NumberCase{"TrailingGarbage", "12abc", Digits::kDecimal, k32, false, 0},
        NumberCase{"HexLetterInDecimal", "1f", Digits::kDecimal, k32, false, 0},
        NumberCase{"NotHexLetter", "0x1g", Digits::kDecimal, k32, false, 0}),
    [](const ::testing::TestParamInfo<NumberCase>& paramInfo) {
      // Becomes part of the test's name, so each row needs a unique one without spaces or
      // punctuation.
      return std::string(paramInfo.param.name);
    });

}  // namespace
}  // namespace lumoxa
