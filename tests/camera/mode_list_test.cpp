// The "Other mode" list: every fixed mode and rate and every Format_7 mode
// and coding the camera's inquiry registers offer, each with its text and
// what a connect needs; on the simulated camera every row connects and
// streams a frame.

#include "camera/mode_list.h"

#include <set>

#include "tests/camera/streaming_camera.h"

namespace lumoxa::camtest {
namespace {

// An offer filled in by hand, so that the expected rows do not depend on a camera. Bit n of
// `formats` stands for Format_n, and bit r of fixedRates[m] for rate r of mode m. Three fixed
// rates and two Format_7 codings make five rows.
CameraOffer SmallOffer() {
  CameraOffer offer;
  offer.readable = true;
  offer.formats = (1u << 0) | (1u << 7);
  offer.fixedRates[3] = (1u << 1) | (1u << 4);  // 640x480 YUV 4:2:2 at 3.75 and 30 fps
  offer.fixedRates[5] = 1u << 5;                // 640x480 Mono 8 at 60 fps
  Format7Offer& f7 = offer.format7[1];
  f7.offered = true;
  f7.codings = (1u << 0) | (1u << 6);  // Mono 8 and RGB 16
  f7.maxWidth = 320;
  f7.maxHeight = 240;
  f7.unitWidth = 4;
  f7.unitHeight = 2;
  return offer;
}

// The Format_7 rates follow from whole packets at 8000 per second. Mono 8 needs 76800 bytes, which
// is 18.75 and so 19 packets of 4096, and 8000 / 19 = 421.1. RGB 16 needs 460800 bytes, or 113
// packets, which gives 70.8.
TEST(ModeListTest, ListsEveryOfferedModeWithItsTextAndConnection) {
  const std::vector<ModeRow> rows = ModeList::Rows(SmallOffer(), 2);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].text, "640x480 YUV4:2:2 3.75fps (Format_0 Mode_3)");
  EXPECT_EQ(rows[1].text, "640x480 YUV4:2:2 30fps (Format_0 Mode_3)");
  EXPECT_EQ(rows[2].text, "640x480 Mono8 60fps (Format_0 Mode_5)");
  EXPECT_EQ(rows[3].text, "320x240 Mono8 421.1fps, 4096-byte packets (Format_7 Mode_1)");
  EXPECT_EQ(rows[4].text, "320x240 RGB16 70.8fps, 4096-byte packets (Format_7 Mode_1)");
  EXPECT_EQ(rows[1].mode.videoMode, 3);
  EXPECT_EQ(rows[1].mode.frameRate, 4);
  EXPECT_EQ(rows[1].mode.colorCode, 2);
  EXPECT_EQ(rows[1].mode.width, 640);
  EXPECT_FALSE(rows[1].format7);
  EXPECT_DOUBLE_EQ(rows[2].framesPerSecond, 60.0);
  EXPECT_TRUE(rows[4].format7);
  // 24 + 1: Format_7 mode 1 in the numbering that a connect uses.
  EXPECT_EQ(rows[4].mode.videoMode, 25);
  EXPECT_EQ(rows[4].mode.colorCode, 6);
  EXPECT_EQ(rows[4].mode.height, 240);
  EXPECT_EQ(rows[4].placement.packetBytes, 0u) << "the largest the camera allows";
  for (const ModeRow& row : rows) {
    std::string reason;
    // A listed row must also pass the check for stored modes, or a choice made from the list could
    // not be kept and used again.
    EXPECT_TRUE(StoredModeCheck::CheckStored(row.mode, &reason)) << row.text << ": " << reason;
  }
}

// Speed 0 allows packets of 1024 bytes, so the same RGB 16 image takes 460800 / 1024 = 450
// packets, and 8000 / 450 = 17.8.
TEST(ModeListTest, FormatSevenRatesFollowTheBusSpeed) {
  const std::vector<ModeRow> rows = ModeList::Rows(SmallOffer(), 0);
  EXPECT_EQ(rows.back().text, "320x240 RGB16 17.8fps, 1024-byte packets (Format_7 Mode_1)");
}

TEST(ModeListTest, AnUnreadableOfferListsNothing) {
  EXPECT_TRUE(ModeList::Rows(CameraOffer{}, 2).empty());
  // Only the format bit is cleared; format7[1] still says it is offered. The bit decides, and the
  // three fixed rows remain.
  CameraOffer noFormat7 = SmallOffer();
  noFormat7.formats = 1u;
  EXPECT_EQ(ModeList::Rows(noFormat7, 2).size(), 3u);
}

// The rows are split over a few test cases so that they connect in parallel.
constexpr int kShards = 4;

class ModeListCameraTest : public StreamingCameraTest, public testing::WithParamInterface<int> {};

// Shard s takes rows s, s + 4, s + 8 and so on, so the four shards together cover each row once.
// Each has its own simulated camera and reads the list afresh, which relies on the list having the
// same order each time.
TEST_P(ModeListCameraTest, EveryListedModeConnectsAndStreamsAFrame) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  camera.BuildColorTables(0, 10);
  const std::vector<ModeRow> rows = ModeList::Read(camera, 0, 2);
  // Guards against an empty or very short list, with which the loop below would pass without
  // testing much.
  ASSERT_GT(rows.size(), 20u);
  std::set<std::string> texts;
  for (const ModeRow& row : rows) texts.insert(row.text);
  EXPECT_EQ(texts.size(), rows.size()) << "every row's text is its own";
  for (size_t i = static_cast<size_t>(GetParam()); i < rows.size(); i += kShards) {
    const ModeRow& row = rows[i];
    ConnectOutcome outcome;
    // A fixed mode passes no placement. ASSERT ends the shard at the first row that does not
    // connect, while the EXPECT checks below let the remaining rows run.
    ASSERT_EQ(CameraConnection::Connect(camera, 0, row.mode, ConnectSettings{}, &outcome,
                                        row.format7 ? &row.placement : nullptr),
              ConnectResult::kConnected)
        << row.text << ": " << outcome.reason;
    EXPECT_EQ(outcome.geometry.width, static_cast<uint32_t>(row.mode.width)) << row.text;
    EXPECT_EQ(outcome.geometry.colorCode, row.mode.colorCode) << row.text;
    EXPECT_TRUE(StreamFrames(camera, 1)) << row.text << ": no frame";
    // Each row has to give the camera back before the next one connects to it.
    CameraConnection::Release(camera, 0);
  }
}

// Range leaves out its upper end, so this yields 0 to 3. The bound must equal the loop's step
// above, or rows would be left out or tested twice.
INSTANTIATE_TEST_SUITE_P(Shards, ModeListCameraTest, testing::Range(0, kShards),
                         [](const auto& paramInfo) {
                           return "Shard" + std::to_string(paramInfo.param);
                         });

}  // namespace
}  // namespace lumoxa::camtest
