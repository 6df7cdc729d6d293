/*
 * Checks the lookup that turns a fixed video mode code, and for packets also a rate code, into
 * image size, pixel format and byte counts. The calls are static and the tests share no state, so
 * they can run in any order. A zero or kColorNone answer stands for a code or combination that the
 * tables do not hold.
 */
#include "camera/video_mode_table.h"

#include <gtest/gtest.h>

namespace lumoxa {
namespace {

struct ModeCase {
  int32_t code;
  int32_t width;
  int32_t height;
  int32_t colorCode;
  int32_t bytesPerFrame;
};

TEST(VideoModeTable, FixedModesHaveTheirGeometryAndPixelFormat) {
  const ModeCase cases[] = {
      {0, 160, 120, kColorYuv444, 57600},     {1, 320, 240, kColorYuv422, 153600},
      {2, 640, 480, kColorYuv411, 460800},    {3, 640, 480, kColorYuv422, 614400},
      {4, 640, 480, kColorRgb8, 921600},      {5, 640, 480, kColorMono8, 307200},
      {6, 640, 480, kColorMono16, 614400},    {7, 0, 0, kColorNone, 0},
      {9, 800, 600, kColorRgb8, 1440000},     {12, 1024, 768, kColorRgb8, 2359296},
      {15, 1024, 768, kColorMono16, 1572864}, {23, 1600, 1200, kColorMono16, 3840000},
  };
  for (const ModeCase& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(VideoModeTable::Width(c.code), c.width);
    EXPECT_EQ(VideoModeTable::Height(c.code), c.height);
    EXPECT_EQ(VideoModeTable::Color(c.code), c.colorCode);
    EXPECT_EQ(VideoModeTable::BytesPerFrame(c.code), c.bytesPerFrame);
  }
}

TEST(VideoModeTable, PacketSizesFollowModeAndRate) {
  // 57600 bytes in packets of 60 make 960 packets; at 125 us each that is 120 ms, within the 133
  // ms period of 7.5 fps.
  EXPECT_EQ(VideoModeTable::BytesPerPacket(0, 2), 60);
  EXPECT_EQ(VideoModeTable::BytesPerPacket(5, 5), 2560);
  EXPECT_EQ(VideoModeTable::BytesPerPacket(5, 0), 0);
  EXPECT_EQ(VideoModeTable::BytesPerPacket(3, 4), 2560);
  EXPECT_EQ(VideoModeTable::BytesPerPacket(12, 2), 2304);
  EXPECT_EQ(VideoModeTable::BytesPerPacket(12, 3), 0);
  EXPECT_EQ(VideoModeTable::QuadletsPerPacket(11, 0), 96);
  EXPECT_EQ(VideoModeTable::QuadletsPerPacket(9, 1), 0);
}

TEST(VideoModeTable, CodesOutsideTheTablesAnswerZeroAndNoColour) {
  // 24 is the first code past the last fixed mode, 23; the extreme values catch an index used
  // before its range check.
  for (int32_t code : {-1, 24, 31, 1000, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(VideoModeTable::Width(code), 0);
    EXPECT_EQ(VideoModeTable::Height(code), 0);
    EXPECT_EQ(VideoModeTable::BytesPerFrame(code), 0);
    EXPECT_EQ(VideoModeTable::Color(code), kColorNone);
    EXPECT_EQ(VideoModeTable::BytesPerPacket(code, 2), 0);
  }
  for (int32_t rate : {-1, 6, INT32_MAX}) EXPECT_EQ(VideoModeTable::BytesPerPacket(3, rate), 0);
}

TEST(VideoModeTable, ConversionReadsWholePixelGroups) {
  EXPECT_EQ(VideoModeTable::ConversionSourceBytes(kColorYuv422, 640, 480), 614400u);
  EXPECT_EQ(VideoModeTable::ConversionSourceBytes(kColorYuv422, 3, 1), 8u);
  // Rounding is by row: 5 pixels become two groups of 4, 12 bytes, and two rows give 24. Rounding
  // the 10 pixels together would give 18.
  EXPECT_EQ(VideoModeTable::ConversionSourceBytes(kColorYuv411, 5, 2), 24u);
  // This product needs more than 32 bits, so the size must be computed in 64.
  EXPECT_EQ(VideoModeTable::ConversionSourceBytes(kColorRgb16, 0xFFFF, 0xFFFF),
            6ull * 0xFFFF * 0xFFFF);
  EXPECT_EQ(VideoModeTable::ConversionSourceBytes(kColorNone, 640, 480), 0u);
}

}  // namespace
}  // namespace lumoxa
