// Packets into frames: where a frame begins with and without sy
// synchronisation, what a frame that cannot be whole becomes, and where
// bytes past a frame go.

#include "driver/linux/frame_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumoxa::linux_fw {
namespace {

constexpr uint32_t kSy = 1;  // the sy value of a frame's first packet

// Feeds packets of text; returns the frames made whole, as text.
std::vector<std::string> Feed(FrameAssembler& a,
                              const std::vector<std::pair<uint32_t, std::string>>& packets) {
  std::vector<std::string> frames;
  for (const auto& [sy, text] : packets) {
    const int n = a.Packet(sy, reinterpret_cast<const uint8_t*>(text.data()),
                           static_cast<uint32_t>(text.size()));
    if (n > 0) frames.emplace_back(reinterpret_cast<const char*>(a.Frame()), a.FrameBytes());
  }
  return frames;
}

TEST(FrameAssemblerTest, WithSyncAFrameBeginsAtTheSyPacketAndItsPaddingIsDropped) {
  FrameAssembler a;
  ASSERT_TRUE(a.Reset(6, true, kSy));
  EXPECT_EQ(
      Feed(a, {{0, "xxxx"}, {kSy, "abcd"}, {0, "efPP"}, {0, "zzzz"}, {kSy, "ghij"}, {0, "klPP"}}),
      (std::vector<std::string>{"abcdef", "ghijkl"}));
  EXPECT_EQ(a.DamagedFrames(), 0u);
}

TEST(FrameAssemblerTest, WithSyncAFrameCutShortByTheNextSyIsThrownAway) {
  FrameAssembler a;
  ASSERT_TRUE(a.Reset(8, true, kSy));
  EXPECT_EQ(Feed(a, {{kSy, "abcd"}, {kSy, "ABCD"}, {0, "EFGH"}}),
            (std::vector<std::string>{"ABCDEFGH"}));
  EXPECT_EQ(a.DamagedFrames(), 1u);
}

TEST(FrameAssemblerTest, WithoutSyncTheFrameBeginsWhereListeningBeganAndBytesPastItBeginTheNext) {
  FrameAssembler a;
  ASSERT_TRUE(a.Reset(6, false, kSy));
  EXPECT_EQ(Feed(a, {{0, "abcd"}, {kSy, "efgh"}, {0, "ijkl"}}),
            (std::vector<std::string>{"abcdef", "ghijkl"}));
}

TEST(FrameAssemblerTest, AfterLostPacketsTheFrameUnderWayGoesAndTheNextBeginsAtASyPacket) {
  for (const bool sync : {true, false}) {
    SCOPED_TRACE(sync ? "sync" : "no sync");
    FrameAssembler a;
    ASSERT_TRUE(a.Reset(8, sync, kSy));
    EXPECT_TRUE(Feed(a, {{kSy, "abcd"}}).empty());
    a.Gap();
    EXPECT_EQ(Feed(a, {{0, "lost"}, {kSy, "ABCD"}, {0, "EFGH"}}),
              (std::vector<std::string>{"ABCDEFGH"}));
    EXPECT_EQ(a.DamagedFrames(), 1u);
  }
}

// Camera frames of three packets; listening began at the second packet of
// frame A, so the camera's frames begin 8 bytes into the ones cut here. A
// packet of frame D is lost: frame E's start then comes 4 bytes early, which
// shows the loss; the frame under way goes, and from E on the frames are the
// camera's whole frames instead of staying shifted.
TEST(FrameAssemblerTest, WithoutSyncAFrameStartOutOfItsPlaceShowsLostBytesAndRealigns) {
  FrameAssembler a;
  ASSERT_TRUE(a.Reset(12, false, kSy));
  EXPECT_EQ(Feed(a, {{0, "A1.."},
                     {0, "A2.."},
                     {kSy, "B0.."},
                     {0, "B1.."},
                     {0, "B2.."},
                     {kSy, "C0.."},
                     {0, "C1.."},
                     {0, "C2.."},
                     {kSy, "D0.."}, /* D1 lost */
                     {0, "D2.."},
                     {kSy, "E0.."},
                     {0, "E1.."},
                     {0, "E2.."},
                     {kSy, "F0.."},
                     {0, "F1.."},
                     {0, "F2.."}}),
            (std::vector<std::string>{"A1..A2..B0..", "B1..B2..C0..", "C1..C2..D0..",
                                      "E0..E1..E2..", "F0..F1..F2.."}));
  EXPECT_EQ(a.DamagedFrames(), 1u);
}

}  // namespace
}  // namespace lumoxa::linux_fw
