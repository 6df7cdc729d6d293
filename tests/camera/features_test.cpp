// Standard features by index and the memory channels.

#include "tests/camera/camera_fixture.h"

namespace lumoxa::camtest {
namespace {

using FeaturesTest = CameraTest;

// Feature and memory channel calls are checked by the registers and quadlets that reach the
// simulated camera, taken from its recorded transactions in order. A feature index is turned into
// a register offset, and an index outside the range is refused before a request is sent. Saving a
// channel takes two writes whose order matters, loading takes one.
TEST_F(FeaturesTest, FeatureIndicesMapToTheirControlRegisters) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  const uint32_t expected[17] = {0x800, 0x804, 0x808, 0x80C, 0x810, 0x814, 0x818, 0x81C, 0x820,
                                 0x824, 0x828, 0x82C, 0x830, 0x880, 0x884, 0x888, 0x88C};
  // The offsets are not one run: index 12 is 0x830, but 13 jumps to 0x880 where 0x800 + 4 * 13
  // would give 0x834.
  for (int32_t f = 0; f < 17; ++f) EXPECT_EQ(C1394Dcam::FeatureOffset(f), expected[f]) << f;
  uint32_t value = 0;
  // Index 13 is the first one past the gap.
  camera.ReadFeature(0, 13, &value);
  const std::vector<Transaction> t = Transactions();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].Register(), 0x880u);
}

TEST_F(FeaturesTest, WriteAndReadBackAFeature) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  uint32_t brightness = 0;
  ASSERT_EQ(camera.ReadFeature(0, 0, &brightness), 1);
  // Keeps the upper bits as read, replaces the 12-bit value with 0x0A0 and sets the top bit.
  const uint32_t changed = (brightness & ~0xFFFu) | 0x0A0u | 0x80000000u;
  ASSERT_EQ(camera.WriteFeature(0, 0, changed), 1);
  uint32_t back = 0;
  ASSERT_EQ(camera.ReadFeature(0, 0, &back), 1);
  EXPECT_EQ(back & 0xFFFu, 0x0A0u);
}

TEST_F(FeaturesTest, AnIndexOutsideTheFeaturesSendsNothing) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  uint32_t value = 0;
  // 17 is one past the last index.
  for (int32_t f : {17, -1, 1000}) {
    EXPECT_EQ(camera.WriteFeature(0, f, 0x80000000u), 0);
    EXPECT_EQ(camera.ReadFeature(0, f, &value), 0);
  }
  EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(FeaturesTest, SaveWritesTheChannelAndThenTheSaveBit) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SaveMemoryChannel(0, 3), 1);
  const std::vector<Transaction> writes = Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].Register(), 0x620u);
  // The channel sits in the top four bits: 3 << 28 is 0x30000000.
  EXPECT_EQ(writes[0].Quadlet(), 0x30000000u);
  EXPECT_EQ(writes[1].Register(), 0x618u);
  EXPECT_EQ(writes[1].Quadlet(), 0x80000000u);
}

TEST_F(FeaturesTest, SaveStopsAfterAFailedChannelWrite) {
  PlugCameraWith("fail_write", "0x620");
  C1394Dcam& camera = Attach();
  EXPECT_EQ(camera.SaveMemoryChannel(0, 2), 0);
  const std::vector<Transaction> writes = Writes();
  // The save bit must not follow a failed channel write, or the camera would save into the channel
  // selected before.
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].Register(), 0x620u);
}

TEST_F(FeaturesTest, LoadWritesTheChannelToLoad) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.LoadMemoryChannel(0, 0), 1);
  ASSERT_EQ(camera.LoadMemoryChannel(0, 4), 1);
  const std::vector<Transaction> writes = Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].Register(), 0x624u);
  // Channel 0 is a real channel, so its all-zero word is still sent.
  EXPECT_EQ(writes[0].Quadlet(), 0u);
  EXPECT_EQ(writes[1].Quadlet(), 0x40000000u);
}

}  // namespace
}  // namespace lumoxa::camtest
