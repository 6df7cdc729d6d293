// The simulated camera's settings: features and vendor registers that hold
// what is written, memory channels, INITIALIZE and one-push adjustments.

#include <gtest/gtest.h>

#include "tests/sim/camera_probe.h"

namespace lumoxa::sim {
namespace {

using std::chrono::milliseconds;
using testing::CameraProbe;
using testing::ManualClock;

// Checks that the simulated camera's settings survive writes, saves, loads and resets as they
// should, and that one-push adjustments end by themselves. Each test builds a Fixture, writes
// registers through its CameraProbe and reads them back over the same path. A save takes two
// writes, the channel number and then the trigger, while one write to kCurMemCh loads a channel.
// Time moves just when a test advances the ManualClock, so the end of an adjustment can be placed
// to the millisecond.
constexpr uint32_t kBrightness = 0x800, kWhiteBalance = 0x80C, kShutter = 0x81C, kGain = 0x820;
constexpr uint32_t kMemorySave = 0x618, kMemSaveCh = 0x620, kCurMemCh = 0x624, kInitialize = 0x000;
constexpr uint32_t kBar = 0xDC, kBlackBalance = 0x64, kAutoShading = 0x60;

struct Fixture {
  explicit Fixture(uint32_t delayMs = 100) {
    CameraConfig config;
    config.onePushDelayMs = delayMs;
    // The function captures the address of clock, so the clock has to outlive the camera. It is
    // declared first and therefore destroyed last; a moved Fixture would leave its camera reading
    // the old object.
    config.clock = clock.Function();
    camera = std::make_unique<SimCamera>(config);
    probe = std::make_unique<CameraProbe>(*camera);
  }
  ManualClock clock;
  std::unique_ptr<SimCamera> camera;
  std::unique_ptr<CameraProbe> probe;
};

// The channel number sits in the top four bits, so channel 3 is written as 0x30000000, and it has
// to be in place before the trigger. A failed ASSERT_TRUE returns from this helper but not from
// the test that called it.
void Save(CameraProbe& probe, uint32_t channel) {
  ASSERT_TRUE(probe.SetCommand(kMemSaveCh, channel << 28));
  ASSERT_TRUE(probe.SetCommand(kMemorySave, 0x80000000u));
}

TEST(SimCameraSettings, RegistersHoldWhatIsWrittenWithPresenceSet) {
  Fixture f;
  CameraProbe& probe = *f.probe;
  ASSERT_TRUE(
      probe.SetCommand(kGain, 0x02000000u | 500));  // beyond GAIN's maximum: kept as written
  // 500 is 0x1F4, and the presence bit 0x80000000, missing from the written value, comes back set.
  EXPECT_EQ(probe.Command(kGain), 0x820001F4u);
  ASSERT_TRUE(probe.SetCommand(kWhiteBalance, 0x82000000u | (64u << 12) | 200));
  EXPECT_EQ(probe.Command(kWhiteBalance), 0x82040000u | 200);
  ASSERT_TRUE(probe.SetCommand(0x830, 0x82010000u | 0x01000000u));  // TRIGGER MODE1, high active
  EXPECT_EQ(probe.Command(0x830), 0x83010000u);
  ASSERT_TRUE(probe.SetVendor(0x7C, 0x82081001u));
  EXPECT_EQ(probe.Vendor(0x7C), 0x82081001u);
  ASSERT_TRUE(probe.SetVendor(0x100, 0x00000002u));  // presence cannot be cleared
  EXPECT_EQ(probe.Vendor(0x100), 0x80000002u);
  // An absent feature takes the write without an error and still reads zero, whereas a gap in the
  // vendor map refuses the access.
  ASSERT_TRUE(probe.SetCommand(0x810, 0x82000080u));  // HUE is absent: ignored
  EXPECT_EQ(probe.Command(0x810), 0u);
}

// Every vendor register the dialogs use, each with its own value, survives a
// save, INITIALIZE and a load; the gaps between them are no registers.
TEST(SimCameraSettings, EveryVendorRegisterHoldsWhatIsWrittenAndIsSavedInTheChannel) {
  std::vector<uint32_t> map = {0x18, 0x20, 0x60, 0x64, 0x70, 0x74, 0x78, 0x98, 0xA0, 0xB0, 0xB4,
                               0xB8, 0xBC, 0xC0, 0xC4, 0xC8, 0xCC, 0xD4, 0xDC, 0xE0, 0xF0, 0x100};
  for (uint32_t offset = 0x24; offset <= 0x50; offset += 4)
    map.push_back(offset);  // MASKING SAT and HUE
  for (uint32_t offset = 0x7C; offset <= 0x88; offset += 4) map.push_back(offset);  // AE_GATE_AREA
  // Multiplying by 0x10101 repeats the offset in three bytes: 0xB4 gives 0x82B4B4B4. The top byte
  // stays 0x82, so the one-push bit 0x04000000 is clear and no register changes by itself later.
  auto valueFor = [](uint32_t offset) { return 0x82000000u | ((offset * 0x10101u) & 0x00FFFFFFu); };
  Fixture f;
  CameraProbe& probe = *f.probe;
  for (uint32_t offset : map) {
    ASSERT_TRUE(probe.SetVendor(offset, valueFor(offset))) << std::hex << offset;
    EXPECT_EQ(probe.Vendor(offset), valueFor(offset)) << std::hex << offset;
  }
  Save(probe, 2);
  ASSERT_TRUE(probe.SetCommand(kInitialize, 0x80000000u));
  // Shows that INITIALIZE really replaced a value; otherwise the reads after the load could pass
  // on settings that had simply stayed.
  EXPECT_NE(probe.Vendor(0xB4), valueFor(0xB4));
  ASSERT_TRUE(probe.SetCommand(kCurMemCh, 2u << 28));
  for (uint32_t offset : map)
    EXPECT_EQ(probe.Vendor(offset), valueFor(offset)) << std::hex << offset;
  for (uint32_t gap : {0x00u, 0x14u, 0x1Cu, 0x54u, 0x5Cu, 0x68u, 0x6Cu, 0x8Cu, 0x94u, 0x9Cu, 0xA4u,
                       0xACu, 0xD0u, 0xD8u, 0xE4u, 0xECu, 0xF4u, 0xFCu, 0x104u}) {
    // The optional is tested for holding a value, so a gap that answered with zero would fail
    // here.
    EXPECT_FALSE(probe.Vendor(gap)) << std::hex << gap;
    EXPECT_FALSE(probe.SetVendor(gap, 0x82000000u)) << std::hex << gap;
  }
}

TEST(SimCameraSettings, SavedChannelIsRestoredByLoad) {
  Fixture f;
  CameraProbe& probe = *f.probe;
  probe.SetCommand(kBrightness, 0x82000000u | 40);
  probe.SetVendor(kBar, 0x82000000u);
  Save(probe, 3);
  probe.SetCommand(kBrightness, 0x82000000u | 200);
  probe.SetVendor(kBar, 0x80000000u);
  Save(probe, 4);

  // The live settings equal channel 4 at this point, so brightness 40 and BAR on have to come out
  // of channel 3.
  ASSERT_TRUE(probe.SetCommand(kCurMemCh, 3u << 28));
  EXPECT_EQ(probe.Command(kCurMemCh), 3u << 28);
  EXPECT_EQ(probe.Command(kBrightness), 0x82000000u | 40);
  EXPECT_EQ(probe.Vendor(kBar), 0x82000000u);
  ASSERT_TRUE(probe.SetCommand(kCurMemCh, 4u << 28));
  EXPECT_EQ(probe.Command(kBrightness), 0x82000000u | 200);
  EXPECT_EQ(probe.Vendor(kBar), 0x80000000u);
  // A channel never saved holds the factory setting.
  ASSERT_TRUE(probe.SetCommand(kCurMemCh, 1u << 28));
  EXPECT_EQ(probe.Command(kBrightness), 0x82000000u | 128);
}

TEST(SimCameraSettings, ChannelZeroAndInitializeRestoreTheFactorySettings) {
  for (bool initialize : {false, true}) {
    Fixture f;
    CameraProbe& probe = *f.probe;
    // Read before the first write, so the test needs no hard-coded factory values.
    const uint32_t factoryShutter = probe.Command(kShutter).value();
    const uint32_t factoryBlack = probe.Vendor(kBlackBalance).value();
    probe.SetCommand(kShutter, 0x83000000u);
    probe.SetVendor(kBlackBalance, 0x82000000u | (10u << 12) | 20);
    probe.SetVendor(kBar, 0x82000000u);
    Save(probe, 2);
    // Code 13 splits into format 13 / 8 = 1 and mode 13 % 8 = 5, hence the 5 << 29 expected at
    // 0x604 below.
    probe.SetFixedMode(13, 1);
    probe.SetCommand(0x614, 0x80000000u);

    ASSERT_TRUE(initialize ? probe.SetCommand(kInitialize, 0x80000000u)
                           : probe.SetCommand(kCurMemCh, 0));
    SCOPED_TRACE(initialize ? "INITIALIZE" : "load channel 0");
    EXPECT_EQ(probe.Command(kShutter), factoryShutter);
    EXPECT_EQ(probe.Vendor(kBlackBalance), factoryBlack);
    EXPECT_EQ(probe.Vendor(kBar), 0x80000000u);
    EXPECT_EQ(probe.Command(kCurMemCh), 0u);
    // The stream is left running in its mode; the saved channel survives.
    EXPECT_EQ(probe.Command(0x614), 0x80000000u);
    EXPECT_EQ(probe.Command(0x604), 5u << 29);
    EXPECT_TRUE(f.camera->CurrentTalk().talking);
    probe.SetCommand(kCurMemCh, 2u << 28);
    EXPECT_EQ(probe.Vendor(kBar), 0x82000000u);
  }
}

TEST(SimCameraSettings, SaveToChannelZeroOrLoadOfAMissingChannelChangesNothing) {
  Fixture f;
  CameraProbe& probe = *f.probe;
  probe.SetCommand(kBrightness, 0x82000000u | 7);
  Save(probe, 0);
  probe.SetCommand(kCurMemCh, 0);
  EXPECT_EQ(probe.Command(kBrightness), 0x82000000u | 128);  // the factory setting stays factory
  probe.SetCommand(kBrightness, 0x82000000u | 9);
  // Channel 5 lies beyond the four channels the camera announces. The load has to leave both the
  // live value 9 and the current channel 0 alone.
  probe.SetCommand(kCurMemCh, 5u << 28);
  EXPECT_EQ(probe.Command(kBrightness), 0x82000000u | 9);
  EXPECT_EQ(probe.Command(kCurMemCh), 0u);
}

TEST(SimCameraOnePush, WhiteBalanceBitClearsAfterTheDelayAndLeavesBalancedValues) {
  Fixture f(100);
  CameraProbe& probe = *f.probe;
  probe.SetCommand(kWhiteBalance, 0x82000000u | (30u << 12) | 220);
  ASSERT_TRUE(probe.SetCommand(kWhiteBalance, 0x86000000u));
  // The balance fields of the starting write were zero, yet 30 and 220 remain: starting an
  // adjustment does not store the values sent with it.
  EXPECT_EQ(probe.Command(kWhiteBalance), 0x86000000u | (30u << 12) | 220);  // still adjusting
  f.clock.Advance(milliseconds(99));
  EXPECT_TRUE(probe.Command(kWhiteBalance).value() & 0x04000000u);
  // 99 + 1 ms is exactly the configured delay, so the adjustment counts as finished at the limit
  // and not one step after it.
  f.clock.Advance(milliseconds(1));
  EXPECT_EQ(probe.Command(kWhiteBalance), 0x82000000u | (128u << 12) | 128);
  SceneSettings scene = f.camera->CurrentSceneSettings();
  EXPECT_EQ(scene.whiteBalanceRed, 128u);
  EXPECT_EQ(scene.whiteBalanceBlue, 128u);
}

TEST(SimCameraOnePush, VendorExecuteBitsClearThemselves) {
  Fixture f(50);
  CameraProbe& probe = *f.probe;
  probe.SetVendor(kBlackBalance, 0x82000000u | (64u << 12) | 10);
  ASSERT_TRUE(probe.SetVendor(kBlackBalance, 0x86000000u));
  ASSERT_TRUE(probe.SetVendor(kAutoShading, 0x86000002u));
  ASSERT_TRUE(probe.SetVendor(0xC0, 0x86000000u));  // COLOR_DTL_CH1 AUTO SETUP
  EXPECT_EQ(probe.Vendor(kBlackBalance), 0x86000000u | (64u << 12) | 10);
  EXPECT_EQ(probe.Vendor(kAutoShading), 0x86000002u);
  f.clock.Advance(milliseconds(50));
  EXPECT_EQ(probe.Vendor(kBlackBalance), 0x82000000u | (128u << 12) | 128);
  // The low bits written with the execute bit are kept here, while the black balance moves to 128
  // in both fields.
  EXPECT_EQ(probe.Vendor(kAutoShading), 0x82000002u);
  EXPECT_EQ(probe.Vendor(0xC0), 0x82000000u);
}

TEST(SimCameraOnePush, SaveDuringAnAdjustmentStoresNoRunningOnePush) {
  Fixture f(100);
  CameraProbe& probe = *f.probe;
  probe.SetCommand(kWhiteBalance, 0x86000000u);
  Save(probe, 1);
  // The clock has not moved since the adjustment began, so a clear bit cannot come from the delay
  // running out.
  probe.SetCommand(kCurMemCh, 1u << 28);
  EXPECT_EQ(probe.Command(kWhiteBalance).value() & 0x04000000u, 0u);
}

TEST(SimCameraOnePush, FeatureWithoutOnePushIgnoresTheBit) {
  Fixture f(100);
  CameraProbe& probe = *f.probe;
  ASSERT_TRUE(probe.SetCommand(kBrightness, 0x86000000u | 77));
  // The bit is dropped at once, without any delay, and the 77 sent in the same write is stored.
  EXPECT_EQ(probe.Command(kBrightness), 0x82000000u | 77);
}

}  // namespace
}  // namespace lumoxa::sim
