// The configuration ROM as outside input: the IIDC unit is found among
// others, and lengths and offsets that point past the ROM give no bytes
// from outside it.

#include "driver/linux/config_rom.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/byte_order.h"

namespace lumoxa::linux_fw {
namespace {

constexpr uint32_t kBusInfo[] = {0x04040000, 0x31333934, 0xE0648000, 0x4C4D5800, 1};

std::vector<uint32_t> Rom(std::vector<uint32_t> rest) {
  std::vector<uint32_t> rom(std::begin(kBusInfo), std::end(kBusInfo));
  rom.insert(rom.end(), rest.begin(), rest.end());
  return rom;
}

uint32_t Quadlet(const std::vector<uint8_t>& block, size_t i) {
  return LoadBe32(block.data(), i * 4);
}

TEST(ConfigRomTest, TheIidcUnitIsChosenOverAnEarlierUnitAndItsDependentDirectoryFollowed) {
  const std::vector<uint32_t> rom = Rom({
      0x00020000, 0xD1000002, 0xD1000004,              // root: two units (at 8 and 11)
      0x00020000, 0x12000001, 0x13000001,              // 8: a unit of another kind
      0x00030000, 0x1200A02D, 0x13000102, 0xD4000001,  // 11: the IIDC unit
      0x00010000, 0x40003C00,                          // 15: its unit-dependent directory
  });
  const ConfigRom parsed = ConfigRom::Parse(rom.data(), rom.size());
  ASSERT_EQ(parsed.UnitDirectory().size(), 12u);
  EXPECT_EQ(Quadlet(parsed.UnitDirectory(), 1), 0x13000102u);
  ASSERT_EQ(parsed.UnitDependentDirectory().size(), 4u);
  EXPECT_EQ(Quadlet(parsed.UnitDependentDirectory(), 0), 0x40003C00u);
  EXPECT_EQ(parsed.BusInfoBlock().size(), 20u);
}

TEST(ConfigRomTest, LengthsAndOffsetsPastTheRomGiveOnlyWhatTheRomHolds) {
  struct Case {
    const char* what;
    std::vector<uint32_t> rest;
    size_t unitBytes;
    size_t dependentBytes;
  };
  const Case cases[] = {
      {"unit directory longer than the ROM",
       {0x00010000, 0xD1000001, 0x00FF0000, 0x1200A02D},
       4,
       0},
      {"unit directory offset past the ROM", {0x00010000, 0xD1FFFFFF}, 0, 0},
      {"dependent offset past the ROM", {0x00010000, 0xD1000001, 0x00010000, 0xD4FFFFFF}, 4, 0},
      {"root directory longer than the ROM", {0xFFFF0000}, 0, 0},
      {"bus information block only", {}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint32_t> rom = Rom(c.rest);
    const ConfigRom parsed = ConfigRom::Parse(rom.data(), rom.size());
    EXPECT_EQ(parsed.UnitDirectory().size(), c.unitBytes);
    EXPECT_EQ(parsed.UnitDependentDirectory().size(), c.dependentBytes);
  }
  const uint32_t longInfo[] = {0xFF000000};  // bus information longer than the ROM
  EXPECT_EQ(ConfigRom::Parse(longInfo, 1).BusInfoBlock().size(), 4u);
}

}  // namespace
}  // namespace lumoxa::linux_fw
