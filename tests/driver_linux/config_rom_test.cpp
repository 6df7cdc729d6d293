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

namespace lumoxa::linux_fw {
namespace {

// The unit an IIDC camera announces, among others before it: each IIDC
// version under the 1394 TA's specifier, and the pairs of the vendor
// specifier that IIDC cameras also announce, are chosen over an earlier
// unit of another kind; an AV/C unit and a camera-like unit without a
// unit-dependent directory are not cameras.
TEST(ConfigRomTest, EveryIidcSpecifierAndVersionPairIsTheCamerasUnit) {
  struct Case {
    uint32_t specifier;
    uint32_t version;
    bool dependent;
    bool camera;
  };
  const Case cases[] = {
      {0x00A02D, 0x000100, true, true},   {0x00A02D, 0x000101, true, true},
      {0x00A02D, 0x000102, true, true},   {0x00B09D, 0x000114, true, true},
      {0x00B09D, 0x800002, true, true},   {0x00B09D, 0x000102, true, true},
      {0x00A02D, 0x010001, true, false},  // AV/C
      {0x00A02D, 0x000102, false, false}, {0x00609E, 0x010483, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.specifier << ":" << c.version);
    const std::vector<uint32_t> rom = Rom({
        0x00020000, 0xD1000002, 0xD1000004,  // root: two units (at 8 and 11)
        0x00020000, 0x12000001, 0x13000001,  // 8: a unit of another kind
        0x00030000, 0x12000000 | c.specifier, 0x13000000 | c.version,
        c.dependent ? 0xD4000001u : 0x38000010u,  // 11: the unit of the case
        0x00010000, 0x40003C00,                   // 15: its unit-dependent directory
    });
    const ConfigRom parsed = ConfigRom::Parse(rom.data(), rom.size());
    ASSERT_EQ(parsed.UnitDirectory().size(), c.camera ? 12u : 8u);
    EXPECT_EQ(Quadlet(parsed.UnitDirectory(), 0),
              c.camera ? 0x12000000u | c.specifier : 0x12000001u);
    EXPECT_EQ(parsed.IsCamera(), c.camera);
    EXPECT_EQ(ConfigRom::IsCameraUnit(c.specifier, c.version), c.camera || !c.dependent);
  }
}

// The vendor and model the root directory names, each in the textual
// descriptor leaf after its entry; a leaf past the ROM names nothing.
TEST(ConfigRomTest, VendorAndModelComeFromTheRootDirectorysTextLeaves) {
  const std::vector<uint32_t> rom = Rom({
      0x00040000, 0x0300A0B0, 0x81000003, 0x17000007, 0x81FFFFFF,  // root
      0x00040000, 0x00000000, 0x00000000, 0x56656C6D, 0x6F726100,  // 10: "Velmora"
  });
  const ConfigRom parsed = ConfigRom::Parse(rom.data(), rom.size());
  EXPECT_EQ(parsed.VendorId(), 0x00A0B0u);
  EXPECT_EQ(parsed.VendorName(), "Velmora");
  EXPECT_EQ(parsed.ModelId(), 0x000007u);
  EXPECT_EQ(parsed.ModelName(), "");
}

}  // namespace
}  // namespace lumoxa::linux_fw
