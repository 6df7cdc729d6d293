// The simulated camera's configuration ROM, address space and inquiry
// registers, and the variants that change them.

#include <gtest/gtest.h>

#include <cstring>

#include "protocol/iidc_modes.h"
#include "tests/sim/camera_probe.h"

namespace lumoxa::sim {
namespace {

// Checks what a program sees when it discovers the simulated camera: the directories lead to the
// command base, and inquiry registers there lead on to the Format_7 and vendor blocks. Addresses
// are announced in quadlets, so tests multiply them by four and add kRegisterSpace before reading.
// Variants are set with ApplyCameraOption on a CameraConfig before the camera is built from it.
// Other tests cover which accesses are refused and that a refused write leaves no trace.
constexpr uint64_t kRegisterSpace = 0xFFFFF0000000ull;  // the initial register space

using testing::CameraProbe;

// The index counts quadlets, not bytes, and no length is passed on, so the vector must already
// hold at least 4 * (index + 1) bytes.
uint32_t Quadlet(const std::vector<uint8_t>& bytes, size_t index) {
  return LoadBe32(bytes.data(), 4 * index);
}

TEST(SimCameraRom, UnitDirectoryAnnouncesAnIidcUnitAndTheCommandBase) {
  SimCamera camera;
  std::vector<uint8_t> unit = camera.UnitDirectory();
  ASSERT_GE(unit.size(), 8u);
  // The top byte of a directory entry is its key; the mask leaves the 24-bit value.
  EXPECT_EQ(Quadlet(unit, 1) & 0xFFFFFF, 0x000102u);
  std::vector<uint8_t> dependent = camera.UnitDependentDirectory();
  ASSERT_GE(dependent.size(), 4u);
  EXPECT_EQ(Quadlet(dependent, 0), 0x403C0000u);  // key 0x40, 0xF00000 / 4
  // The shift turns quadlets into bytes and also pushes the key 0x40 out of the 32 bits, so no
  // mask is needed: 0x403C0000 becomes 0x00F00000.
  EXPECT_EQ(Quadlet(dependent, 0) << 2, 0xF00000u);
}

TEST(SimCameraRom, OtherCommandBaseMovesEveryRegister) {
  CameraConfig config;
  ASSERT_TRUE(ApplyCameraOption(config, "base", "0x400000"));
  SimCamera camera(config);
  CameraProbe probe(camera);
  EXPECT_EQ(Quadlet(camera.UnitDependentDirectory(), 0), 0x40100000u);
  // The address is put together by hand instead of through Command(), so the check does not lean
  // on the camera's own CommandAddress().
  EXPECT_EQ(probe.Read(kRegisterSpace + 0x400400),
            0x80000004u);  // BASIC_FUNC_INQ
  EXPECT_FALSE(probe.Read(kRegisterSpace + 0xF00400));
  // Format_7 and vendor blocks are found through the inquiry registers, wherever they are.
  uint32_t f7 = probe.Command(0x2E0).value();
  EXPECT_EQ(probe.Read(kRegisterSpace + 4ull * f7), 0x064004B0u);  // 1600 x 1200
  uint32_t adv = probe.Command(0x480).value();
  EXPECT_EQ(probe.Read(kRegisterSpace + 4ull * adv + 0xDC),
            0x80000000u);  // BAR off
}

TEST(SimCameraRom, RomShapesForRobustnessTests) {
  CameraConfig config;
  ASSERT_TRUE(ApplyCameraOption(config, "rom", "empty"));
  EXPECT_TRUE(SimCamera(config).UnitDirectory().empty());
  EXPECT_TRUE(SimCamera(config).UnitDependentDirectory().empty());
  ASSERT_TRUE(ApplyCameraOption(config, "rom", "short"));
  // Four bytes are a single quadlet, so a reader that goes straight for quadlet 1 would run past
  // the end.
  EXPECT_EQ(SimCamera(config).UnitDirectory().size(), 4u);
  ASSERT_TRUE(ApplyCameraOption(config, "rom", "oversized"));
  SimCamera oversized(config);
  EXPECT_EQ(oversized.UnitDirectory().size(), kOversizedRomBytes);
  // Despite its size the directory still carries the normal entry at quadlet 1, so the length is
  // what a reader has to cope with.
  EXPECT_EQ(Quadlet(oversized.UnitDirectory(), 1) & 0xFFFFFF, 0x000102u);
  EXPECT_EQ(oversized.UnitDependentDirectory().size(), kOversizedRomBytes);
}

TEST(SimCameraRom, BogusCommandBaseAnnouncesAnAddressWhereNothingAnswers) {
  CameraConfig config;
  ASSERT_TRUE(ApplyCameraOption(config, "bogus_base", "1"));
  SimCamera camera(config);
  CameraProbe probe(camera);
  // Only the announced address is wrong: the read through it fails, while the probe, which asks
  // the camera for its address, still gets an answer.
  const uint32_t announced = Quadlet(camera.UnitDependentDirectory(), 0) << 2;
  EXPECT_FALSE(probe.Read(kRegisterSpace + announced + 0x400));
  EXPECT_TRUE(probe.Command(0x400));  // the registers are still at the configured base
}

TEST(SimCameraAddressSpace, BlockReadReturnsRegistersInBusOrder) {
  SimCamera camera;
  uint8_t bytes[12];
  // One block read covers 0x600, 0x604 and 0x608. The current values sit in the top three bits, so
  // 3 << 29 appears as the first byte 0x60.
  ASSERT_TRUE(camera.ReadBlock(camera.CommandAddress(0x600), bytes, sizeof bytes));
  // CUR_V_FRM_RATE 15 fps, CUR_V_MODE 3, CUR_V_FORMAT 0 as big-endian quadlets.
  const uint8_t expected[12] = {0x60, 0, 0, 0, 0x60, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(bytes, expected, sizeof bytes));
}

TEST(SimCameraAddressSpace, WriteOfBusBytesLandsInHostOrder) {
  SimCamera camera;
  CameraProbe probe(camera);
  // Raw bytes are written here because the probe's Write() swaps on the way in and Read() on the
  // way out, and two matching mistakes would cancel out.
  const uint8_t on[4] = {0x80, 0, 0, 0};
  ASSERT_TRUE(camera.WriteBlock(camera.CommandAddress(0x614), on, 4));
  EXPECT_EQ(probe.Command(0x614), 0x80000000u);
}

TEST(SimCameraAddressSpace, RefusesAccessesOutsideItsRegisters) {
  SimCamera camera;
  uint8_t bytes[8] = {};
  struct Case {
    const char* what;
    uint64_t address;
    uint32_t length;
    bool write;
  };
  // The rows fail for different reasons: alignment, length, holes in the map, and writes to
  // read-only registers. The inquiry registers at 0x400 and 0x500 do answer reads, so their rows
  // set the write flag.
  const Case cases[] = {
      {"unaligned address", camera.CommandAddress(0x602), 4, false},
      {"partial quadlet", camera.CommandAddress(0x600), 2, false},
      {"zero length", camera.CommandAddress(0x600), 0, false},
      {"reserved command register", camera.CommandAddress(0x834), 4, false},
      {"block running into a gap", camera.CommandAddress(0x624), 8 + 4, false},
      {"below the command base", camera.CommandAddress(0) - 4, 4, false},
      {"outside the initial register space", 0xFFFFE0000000ull, 4, false},
      {"Format_7 mode 4", camera.Format7Address(4, 0), 4, false},
      {"vendor offset not in the map", camera.VendorAddress(0x1C), 4, false},
      {"write to an inquiry register", camera.CommandAddress(0x400), 4, true},
      {"write to a Format_7 inquiry register", camera.Format7Address(0, 0x3C), 4, true},
      {"write to the feature inquiry", camera.CommandAddress(0x500), 4, true},
  };
  for (const Case& c : cases) {
    bool ok = c.write ? camera.WriteBlock(c.address, bytes, c.length)
                      : camera.ReadBlock(c.address, bytes, c.length);
    EXPECT_FALSE(ok) << c.what;
  }
}

TEST(SimCameraAddressSpace, RefusedBlockWriteChangesNothing) {
  SimCamera camera;
  CameraProbe probe(camera);
  uint8_t bytes[12] = {};
  StoreBe32(bytes, 0, 0x80000000u);  // ISO_EN on, MEMORY_SAVE, then the gap at 0x61C
  // The block covers 0x614, 0x618 and 0x61C. The first quadlet alone would be accepted, so the
  // whole range has to be checked before anything is stored, or the stream would start.
  EXPECT_FALSE(camera.WriteBlock(camera.CommandAddress(0x614), bytes, sizeof bytes));
  EXPECT_EQ(probe.Command(0x614), 0u);
}

TEST(SimCameraAddressSpace, InjectedReadFaultFailsOnlyAccessesTouchingIt) {
  CameraConfig config;
  ASSERT_TRUE(ApplyCameraOption(config, "fail_read", "0x614"));
  SimCamera camera(config);
  CameraProbe probe(camera);
  EXPECT_FALSE(probe.Command(0x614));
  uint8_t bytes[8];
  // These eight bytes span 0x610 and 0x614, so one faulty quadlet fails the whole block, while
  // 0x60C just below stays readable.
  EXPECT_FALSE(camera.ReadBlock(camera.CommandAddress(0x610), bytes, 8));
  EXPECT_TRUE(probe.Command(0x60C));
  EXPECT_TRUE(probe.SetCommand(0x614, 0x80000000u));  // writes still work
}

TEST(SimCameraAddressSpace, InjectedWriteFaultFailsWritesThere) {
  CameraConfig config;
  ASSERT_TRUE(ApplyCameraOption(config, "fail_write", "0x614"));
  SimCamera camera(config);
  CameraProbe probe(camera);
  EXPECT_FALSE(probe.SetCommand(0x614, 0x80000000u));
  // The failed write leaves the old value, and reads of the same address are not affected.
  EXPECT_EQ(probe.Command(0x614), 0u);
}

TEST(SimCameraInquiry, ModeAndRateInquiryMatchTheModeTable) {
  SimCamera camera;
  CameraProbe probe(camera);
  // Bit n counts from the top: formats 0, 1, 2 and 7 give 0x80 + 0x40 + 0x20 + 0x01 = 0xE1 in the
  // first byte.
  EXPECT_EQ(probe.Command(0x100), 0xE1000000u);  // Formats 0, 1, 2 and 7
  EXPECT_EQ(probe.Command(0x180), 0xFE000000u);  // Format_0 modes 0 to 6
  EXPECT_EQ(probe.Command(0x184), 0xFF000000u);
  EXPECT_EQ(probe.Command(0x188), 0xFF000000u);
  EXPECT_EQ(probe.Command(0x19C), 0xF0000000u);  // Format_7 modes 0 to 3
  for (uint32_t format = 3; format <= 6; ++format) EXPECT_EQ(probe.Command(0x180 + 4 * format), 0u);
  for (int code = 0; code < iidc::kFixedModeCount; ++code) {
    uint32_t expected = 0;
    for (int rate = 0; rate < iidc::kFrameRateCount; ++rate) {
      // A rate with zero quadlets per packet is not offered in that mode, so its bit stays clear.
      if (iidc::kFixedModes[code].quadletsPerPacket[rate] != 0) expected |= 0x80000000u >> rate;
    }
    EXPECT_EQ(probe.Command(0x200 + 4 * code), expected) << "VideoModeCode " << code;
  }
  // The loop would agree with a wrong table too; these two literal values pin the table itself.
  // 0xF0 is rates 0 to 3, 0x7C is rates 1 to 5.
  EXPECT_EQ(probe.Command(0x200 + 4 * 11), 0xF0000000u);  // 1024 x 768 YUV 4:2:2: 1.875 to 15
  EXPECT_EQ(probe.Command(0x200 + 4 * 5), 0x7C000000u);   // 640 x 480 Mono 8: 3.75 to 60
}

TEST(SimCameraInquiry, Format7BlocksAreAnnouncedPerMode) {
  SimCamera camera;
  CameraProbe probe(camera);
  for (int mode = 0; mode < 4; ++mode) {
    uint32_t quadlets = probe.Command(0x2E0 + 4 * mode).value();
    EXPECT_EQ(kRegisterSpace + 4ull * quadlets, camera.Format7Address(mode, 0));
  }
  // A mode that does not exist reads as zero instead of failing the read.
  EXPECT_EQ(probe.Command(0x2E0 + 4 * 4), 0u);
}

TEST(SimCameraInquiry, BasicFunctionsAndVendorBlock) {
  SimCamera camera;
  CameraProbe probe(camera);
  EXPECT_EQ(probe.Command(0x400), 0x80000004u);  // advanced features, 4 memory channels
  uint32_t adv = probe.Command(0x480).value();
  EXPECT_EQ(kRegisterSpace + 4ull * adv, camera.VendorAddress(0));
}

TEST(SimCameraInquiry, FeatureInquiryAnnouncesTheDialogsFeatures) {
  SimCamera camera;
  CameraProbe probe(camera);
  struct Case {
    const char* name;
    uint32_t index;
    uint32_t min, max;
    bool onePush, automatic;
  };
  const Case cases[] = {
      {"BRIGHTNESS", 0, 0, 255, false, false}, {"AUTO_EXPOSURE", 1, 0, 255, true, true},
      {"SHARPNESS", 2, 0, 255, false, false},  {"WHITE_BALANCE", 3, 0, 255, true, true},
      {"SATURATION", 5, 0, 255, false, false}, {"GAMMA", 6, 0, 2, false, false},
      {"SHUTTER", 7, 1929, 2855, false, true}, {"GAIN", 8, 0, 192, false, true},
  };
  for (const Case& c : cases) {
    // Index n has its inquiry register at 0x500 + 4n and its control register at 0x800 + 4n, so
    // WHITE_BALANCE, index 3, uses 0x50C and 0x80C. Minimum and maximum are 12 bits each: SHUTTER
    // has 1929 = 0x789 and 2855 = 0xB27, so the low 24 bits are 0x789B27.
    uint32_t inq = probe.Command(0x500 + 4 * c.index).value();
    EXPECT_TRUE(inq & 0x80000000u) << c.name;
    EXPECT_TRUE(inq & 0x01000000u) << c.name << " manual";
    EXPECT_EQ((inq & 0x10000000u) != 0, c.onePush) << c.name;
    EXPECT_EQ((inq & 0x02000000u) != 0, c.automatic) << c.name;
    EXPECT_EQ((inq >> 12) & 0xFFF, c.min) << c.name;
    EXPECT_EQ(inq & 0xFFF, c.max) << c.name;
    EXPECT_TRUE(probe.Command(0x800 + 4 * c.index).value() & 0x80000000u)
        << c.name << " control presence";
  }
  EXPECT_EQ(probe.Command(0x530), 0x8E00C000u);  // TRIGGER: on/off, polarity, modes 0 and 1
  // Presence bits by feature index from the top: 0 to 3, 5 to 8 and 12 are set. Bit 4, HUE, is
  // clear, and 12 is TRIGGER, whose inquiry register is 0x530.
  EXPECT_EQ(probe.Command(0x404), 0xF7880000u);
  // Absent features read as not present: HUE and ZOOM (FeatureIndex 13 lives at 0x880).
  EXPECT_EQ(probe.Command(0x510), 0u);
  EXPECT_EQ(probe.Command(0x810), 0u);
  EXPECT_EQ(probe.Command(0x880), 0u);
}

TEST(SimCameraVariants, WithoutVendorBlock) {
  CameraConfig config;
  ASSERT_TRUE(ApplyCameraOption(config, "vendor", "0"));
  SimCamera camera(config);
  CameraProbe probe(camera);
  EXPECT_EQ(probe.Command(0x400).value() & 0x80000000u, 0u);
  // With no block announced there is no address to follow, so this one is built from the default
  // base and kVendorArea.
  EXPECT_FALSE(probe.Read(kRegisterSpace + 0xF00000 + SimCamera::kVendorArea + 0xDC));
}

TEST(SimCameraVariants, WithoutFormat7) {
  CameraConfig config;
  ASSERT_TRUE(ApplyCameraOption(config, "format7", "no"));
  SimCamera camera(config);
  CameraProbe probe(camera);
  EXPECT_EQ(probe.Command(0x100), 0xE0000000u);
  EXPECT_EQ(probe.Command(0x19C), 0u);
  // The inquiry register still answers, with zero, while an access to the mode's own block is
  // refused.
  EXPECT_EQ(probe.Command(0x2E0), 0u);
  EXPECT_FALSE(probe.Format7(0, 0));
}

TEST(SimCameraOptions, UnknownKeysAndBadValuesAreRejected) {
  CameraConfig config;
  EXPECT_FALSE(ApplyCameraOption(config, "colour", "1"));
  EXPECT_FALSE(ApplyCameraOption(config, "vendor", "maybe"));
  EXPECT_FALSE(ApplyCameraOption(config, "base", "0xF00002"));   // not quadlet-aligned
  // 0x4000000 / 4 is 0x1000000, which needs 25 bits and would spill into the key byte of the
  // directory entry.
  EXPECT_FALSE(ApplyCameraOption(config, "base", "0x4000000"));  // beyond 24 bits of quadlets
  EXPECT_FALSE(ApplyCameraOption(config, "base", "12x"));
  EXPECT_FALSE(ApplyCameraOption(config, "rom", "huge"));
  // Rejected values must leave the configuration as it was, so the defaults are still there after
  // six failed calls.
  EXPECT_EQ(config.commandBase, 0xF00000u);
  EXPECT_TRUE(config.hasVendorBlock);
  EXPECT_TRUE(ApplyCameraOption(config, "zero_unit", ""));
  EXPECT_TRUE(config.zeroUnitSize);
  EXPECT_TRUE(ApplyCameraOption(config, "one_push_ms", "150"));
  EXPECT_EQ(config.onePushDelayMs, 150u);
}

}  // namespace
}  // namespace lumoxa::sim
