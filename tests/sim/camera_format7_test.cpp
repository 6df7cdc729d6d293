// The simulated camera's Format_7 blocks: registers that follow each other
// when size, colour coding, packet size or ISO speed change.

#include <gtest/gtest.h>

#include "tests/sim/camera_probe.h"

namespace lumoxa::sim {
namespace {

using testing::CameraProbe;

// Byte offsets within one Format_7 mode's register block. Where a register packs two values, as
// size and bytes per packet do, the first is in the upper 16 bits and the second in the lower 16.
constexpr uint32_t kMaxImageSize = 0x00, kUnitSize = 0x04, kPosition = 0x08, kSize = 0x0C,
                   kCoding = 0x10, kCodingInq = 0x14, kPixelNumber = 0x34, kTotalHi = 0x38,
                   kTotalLo = 0x3C, kPacketPara = 0x40, kBytePerPacket = 0x44,
                   kPacketsPerFrame = 0x48, kValueSetting = 0x7C;

TEST(SimCameraFormat7, InquiryOffersTheViewersSizesInEveryCoding) {
  SimCamera camera;
  CameraProbe probe(camera);
  for (int mode = 0; mode < 4; ++mode) {
    uint32_t max = probe.Format7(mode, kMaxImageSize).value();
    EXPECT_GE(max >> 16, 1024u);
    EXPECT_GE(max & 0xFFFF, 768u);
    // Coding n is offered when bit 31 - n is set. The seven upper bits stand for codings 0 to 6,
    // and coding 7 is left out.
    EXPECT_EQ(probe.Format7(mode, kCodingInq), 0xFE000000u);
    uint32_t unit = probe.Format7(mode, kUnitSize).value();
    EXPECT_NE(unit >> 16, 0u);
    EXPECT_NE(unit & 0xFFFF, 0u);
    EXPECT_EQ(probe.Format7(mode, kPacketPara), 0x00041000u);  // unit 4, 4096 bytes at S400
  }
}

// Codings 0 to 6 take 1, 1.5, 2, 3, 3, 2 and 6 bytes a pixel; coding 1 at 640 x 480 gives 307200 x
// 1.5 = 460800. One camera serves all the rows, so each change must recompute the derived
// registers with nothing left from the row before.
TEST(SimCameraFormat7, DerivedRegistersFollowSizeAndCoding) {
  SimCamera camera;
  CameraProbe probe(camera);
  struct Case {
    int coding;
    uint32_t width, height;
    uint64_t bytes;
  };
  const Case cases[] = {
      {0, 640, 480, 307200},   {1, 640, 480, 460800},     {2, 640, 480, 614400},
      {3, 320, 240, 230400},   {4, 800, 600, 1440000},    {5, 1024, 768, 1572864},
      {6, 1024, 768, 4718592}, {6, 1600, 1200, 11520000},
  };
  for (const Case& c : cases) {
    probe.SetFormat7Mode(1, c.coding, c.width, c.height);
    SCOPED_TRACE(::testing::Message()
                 << "coding " << c.coding << " " << c.width << "x" << c.height);
    EXPECT_EQ(probe.Format7(1, kSize), (c.width << 16) | c.height);
    EXPECT_EQ(probe.Format7(1, kCoding), static_cast<uint32_t>(c.coding) << 24);
    EXPECT_EQ(probe.Format7(1, kPixelNumber), c.width * c.height);
    EXPECT_EQ(probe.Format7(1, kTotalHi), 0u);
    EXPECT_EQ(probe.Format7(1, kTotalLo), c.bytes);
    // The upper half is the packet size in use and the lower half the largest one, both 4096 here.
    EXPECT_EQ(probe.Format7(1, kBytePerPacket), 0x10001000u);
    // Rounded up, as the last packet may be partly filled: 460800 / 4096 is 112.5, which takes 113
    // packets.
    EXPECT_EQ(probe.Format7(1, kPacketsPerFrame), (c.bytes + 4095) / 4096);
    EXPECT_EQ(probe.Format7(1, kValueSetting), 0x80000000u);
  }
}

// The camera accepts every size written and corrects it: 3842 goes down to 3840, a multiple of 4,
// while 0 and 2 go up to one unit of 4 and 5000 comes down to 4096.
TEST(SimCameraFormat7, PacketSizeIsClampedToTheUnitAndTheLargestSize) {
  SimCamera camera;
  CameraProbe probe(camera);
  probe.SetFormat7Mode(0, 6, 320, 240);  // 460800 bytes
  struct Case {
    uint32_t written, inUse;
  };
  const Case cases[] = {{3840, 3840}, {3842, 3840}, {2, 4}, {0, 4}, {5000, 4096}, {0xFFFF, 4096}};
  for (const Case& c : cases) {
    ASSERT_TRUE(probe.SetFormat7(0, kBytePerPacket, c.written << 16));
    EXPECT_EQ(probe.Format7(0, kBytePerPacket), (c.inUse << 16) | 4096) << "written " << c.written;
    // The count follows the corrected size, not the written one: 460800 / 3840 gives 120 packets
    // for both 3840 and 3842.
    EXPECT_EQ(probe.Format7(0, kPacketsPerFrame), (460800 + c.inUse - 1) / c.inUse)
        << "written " << c.written;
  }
}

// The speed code sits in bits 24 and up, and the largest packet is 1024 bytes shifted left by it:
// 4096 for S400, 2048 for S200, 1024 for S100. The packet size in use must shrink along with it.
TEST(SimCameraFormat7, LowerIsoSpeedLowersTheLargestPacket) {
  SimCamera camera;
  CameraProbe probe(camera);
  probe.SetFormat7Mode(2, 6, 800, 600);
  // The packet must start at the S400 maximum, otherwise the drop below would prove nothing.
  ASSERT_EQ(probe.Format7(2, kBytePerPacket).value() >> 16, 4096u);
  ASSERT_TRUE(probe.SetCommand(0x60C, (3u << 28) | (1u << 24)));  // channel 3, S200
  EXPECT_EQ(probe.Format7(2, kPacketPara), 0x00040800u);
  EXPECT_EQ(probe.Format7(2, kBytePerPacket), 0x08000800u);
  // 800 x 600 at 6 bytes a pixel is 2880000 bytes, or 1406.25 packets of 2048, so 1407 are needed.
  EXPECT_EQ(probe.Format7(2, kPacketsPerFrame), (2880000u + 2047) / 2048);
  ASSERT_TRUE(probe.SetCommand(0x60C, 0));  // S100
  EXPECT_EQ(probe.Format7(2, kPacketPara), 0x00040400u);
  EXPECT_EQ(probe.Format7(2, kBytePerPacket), 0x04000400u);
}

// A bad geometry isn't refused at the write. The register keeps it, the error flags go up and the
// camera stops sending.
TEST(SimCameraFormat7, GeometryOutsideTheRulesIsKeptAndFlagged) {
  SimCamera camera;
  CameraProbe probe(camera);
  struct Case {
    const char* what;
    uint32_t position, size, coding;
  };
  const Case cases[] = {
      {"beyond the maximum width", 0, (1604u << 16) | 480, 6},
      {"position + size beyond the maximum", (8u << 16) | 0, (1600u << 16) | 1200, 6},
      {"width off the unit grid", 0, (642u << 16) | 480, 6},
      {"height off the unit grid", 0, (640u << 16) | 481, 6},
      {"position off the unit grid", (3u << 16), (640u << 16) | 480, 6},
      {"zero size", 0, 0, 6},
      {"coding not offered", 0, (640u << 16) | 480, 7},
  };
  for (const Case& c : cases) {
    // A new camera for each row keeps an error flag from one row from passing for the result of
    // the next.
    SimCamera fresh;
    CameraProbe p(fresh);
    // Format 7 and then mode 1 go into the top three bits of their registers, and the third write
    // turns sending on. This happens while the geometry is still valid, so that the later stop is
    // caused by the bad values.
    p.SetCommand(0x608, 0xE0000000u);
    p.SetCommand(0x604, 1u << 29);
    p.SetCommand(0x614, 0x80000000u);
    ASSERT_TRUE(fresh.CurrentTalk().talking) << c.what;
    ASSERT_TRUE(p.SetFormat7(1, kPosition, c.position));
    ASSERT_TRUE(p.SetFormat7(1, kSize, c.size));
    ASSERT_TRUE(p.SetFormat7(1, kCoding, c.coding << 24));
    EXPECT_EQ(p.Format7(1, kSize), c.size) << c.what;
    // Compared with 0x80000000 for a good geometry, bit 23 is set as well and marks the error.
    EXPECT_EQ(p.Format7(1, kValueSetting), 0x80800000u) << c.what;
    EXPECT_EQ(p.Command(0x628), 0x80000000u) << c.what;  // VMODE_ERROR_STATUS
    EXPECT_FALSE(fresh.CurrentTalk().talking) << c.what;
  }
  (void)probe;
}

// The options must be applied before the camera is built from the configuration. Each one spoils a
// single register, and none of them keeps the camera from sending.
TEST(SimCameraFormat7, QuirkVariantsReportBadGeometry) {
  CameraConfig config;
  ASSERT_TRUE(ApplyCameraOption(config, "short_total_bytes", "1"));
  ASSERT_TRUE(ApplyCameraOption(config, "zero_unit", "1"));
  ASSERT_TRUE(ApplyCameraOption(config, "zero_packet_unit", "1"));
  SimCamera camera(config);
  CameraProbe probe(camera);
  probe.SetFormat7Mode(3, 6, 1024, 768);
  EXPECT_EQ(probe.Format7(3, kUnitSize), 0u);
  // Only the packet unit in the upper half becomes zero; the largest packet stays at 4096.
  EXPECT_EQ(probe.Format7(3, kPacketPara), 0x00001000u);
  EXPECT_EQ(probe.Format7(3, kTotalLo), 4718592u / 2);  // fewer bytes than 1024 x 768 RGB 16 need
  // Half the total is 2359296 bytes, exactly 576 packets, so no rounding up is needed.
  EXPECT_EQ(probe.Format7(3, kPacketsPerFrame), 4718592u / 2 / 4096);
  probe.SetCommand(0x614, 0x80000000u);
  IsoTalk talk = camera.CurrentTalk();
  EXPECT_TRUE(talk.talking);
  // The frames sent are as short as the register says, so the two agree even though the picture
  // size asks for twice as much.
  EXPECT_EQ(talk.frameBytes, 4718592u / 2);
}

}  // namespace
}  // namespace lumoxa::sim
