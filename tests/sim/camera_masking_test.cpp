// The simulated camera's colour masking: with MASKING on, the saturation and
// hue of one colour axis change the pixels whose hue lies next to that axis
// and leave every other pixel exactly as it was; MASKING off, or every value
// at 128, changes nothing; the colour bars ignore it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

#include "protocol/vendor_registers.h"
#include "tests/sim/camera_probe.h"

namespace lumoxa::sim {
namespace {

using testing::CameraProbe;

// Differs from kOff only in bit 25, the on switch. The low bits are free for a value, which the
// setters below OR in.
constexpr uint32_t kOn = 0x82000000u;
constexpr uint32_t kOff = 0x80000000u;
constexpr uint32_t kWidth = 640;
constexpr uint32_t kHeight = 480;

// Each call passes the same first argument, 0, so two results differ only through the registers
// set in between. The buffer takes its size from the current mode.
std::vector<uint8_t> Render(SimCamera& camera) {
  std::vector<uint8_t> data(camera.CurrentTalk().frameBytes);
  camera.RenderFrame(0, data.data(), static_cast<uint32_t>(data.size()));
  return data;
}

// The hexagonal hue (0 R, 1 Y, 2 G, 3 C, 4 B, 5 M) and chroma of an RGB 8 pixel.
struct Hue {
  double hue = 0;
  int chroma = 0;
};

// The largest component picks the third of the circle and the other two the place within it: (200,
// 100, 0) has chroma 200 and hue 0.5. A grey pixel returns hue 0, the same as pure red, so callers
// must look at the chroma first.
Hue HueOf(const uint8_t* p) {
  const int r = p[0], g = p[1], b = p[2];
  const int high = std::max({r, g, b});
  const int low = std::min({r, g, b});
  Hue h;
  h.chroma = high - low;
  if (h.chroma == 0) return h;
  if (high == r) {
    h.hue = static_cast<double>(g - b) / h.chroma;
    // Reds that lean towards magenta come out negative and are moved to the top of the circle:
    // (200, 0, 100) gives -0.5, which becomes 5.5.
    if (h.hue < 0) h.hue += 6;
  } else if (high == g) {
    h.hue = 2.0 + static_cast<double>(b - r) / h.chroma;
  } else {
    h.hue = 4.0 + static_cast<double>(r - g) / h.chroma;
  }
  return h;
}

// Hue is a circle of length 6, so the shorter way round counts: hue 5.5 is 0.5 from axis 0, not
// 5.5.
double AxisDistance(double hue, int axis) {
  const double d = std::fabs(hue - axis);
  return std::min(d, 6.0 - d);
}

class SimMaskingTest : public ::testing::Test {
 protected:
  // The reference picture is taken before any masking register is written. The camera member must
  // stay declared ahead of the probe, which is bound to it during construction.
  SimMaskingTest() : probe(camera) {
    probe.SetFixedMode(4, 3);  // 640 x 480 RGB 8
    plain = Render(camera);
  }
  // The six axes have one register each, 4 bytes apart, in the order of the hue numbers from R to
  // M.
  bool SetSaturation(int axis, uint32_t value) {
    return probe.SetVendor(vendor::kMaskingSatFirst + 4 * static_cast<uint32_t>(axis), kOn | value);
  }
  bool SetHue(int axis, uint32_t value) {
    return probe.SetVendor(vendor::kMaskingHueFirst + 4 * static_cast<uint32_t>(axis), kOn | value);
  }

  SimCamera camera;
  CameraProbe probe;
  std::vector<uint8_t> plain;
};

class SimMaskingAxisTest : public SimMaskingTest, public ::testing::WithParamInterface<int> {};

// Pixels are judged in two groups. Grey ones and those more than 1.1 from the axis must be
// identical; those within 0.5 and with a chroma of at least 40 must lose chroma. Whatever lies
// between, such as hue 0.8 for axis 0, is not judged.
TEST_P(SimMaskingAxisTest, ASaturationChangesThatColourRangeAndNoOther) {
  const int axis = GetParam();
  ASSERT_TRUE(probe.SetVendor(vendor::kMasking, kOn));
  ASSERT_TRUE(SetSaturation(axis, 0));
  const std::vector<uint8_t> masked = Render(camera);
  int nearChanged = 0;
  int nearCount = 0;
  for (uint32_t i = 0; i < kWidth * kHeight; ++i) {
    const Hue h = HueOf(&plain[3 * i]);
    const bool same = std::equal(&plain[3 * i], &plain[3 * i + 3], &masked[3 * i]);
    const double d = AxisDistance(h.hue, axis);
    if (h.chroma == 0 || d > 1.1) {
      ASSERT_TRUE(same) << "pixel " << i % kWidth << "," << i / kWidth << " hue " << h.hue;
    } else if (d < 0.5 && h.chroma >= 40) {
      ++nearCount;
      const Hue after = HueOf(&masked[3 * i]);
      if (after.chroma < h.chroma) ++nearChanged;
    }
  }
  // Without this the comparison below would also pass when no pixel was near the axis, as 0 equals
  // 0.
  ASSERT_GT(nearCount, 1000) << "the scene has pixels of this colour";
  EXPECT_EQ(nearChanged, nearCount) << "every pixel near the axis lost chroma";
}

// The index is the test parameter itself, so the list must stay in hue order and cover the whole
// of Range(0, 6).
std::string AxisName(const ::testing::TestParamInfo<int>& info) {
  static const char* const kNames[] = {"R", "Y", "G", "C", "B", "M"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Axes, SimMaskingAxisTest, ::testing::Range(0, 6), AxisName);

TEST_F(SimMaskingTest, AHueTurnsTheColourTowardsItsNeighbour) {
  ASSERT_TRUE(probe.SetVendor(vendor::kMasking, kOn));
  ASSERT_TRUE(SetHue(0, 255));  // R towards Y
  const std::vector<uint8_t> masked = Render(camera);
  // Half way down the right edge: red with little blue, hue near R.
  const uint32_t i = kWidth * (kHeight / 8) + kWidth - 1;
  const Hue before = HueOf(&plain[3 * i]);
  // The distance alone would also accept a hue just below 6. The two checks on the new hue then
  // rule that out, because before + 0.2 < after < 1 needs a start below 0.8.
  ASSERT_LT(AxisDistance(before.hue, 0), 0.3);
  const Hue after = HueOf(&masked[3 * i]);
  EXPECT_GT(after.hue, before.hue + 0.2) << "turned towards yellow";
  EXPECT_LT(after.hue, 1.0);
  // Turning the hue should keep the strength of the colour; the 3 levels allow for rounding.
  EXPECT_NEAR(after.chroma, before.chroma, 3);
}

TEST_F(SimMaskingTest, NeutralValuesOrMaskingOffChangeNothing) {
  ASSERT_TRUE(probe.SetVendor(vendor::kMasking, kOn));
  EXPECT_EQ(Render(camera), plain) << "every value at 128";
  ASSERT_TRUE(SetSaturation(2, 255));
  ASSERT_TRUE(SetHue(4, 0));
  // This shows that the two values do have an effect, so the equality after switching off is due
  // to the switch and not to harmless values.
  EXPECT_NE(Render(camera), plain);
  ASSERT_TRUE(probe.SetVendor(vendor::kMasking, kOff));
  EXPECT_EQ(Render(camera), plain) << "values kept, masking off";
}

// The reference is rendered with the bars already on, since the fixture's picture shows the scene.
// Masking is then enabled with two strong values, and every byte must stay the same.
TEST_F(SimMaskingTest, TheColourBarsIgnoreMasking) {
  ASSERT_TRUE(probe.SetVendor(0xDC, kOn));  // BAR
  const std::vector<uint8_t> bars = Render(camera);
  ASSERT_TRUE(probe.SetVendor(vendor::kMasking, kOn));
  ASSERT_TRUE(SetSaturation(0, 0));
  ASSERT_TRUE(SetHue(2, 0));
  EXPECT_EQ(Render(camera), bars);
}

}  // namespace
}  // namespace lumoxa::sim
