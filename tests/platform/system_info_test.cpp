/*
 * Tests the platform queries and the Guid text format. The memory and platform overrides outlive
 * the call that sets them, so both tests that use them end by passing 0, which brings the real
 * value back for whatever runs next. Guid is checked in both directions against one known
 * interface class.
 */
#include "platform/system_info.h"

#include <gtest/gtest.h>

#include "platform/guid.h"

namespace lumoxa {
namespace {

TEST(SystemInfo, TickCountAdvancesInMilliseconds) {
  const uint32_t before = GetTickCount();
  // The sleep gives the lower bound of 20, and the upper bound leaves room for a heavily loaded
  // machine.
  SleepMs(20);
  // Unsigned difference: correct across the 2^32 wrap too.
  const uint32_t elapsed = GetTickCount() - before;
  EXPECT_GE(elapsed, 20u);
  EXPECT_LT(elapsed, 60000u);
}

TEST(SystemInfo, AvailableMemoryIsRealUnlessATestOverridesIt) {
  const uint64_t real = AvailablePhysicalMemory();
  EXPECT_GT(real, 1024u * 1024u);
  SetAvailablePhysicalMemoryForTest(123456789);
  EXPECT_EQ(AvailablePhysicalMemory(), 123456789u);
  SetAvailablePhysicalMemoryForTest(0);
  EXPECT_GT(AvailablePhysicalMemory(), 1024u * 1024u);
}

TEST(SystemInfo, PlatformIdIsTwoUnlessATestOverridesIt) {
  EXPECT_EQ(PlatformId(), 2);
  SetPlatformIdForTest(1);
  EXPECT_EQ(PlatformId(), 1);
  SetPlatformIdForTest(0);
  EXPECT_EQ(PlatformId(), 2);
}

TEST(Guid, ParsesIntoTheUsualMemoryLayoutAndPrintsBack) {
  const Guid& g = BusDriverInterfaceClass();
  // The first three groups are stored low byte first, so 066917A2 becomes A2 17 69 06 and D02E
  // becomes 2E D0. The last eight bytes keep their written order.
  const uint8_t expected[16] = {0xA2, 0x17, 0x69, 0x06, 0x2E, 0xD0, 0xD3, 0x11,
                                0xA4, 0x93, 0x00, 0x40, 0x33, 0xA0, 0xCB, 0x19};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(g.bytes[i], expected[i]) << "byte " << i;
  EXPECT_EQ(g.ToString(), "{066917A2-D02E-11D3-A493-004033A0CB19}");
  EXPECT_EQ(Guid::Parse("{066917a2-d02e-11d3-a493-004033a0cb19}"), g);
}

TEST(Guid, MalformedTextParsesAsAllZero) {
  const Guid zero{};
  // Each text breaks one rule: empty, no braces, a digit short, an underscore for a hyphen, a G
  // among the digits, a character after the brace.
  for (const char* text :
       {"", "066917A2-D02E-11D3-A493-004033A0CB19", "{066917A2-D02E-11D3-A493-004033A0CB1}",
        "{066917A2-D02E-11D3-A493_004033A0CB19}", "{066917G2-D02E-11D3-A493-004033A0CB19}",
        "{066917A2-D02E-11D3-A493-004033A0CB19}x"}) {
    EXPECT_EQ(Guid::Parse(text), zero) << text;
  }
}

}  // namespace
}  // namespace lumoxa
