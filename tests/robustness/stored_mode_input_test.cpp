// The "Recent" values come back from a file the user can edit. Driven through
// the viewer's Connect they give "Video-mode setup failed." or a correct
// picture, never a buffer sized from one value and filled from another.

#include <cstdint>
#include <limits>

#include "camera/video_mode_table.h"
#include "image/color_converter.h"
#include "stream/dcam_streams.h"
#include "stream/dcam_transfer_thread.h"
#include "tests/robustness/robustness_fixture.h"

namespace lumoxa::robust {
namespace {

// As a 32-bit value this would read as -1, so the rows that use it only mean something while the
// stored fields stay 64 bits wide up to the range check.
constexpr int64_t kHuge = std::numeric_limits<int64_t>::max();

// The expected result also picks the checks that follow: a connected row goes on to size buffers
// and convert a frame, while a refused row must come with a reason text.
struct StoredCase {
  const char* name;
  StoredMode stored;
  ConnectResult expected;
};

using StoredModeInputTest = RobustnessTest;

// The loop calls SetUp and TearDown itself so that each row gets its own bus and camera.
// GoogleTest also calls them around the whole body, so the fixture has to bear two SetUp calls in
// a row and two TearDown calls in a row.
TEST_F(StoredModeInputTest, HandEditedRecentValuesAreRefusedOrGiveACorrectPicture) {
  // The stored numbers stand in the order video mode, frame rate, colour code, width, height.
  // Several refused rows would look valid after a careless narrowing: 2^32 + 3 cut to 32 bits is
  // mode 3, and 0x10000 + 320 cut to 16 bits is width 320.
  const StoredCase cases[] = {
      {"640 x 480 YUV 4:2:2 at 30 fps", {3, 4, 2, 640, 480}, ConnectResult::kConnected},
      {"320 x 240 Format_7 RGB 16", {24, 4, 6, 320, 240}, ConnectResult::kConnected},
      {"Format_7 at a size the camera allows", {25, 3, 2, 640, 480}, ConnectResult::kConnected},
      {"negative video mode", {-3, 4, 2, 640, 480}, ConnectResult::kModeFailed},
      {"video mode beyond Format_7", {40, 4, 2, 640, 480}, ConnectResult::kModeFailed},
      {"huge video mode", {kHuge, 4, 2, 640, 480}, ConnectResult::kModeFailed},
      {"video mode that wraps to 3 in 32 bits",
       {(int64_t{1} << 32) + 3, 4, 2, 640, 480},
       ConnectResult::kModeFailed},
      {"reserved Format_0 mode 7", {7, 4, 7, 0, 0}, ConnectResult::kModeFailed},
      {"negative frame rate", {3, -1, 2, 640, 480}, ConnectResult::kModeFailed},
      {"frame rate the mode lacks", {3, 5, 2, 640, 480}, ConnectResult::kModeFailed},
      // A fixed mode's frame buffer is sized from the mode; the picture would
      // be sized from these.
      {"fixed mode with a larger stored size", {3, 4, 2, 1600, 1200}, ConnectResult::kModeFailed},
      {"fixed mode with a smaller stored size", {3, 4, 2, 320, 240}, ConnectResult::kModeFailed},
      {"fixed mode with a huge stored size", {3, 4, 2, kHuge, kHuge}, ConnectResult::kModeFailed},
      {"fixed mode with a negative stored size", {3, 4, 2, -640, -480}, ConnectResult::kModeFailed},
      {"fixed mode with another pixel format", {3, 4, 4, 640, 480}, ConnectResult::kModeFailed},
      {"Format_7 larger than the camera's maximum",
       {24, 4, 6, 4000, 3000},
       ConnectResult::kModeFailed},
      {"Format_7 width off the unit grid", {24, 4, 6, 321, 240}, ConnectResult::kModeFailed},
      {"Format_7 of zero size", {24, 4, 6, 0, 0}, ConnectResult::kModeFailed},
      {"Format_7 beyond 16 bits", {24, 4, 6, 0x10000 + 320, 240}, ConnectResult::kModeFailed},
      {"Format_7 negative size", {24, 4, 6, -320, 240}, ConnectResult::kModeFailed},
      {"Format_7 pixel format out of range", {24, 4, 9, 320, 240}, ConnectResult::kModeFailed},
      {"Format_7 mode the camera lacks", {31, 4, 6, 320, 240}, ConnectResult::kModeFailed},
  };
  for (const StoredCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    PlugCamera();
    C1394Dcam& camera = Attach();
    std::string reason;
    ASSERT_EQ(ViewerConnect(camera, c.stored, 0, 0, &reason), c.expected) << reason;
    if (c.expected == ConnectResult::kConnected) {
      // The view's buffers, sized from the stored values: the raw frame
      // from the camera's bytes per frame, the picture from width x height.
      const auto width = static_cast<int32_t>(c.stored.width);
      // The narrowing happens only for rows that connected, whose sizes are 640 x 480 or 320 x
      // 240. Moved above the check, it would also cut the huge values.
      const auto height = static_cast<int32_t>(c.stored.height);
      const auto color = static_cast<int32_t>(c.stored.colorCode);
      const CDcamTransferThread* thread =
          DcamStreams::Find(static_cast<CFirewireComm&>(camera).ThreadList(), 0);
      // This must stop the test before the ring is read through the pointer below.
      ASSERT_NE(thread, nullptr);
      std::vector<uint8_t> raw(static_cast<size_t>(camera.GetBytesPerFrame(kCamera)));
      // ReadFrame is given a pointer but no length, so the buffer must match the ring's frame size
      // before any frame is copied.
      ASSERT_EQ(raw.size(), static_cast<size_t>(thread->Ring().FrameBytes()));
      // The converter gets no source length either. A 320 x 240 picture in colour code 6 takes 6
      // bytes a pixel, 460800 in all; a longer frame is accepted, a shorter one would be read past
      // its end.
      ASSERT_GE(raw.size(),
                VideoModeTable::ConversionSourceBytes(color, static_cast<uint32_t>(width),
                                                      static_cast<uint32_t>(height)));
      ASSERT_GE(WaitForAFrame(), 0);
      ASSERT_GE(camera.ReadFrame(kCamera, raw.data(), -1), 0);
      // The row length comes from the converter's own stride rather than from width x 3, so the
      // allocation follows the layout that the converter writes.
      std::vector<uint8_t> picture(static_cast<size_t>(ColorConverter::BgrStride(width)) *
                                   static_cast<size_t>(height));
      camera.ConvertToBgr(color, picture.data(), raw.data(), width, height);
    } else {
      EXPECT_FALSE(reason.empty());
    }
    // Release runs after a refused Connect as well, so the two checks below also show that a
    // failed set-up leaves no thread and no reservation behind.
    ViewerRelease(camera);
    EXPECT_TRUE(camera.TransferThreads().empty());
    EXPECT_TRUE(m_bus->Holdings().Empty());
    TearDown();
  }
}

}  // namespace
}  // namespace lumoxa::robust
