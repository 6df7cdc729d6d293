// BUSREQ_CONFIG_INFO: the two-call protocol and its buffer checks.

#include "tests/sim/sim_fixture.h"

namespace lumoxa::sim::testing {
namespace {

using ConfigRomTest = SimBusTest;

// Adds the four little-endian block sizes in the fixed 68-byte header, which gives the number of
// bytes that follow it. The header must hold at least 64 bytes, since the last size is read at
// offset 60.
uint32_t BlockSum(const std::vector<uint8_t>& header) {
  return LoadLe32(header.data(), 24) + LoadLe32(header.data(), 40) + LoadLe32(header.data(), 56) +
         LoadLe32(header.data(), 60);
}

TEST_F(ConfigRomTest, TwoCallsDeliverTheUnitDirectoriesAtOffset68) {
  int device = -1;
  PlugCamera(&device);
  std::vector<uint8_t> header(68, 0);
  ASSERT_EQ(PerCall(device, BUSREQ_CONFIG_INFO, header), kErrorSuccess);
  EXPECT_EQ(LoadLe32(header.data(), 24), 8u);  // spec id and version entries
  EXPECT_EQ(LoadLe32(header.data(), 40), 4u);  // command_regs_base entry

  std::vector<uint8_t> full(68 + BlockSum(header), 0);
  // The second request carries the four sizes from the first answer at their own offsets; the rest
  // of the buffer is zero.
  for (size_t at : {24, 40, 56, 60}) StoreLe32(full.data(), at, LoadLe32(header.data(), at));
  ASSERT_EQ(PerCall(device, BUSREQ_CONFIG_INFO, full), kErrorSuccess);
  // Header fields are little-endian, but the directory quadlets are big-endian. The low 24 bits
  // hold the value, so the mask drops the key byte.
  EXPECT_EQ(LoadBe32(full.data(), 72) & 0xFFFFFF, 0x000102u);  // unit software version
  // The second block follows the first: 68 + 8 puts it at offset 76.
  const uint32_t blockB = 68 + LoadLe32(full.data(), 24);
  EXPECT_EQ(LoadBe32(full.data(), blockB), 0x40000000u | kCommandBase / 4);
}

TEST_F(ConfigRomTest, ABufferSmallerThanTheAnswerFailsAndIsLeftAlone) {
  int device = -1;
  PlugCamera(&device);
  std::vector<uint8_t> header(68, 0);
  ASSERT_EQ(PerCall(device, BUSREQ_CONFIG_INFO, header), kErrorSuccess);
  const uint32_t needed = 68 + BlockSum(header);
  // 67 is one byte short of the header and needed - 1 one short of the full answer. The 0xAB fill
  // makes a write to a refused buffer visible.
  for (uint32_t size : {0u, 4u, 67u, needed - 1}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> small(size, 0xAB);
    EXPECT_NE(PerCall(device, BUSREQ_CONFIG_INFO, small), kErrorSuccess);
    EXPECT_EQ(std::count(small.begin(), small.end(), 0xAB), static_cast<long>(size));
  }
}

TEST_F(ConfigRomTest, UnitSoftwareVersionsOfOtherUnitsPassThrough) {
  for (uint32_t version : {0x010001u, 0x014100u, 0x000100u}) {
    SCOPED_TRACE(version);
    int device = bus->Plug(std::make_shared<PlainNode>(version));
    std::vector<uint8_t> header(68, 0);
    ASSERT_EQ(PerCall(device, BUSREQ_CONFIG_INFO, header), kErrorSuccess);
    std::vector<uint8_t> full(68 + BlockSum(header), 0);
    ASSERT_EQ(PerCall(device, BUSREQ_CONFIG_INFO, full), kErrorSuccess);
    EXPECT_EQ(LoadBe32(full.data(), 72) & 0xFFFFFF, version);
  }
}

}  // namespace
}  // namespace lumoxa::sim::testing
