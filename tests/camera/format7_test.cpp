// Format_7: the order of the writes that program a mode, the requests that
// are refused before any write, and cameras whose geometry does not add up.

#include "tests/camera/camera_fixture.h"

namespace lumoxa::camtest {
namespace {

using Format7Test = CameraTest;

// The request's corners are inclusive and mode code 25 means Format_7 mode 1, because the codes
// start at 24. The log is compared index by index, so an added, missing or swapped write fails
// here even if the camera would end up in the same state.
TEST_F(Format7Test, SetFormat7ModeWritesInItsFixedOrder) {
  auto sim = PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetFormat7Mode(0, 25, kColorRgb16, {0, 0, 639, 479}), 1);
  // Looks up where the simulated camera keeps the register block of mode 1 (25 - 24). The address
  // is cut to 32 bits because the log keeps the low part of the offset on its own, in offsetLow.
  const auto f7 = [&](uint32_t offset) {
    return static_cast<uint32_t>(sim->Format7Address(1, offset));
  };
  const std::vector<Transaction> writes = Writes();
  ASSERT_EQ(writes.size(), 6u);
  EXPECT_EQ(writes[0].Register(), 0x608u);
  // 7 << 29 is 0xE0000000: the format number sits in the top three bits, as the mode number does
  // in the next write.
  EXPECT_EQ(writes[0].Quadlet(), 0xE0000000u);
  EXPECT_EQ(writes[1].Register(), 0x604u);
  EXPECT_EQ(writes[1].Quadlet(), 1u << 29);
  EXPECT_EQ(writes[2].offsetLow, f7(0x10));
  EXPECT_EQ(writes[2].Quadlet(), 6u << 24);
  EXPECT_EQ(writes[3].offsetLow, f7(0x08));
  EXPECT_EQ(writes[3].Quadlet(), 0u);
  EXPECT_EQ(writes[4].offsetLow, f7(0x0C));
  // The upper half is the width, 0x0280 = 640, and the lower half the height, 0x01E0 = 480, from
  // 639 - 0 + 1 and 479 - 0 + 1.
  EXPECT_EQ(writes[4].Quadlet(), 0x028001E0u);
  EXPECT_EQ(writes[5].offsetLow, f7(0x44));
  // The largest packet at S400 in both halves.
  EXPECT_EQ(writes[5].Quadlet(), (4096u << 16) | 4096u);
  EXPECT_EQ(camera.CurrentMode(0), 25);
  EXPECT_EQ(camera.CurrentRate(0), 0);

  EXPECT_EQ(camera.GetImageWidth(0), 640u);
  EXPECT_EQ(camera.GetImageHeight(0), 480u);
  EXPECT_EQ(camera.GetColorCode(0), kColorRgb16);
  EXPECT_EQ(camera.GetBytesPerFrame(0), 640u * 480 * 6);
  EXPECT_EQ(camera.GetBytesPerPacket(0), 4096u);
}

// Register 0x19C is the Format_7 mode inquiry. Reading it exactly once shows that the later
// accesses of the same call reuse the block address found by the first.
TEST_F(Format7Test, ModesAreLookedUpOnceAndTheRestUsesTheCachedBlock) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetFormat7Mode(0, 24, kColorYuv422, {0, 0, 319, 239}), 1);
  size_t inquiries = 0;
  for (const Transaction& t : Transactions()) inquiries += t.Register() == 0x19C ? 1 : 0;
  EXPECT_EQ(inquiries, 1u);
}

// One refused request. The text in `what` becomes part of the test's name, so it may hold only
// letters, digits and underscores and must differ from case to case; a null `option` means the
// standard camera.
struct RefusedCase {
  const char* what;
  int32_t mode;
  int32_t color;
  C1394Dcam::Rect rect;
  const char* option = nullptr;  // camera variant
};

class Format7RefusalTest : public CameraTest, public testing::WithParamInterface<RefusedCase> {};

// Reads are allowed here, since a limit may have to be asked from the camera, but no write may go
// out. CurrentMode stays at -1 because no mode was set through this object.
TEST_P(Format7RefusalTest, IsRefusedBeforeAnyWrite) {
  const RefusedCase& c = GetParam();
  if (c.option != nullptr) {
    PlugCameraWith(c.option, "1");
  } else {
    PlugCamera();
  }
  C1394Dcam& camera = Attach();
  EXPECT_EQ(camera.SetFormat7Mode(0, c.mode, c.color, c.rect), 0);
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(camera.CurrentMode(0), -1);
  EXPECT_EQ(camera.GetImageWidth(0), 640u);  // still the factory Format_0 mode
}

// The cases are built so that one thing is wrong at a time. {3, 0, 642, 479} is still 640 wide, so
// only its position is at fault; -4 is a multiple of the 4-pixel step, so only its sign is. A
// right edge of 1600 gives a width of 1601, and 0x10000 gives 65537, which would shrink to 1 if
// cut to 16 bits.
INSTANTIATE_TEST_SUITE_P(
    Requests, Format7RefusalTest,
    testing::Values(RefusedCase{"WiderThanTheMaximum", 24, 6, {0, 0, 1600, 479}},
                    RefusedCase{"TallerThanTheMaximum", 24, 6, {0, 0, 639, 1200}},
                    RefusedCase{"PositionOffTheHorizontalUnit", 24, 6, {3, 0, 642, 479}},
                    RefusedCase{"PositionOffTheVerticalUnit", 24, 6, {0, 1, 639, 480}},
                    RefusedCase{"ColourCodingNone", 24, 7, {0, 0, 639, 479}},
                    RefusedCase{"ColourCodingBeyondTheIds", 24, 40, {0, 0, 639, 479}},
                    RefusedCase{"NegativeColourCoding", 24, -1, {0, 0, 639, 479}},
                    RefusedCase{"ModeTheCameraLacks", 28, 6, {0, 0, 639, 479}},
                    RefusedCase{"CodeBelowFormat7", 23, 6, {0, 0, 639, 479}},
                    RefusedCase{"CodeAboveFormat7", 32, 6, {0, 0, 639, 479}},
                    RefusedCase{"EmptyRectangle", 24, 6, {0, 0, -1, 479}},
                    RefusedCase{"NegativePosition", 24, 6, {-4, 0, 635, 479}},
                    RefusedCase{"RectangleBeyond16Bits", 24, 6, {0, 0, 0x10000, 479}},
                    RefusedCase{"ZeroUnitSize", 24, 6, {0, 0, 639, 479}, "zero_unit"}),
    [](const testing::TestParamInfo<RefusedCase>& paramInfo) {
      return std::string(paramInfo.param.what);
    });

TEST_F(Format7Test, ACameraWithoutFormat7RefusesEveryMode) {
  PlugCameraWith("format7", "0");
  C1394Dcam& camera = Attach();
  for (int32_t mode = 24; mode <= 31; ++mode) {
    EXPECT_EQ(camera.SetFormat7Mode(0, mode, 6, {0, 0, 319, 239}), 0);
  }
  EXPECT_TRUE(Writes().empty());
}

// The mode call itself has to report the failure, and the later calls must not trust the geometry
// it left behind. The log is cleared in between so that the count of resource requests covers
// StartCapture alone: it has to give up before it allocates anything on the bus or starts a
// thread.
TEST_F(Format7Test, ACameraReportingTooFewFrameBytesIsAFailure) {
  PlugCameraWith("short_total_bytes", "1");
  C1394Dcam& camera = Attach();
  EXPECT_EQ(camera.SetFormat7Mode(0, 25, kColorRgb16, {0, 0, 639, 479}), 0);
  // Nor does the stream start on it, nor can a still be made from it.
  m_bus->Log().Clear();
  EXPECT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 5), 0);
  EXPECT_TRUE(camera.TransferThreads().empty());
  EXPECT_EQ(m_bus->Log().CountOf(BUSREQ_ALLOC_RESOURCES), 0u);
  EXPECT_EQ(camera.SaveBitmap(0, (testing::TempDir() + "short.bmp").c_str(), -1), 0);
}

// Stricter than the refusals above: the total transaction count must be zero, so not even an
// inquiry is read while frames arrive. The running mode stays 24 and the stream can still be ended
// normally.
TEST_F(Format7Test, SetFormat7ModeWhileStreamingSendsNothing) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetFormat7Mode(0, 24, kColorRgb16, {0, 0, 319, 239}), 1);
  ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 5), 1);
  m_bus->Log().Clear();
  EXPECT_EQ(camera.SetFormat7Mode(0, 25, kColorRgb16, {0, 0, 639, 479}), 0);
  EXPECT_EQ(camera.SetVideoMode(0, 3, 4), 0);
  EXPECT_EQ(TransactionCount(), 0u);
  EXPECT_EQ(camera.CurrentMode(0), 24);
  EXPECT_EQ(camera.EndCapture(0), 1);
}

}  // namespace
}  // namespace lumoxa::camtest
