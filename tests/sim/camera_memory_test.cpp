// The simulated camera's settings: features and vendor registers that hold
// what is written, memory channels, INITIALIZE and one-push adjustments.

#include <gtest/gtest.h>

#include "tests/sim/camera_probe.h"

namespace lumoxa::sim {
namespace {

using std::chrono::milliseconds;
using testing::CameraProbe;
using testing::ManualClock;

constexpr uint32_t kBrightness = 0x800, kWhiteBalance = 0x80C, kShutter = 0x81C, kGain = 0x820;
constexpr uint32_t kMemorySave = 0x618, kMemSaveCh = 0x620, kCurMemCh = 0x624, kInitialize = 0x000;
constexpr uint32_t kBar = 0xDC, kBlackBalance = 0x64, kAutoShading = 0x60;

struct Fixture {
  explicit Fixture(uint32_t delayMs = 100) {
    CameraConfig config;
    config.onePushDelayMs = delayMs;
    config.clock = clock.Function();
    camera = std::make_unique<SimCamera>(config);
    probe = std::make_unique<CameraProbe>(*camera);
  }
  ManualClock clock;
  std::unique_ptr<SimCamera> camera;
  std::unique_ptr<CameraProbe> probe;
};

void Save(CameraProbe& probe, uint32_t channel) {
  ASSERT_TRUE(probe.SetCommand(kMemSaveCh, channel << 28));
  ASSERT_TRUE(probe.SetCommand(kMemorySave, 0x80000000u));
}

TEST(SimCameraSettings, RegistersHoldWhatIsWrittenWithPresenceSet) {
  Fixture f;
  CameraProbe& probe = *f.probe;
  ASSERT_TRUE(probe.SetCommand(kGain, 0x02000000u | 500));  // beyond GAIN's maximum: kept as written
  EXPECT_EQ(probe.Command(kGain), 0x820001F4u);
  ASSERT_TRUE(probe.SetCommand(kWhiteBalance, 0x82000000u | (64u << 12) | 200));
  EXPECT_EQ(probe.Command(kWhiteBalance), 0x82040000u | 200);
  ASSERT_TRUE(probe.SetCommand(0x830, 0x82010000u | 0x01000000u));  // TRIGGER MODE1, high active
  EXPECT_EQ(probe.Command(0x830), 0x83010000u);
  ASSERT_TRUE(probe.SetVendor(0x7C, 0x82081001u));
  EXPECT_EQ(probe.Vendor(0x7C), 0x82081001u);
  ASSERT_TRUE(probe.SetVendor(0x100, 0x00000002u));  // presence cannot be cleared
  EXPECT_EQ(probe.Vendor(0x100), 0x80000002u);
  ASSERT_TRUE(probe.SetCommand(0x810, 0x82000080u));  // HUE is absent: ignored
  EXPECT_EQ(probe.Command(0x810), 0u);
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
    const uint32_t factoryShutter = probe.Command(kShutter).value();
    const uint32_t factoryBlack = probe.Vendor(kBlackBalance).value();
    probe.SetCommand(kShutter, 0x83000000u);
    probe.SetVendor(kBlackBalance, 0x82000000u | (10u << 12) | 20);
    probe.SetVendor(kBar, 0x82000000u);
    Save(probe, 2);
    probe.SetFixedMode(13, 1);
    probe.SetCommand(0x614, 0x80000000u);

    ASSERT_TRUE(initialize ? probe.SetCommand(kInitialize, 0x80000000u) : probe.SetCommand(kCurMemCh, 0));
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
  probe.SetCommand(kCurMemCh, 5u << 28);
  EXPECT_EQ(probe.Command(kBrightness), 0x82000000u | 9);
  EXPECT_EQ(probe.Command(kCurMemCh), 0u);
}

TEST(SimCameraOnePush, WhiteBalanceBitClearsAfterTheDelayAndLeavesBalancedValues) {
  Fixture f(100);
  CameraProbe& probe = *f.probe;
  probe.SetCommand(kWhiteBalance, 0x82000000u | (30u << 12) | 220);
  ASSERT_TRUE(probe.SetCommand(kWhiteBalance, 0x86000000u));
  EXPECT_EQ(probe.Command(kWhiteBalance), 0x86000000u | (30u << 12) | 220);  // still adjusting
  f.clock.Advance(milliseconds(99));
  EXPECT_TRUE(probe.Command(kWhiteBalance).value() & 0x04000000u);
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
  EXPECT_EQ(probe.Vendor(kAutoShading), 0x82000002u);
  EXPECT_EQ(probe.Vendor(0xC0), 0x82000000u);
}

TEST(SimCameraOnePush, SaveDuringAnAdjustmentStoresNoRunningOnePush) {
  Fixture f(100);
  CameraProbe& probe = *f.probe;
  probe.SetCommand(kWhiteBalance, 0x86000000u);
  Save(probe, 1);
  probe.SetCommand(kCurMemCh, 1u << 28);
  EXPECT_EQ(probe.Command(kWhiteBalance).value() & 0x04000000u, 0u);
}

TEST(SimCameraOnePush, FeatureWithoutOnePushIgnoresTheBit) {
  Fixture f(100);
  CameraProbe& probe = *f.probe;
  ASSERT_TRUE(probe.SetCommand(kBrightness, 0x86000000u | 77));
  EXPECT_EQ(probe.Command(kBrightness), 0x82000000u | 77);
}

}  // namespace
}  // namespace lumoxa::sim
