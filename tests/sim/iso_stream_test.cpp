// The timing of a listening resource: which frames it gets and from where.

#include "driver/sim/iso_stream.h"

#include <gtest/gtest.h>

namespace lumoxa::sim {
namespace {

constexpr uint64_t kMs = 1'000'000;

// Ten packets of 100 bytes in 10 ms make one packet per millisecond, so a time into a frame
// translates directly into an offset: 3 ms is byte 300.
IsoTalk Talk(uint64_t generation = 1) {
  IsoTalk t;
  t.talking = true;
  t.channel = 0;
  t.bytesPerPacket = 100;
  t.packetsPerFrame = 10;
  t.frameBytes = 1000;
  t.framePeriodNs = 10 * kMs;
  t.generation = generation;
  return t;
}

TEST(IsoStreamTest, WhereDeliveriesBeginAndWhenTheyComplete) {
  const uint64_t start = 1000 * kMs;
  struct Case {
    const char* what;
    bool sync;
    uint64_t listen;
    uint64_t frame;
    uint32_t offset;
    uint64_t completes;
  };
  // Without sync, a delivery begins at the next packet boundary. At 23 ms plus 1 ns packet 3 is
  // already under way, so it begins at packet 4, byte 400, and completes when frame 3 ends at 40
  // ms. In the last packet the next boundary is already frame 3. With sync, anything past a frame
  // start waits for the next frame.
  const Case cases[] = {
      {"listening before the talk began", false, start - 5 * kMs, 0, 0, start + 10 * kMs},
      {"listening at a frame start", false, start + 20 * kMs, 2, 0, start + 30 * kMs},
      {"no sync, a third into frame 2", false, start + 23 * kMs + 1, 2, 400, start + 40 * kMs},
      {"no sync, in the last packet: the next frame", false, start + 29 * kMs + 500'000, 3, 0,
       start + 40 * kMs},
      {"sync, a third into frame 2", true, start + 23 * kMs, 3, 0, start + 40 * kMs},
      {"sync at a frame start", true, start + 20 * kMs, 2, 0, start + 30 * kMs},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    IsoStream s(c.sync, c.listen);
    const IsoTalk talk = Talk();
    s.Follow(&talk, start);
    ASSERT_TRUE(s.HasTalker());
    EXPECT_EQ(s.FirstFrame(), c.frame);
    EXPECT_EQ(s.Offset(), c.offset);
    EXPECT_EQ(s.CompletionNs(), c.completes);
    s.Advance();
    EXPECT_EQ(s.CompletionNs(), c.completes + 10 * kMs);
  }
}

TEST(IsoStreamTest, ANewTalkRestartsTheTimingWithWholeFrames) {
  const uint64_t start = 1000 * kMs;
  IsoStream s(false, start + 23 * kMs);
  IsoTalk talk = Talk(1);
  s.Follow(&talk, start);
  // Exactly 23 ms is a packet boundary, so packet 3 itself is still taken and the offset is 300,
  // not 400.
  EXPECT_EQ(s.Offset(), 300u);
  s.Advance();
  s.Follow(&talk, start);  // the same talk changes nothing
  EXPECT_EQ(s.FirstFrame(), 3u);
  talk = Talk(2);
  talk.framePeriodNs = 20 * kMs;
  // The new generation begins after listening did, so its frame 0 is received whole: offset 0,
  // completing one new period of 20 ms after 50 ms.
  s.Follow(&talk, start + 50 * kMs);
  EXPECT_EQ(s.FirstFrame(), 0u);
  EXPECT_EQ(s.Offset(), 0u);
  EXPECT_EQ(s.CompletionNs(), start + 70 * kMs);
}

TEST(IsoStreamTest, TalksThatCarryNoFramesStopDeliveries) {
  IsoStream s(true, 0);
  IsoTalk silent = Talk();
  silent.talking = false;
  IsoTalk noPeriod = Talk();
  noPeriod.framePeriodNs = 0;
  IsoTalk noBytes = Talk();
  noBytes.frameBytes = 0;
  // No talk at all, a silent one, one without a period and one without bytes must each leave the
  // stream without a talker.
  for (const IsoTalk* t :
       std::initializer_list<const IsoTalk*>{nullptr, &silent, &noPeriod, &noBytes}) {
    s.Follow(t, 0);
    EXPECT_FALSE(s.HasTalker());
  }
}

TEST(IsoStreamTest, HugeDeviceNumbersDoNotOverflowTheOffset) {
  IsoTalk talk = Talk();
  talk.framePeriodNs = UINT64_MAX / 2;
  talk.packetsPerFrame = 0xFFFFFFFF;
  talk.bytesPerPacket = 0xFFFFFFFF;
  talk.frameBytes = 0xFFFFFFFF;
  // Listening begins halfway through a period of UINT64_MAX / 2. Multiplying that elapsed time by
  // the packet count would overflow 64 bits, and the packet number times its size would overflow
  // 32, yet the offset must stay inside the frame.
  IsoStream s(false, UINT64_MAX / 4);
  s.Follow(&talk, 0);
  EXPECT_LT(s.Offset(), talk.frameBytes);
}

}  // namespace
}  // namespace lumoxa::sim
