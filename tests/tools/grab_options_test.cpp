/*
 * Checks the command-line parser by itself, without starting the program or a camera. Each test
 * hands a list of arguments to ParseArgs, which builds an argv from it and calls the parser, then
 * looks at the filled GrabOptions or at the error text. The tests cover the defaults, the
 * translation of transfer settings into codes, the number bases and the refusals. Every parse
 * starts from a fresh GrabOptions, so no setting carries over from an earlier one.
 */
#include "tools/lumoxa-grab/grab_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumoxa {
namespace {

// Takes the list by value because it puts the program name in front, where argv[0] belongs. The
// argv pointers refer to the strings of this copy and are valid until the function returns.
bool ParseArgs(std::vector<std::string> args, GrabOptions* options, std::string* error) {
  args.insert(args.begin(), "lumoxa-grab");
  std::vector<const char*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  return GrabOptionParser::Parse(static_cast<int>(argv.size()), argv.data(), options, error);
}

TEST(GrabOptions, DefaultsAreTheViewersSettings) {
  GrabOptions options;
  std::string error;
  ASSERT_TRUE(ParseArgs({}, &options, &error));
  EXPECT_EQ(options.size, "640x480");
  EXPECT_EQ(options.color, "yuv422");
  EXPECT_EQ(options.rate, "30");
  // A code, not a speed: 2 stands for S400, and --speed 200 gives 1 in the next test.
  EXPECT_EQ(options.busSpeed, 2);
  EXPECT_EQ(options.bufferRate, 4);
  EXPECT_EQ(options.streamMode, 0);
  EXPECT_EQ(options.syncSy, 1);
  EXPECT_EQ(options.accessUnit, 0);
  EXPECT_EQ(options.frames, 30);
  EXPECT_EQ(options.quality, 100);
}

TEST(GrabOptions, TransferSettingsMapToTheViewersCodes) {
  GrabOptions options;
  std::string error;
  ASSERT_TRUE(ParseArgs({"--speed", "200", "--buffer-rate", "8", "--packet-mode", "--no-sync",
                         "--access-unit", "128", "--frames", "5"},
                        &options, &error))
      << error;
  EXPECT_EQ(options.busSpeed, 1);
  EXPECT_EQ(options.bufferRate, 8);
  EXPECT_EQ(options.streamMode, 1);
  EXPECT_EQ(options.syncSy, 0);
  // The access unit is stored as a code too, 128 becoming 5, whereas the buffer rate of 8 is kept
  // as given.
  EXPECT_EQ(options.accessUnit, 5);
  EXPECT_EQ(options.frames, 5);
}

TEST(GrabOptions, RegisterWritesAreHexWithOrWithoutThePrefixAndRepeat) {
  GrabOptions options;
  std::string error;
  ASSERT_TRUE(
      ParseArgs({"--vendor", "0xDC=0x82000000", "--vendor", "e0=0", "--register", "0600=80000000"},
                &options, &error))
      << error;
  // A repeated option adds a write, in command-line order, and does not replace the earlier one.
  ASSERT_EQ(options.vendorWrites.size(), 2u);
  EXPECT_EQ(options.vendorWrites[0].offset, 0xDCu);
  EXPECT_EQ(options.vendorWrites[0].value, 0x82000000u);
  EXPECT_EQ(options.vendorWrites[1].offset, 0xE0u);
  ASSERT_EQ(options.registerWrites.size(), 1u);
  EXPECT_EQ(options.registerWrites[0].offset, 0x600u);  // never the octal 0x180
  EXPECT_EQ(options.registerWrites[0].value, 0x80000000u);
}

TEST(GrabOptions, CountsWithALeadingZeroAreDecimal) {
  GrabOptions options;
  std::string error;
  // Counts are decimal unless they carry 0x, so 010 is 10 and not the octal 8, and 0x50 is 80.
  // Register writes differ: they are hexadecimal even without the prefix.
  ASSERT_TRUE(ParseArgs({"--frames", "010", "--quality", "0x50"}, &options, &error)) << error;
  EXPECT_EQ(options.frames, 10);
  EXPECT_EQ(options.quality, 80);
}

TEST(GrabOptions, MalformedValuesAreRefusedWithTheirOption) {
  // Many of these sit just past something accepted: quality 101 after 100, buffer rate 9 after 8.
  // Register value 100000000 is read as hexadecimal, which makes it 2^32, one more than 32 bits
  // hold; read as decimal it would fit. The space in " 8" matters because strtol and its relatives
  // would skip it.
  const std::vector<std::vector<std::string>> bad = {{"--size", "640x481"},
                                                     {"--color", "bgr"},
                                                     {"--rate", "60"},
                                                     {"--speed", "800"},
                                                     {"--buffer-rate", "9"},
                                                     {"--buffer-rate", "-1"},
                                                     {"--access-unit", "256"},
                                                     {"--frames", "0"},
                                                     {"--quality", "101"},
                                                     {"--vendor", "0xDC"},
                                                     {"--vendor", "0xDD=1"},
                                                     {"--register", "x=1"},
                                                     {"--register", "4=0x1FFFFFFFF"},
                                                     {"--register", "4=100000000"},
                                                     {"--frames", "08x"},
                                                     {"--frames", " 8"},
                                                     {"--bmp"},
                                                     {"--frobnicate"}};
  for (const auto& args : bad) {
    GrabOptions options;
    std::string error;
    EXPECT_FALSE(ParseArgs(args, &options, &error)) << args[0];
    // The message must name the option at fault, so an empty or general error text fails as well.
    EXPECT_NE(error.find(args[0]), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace lumoxa
