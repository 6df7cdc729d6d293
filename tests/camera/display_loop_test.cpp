// The display loop on the simulated camera: the display thread converts the
// newest frames straight from the ring into the window's 32-bit pixels and
// says so, a paint holds a whole picture, Stop ends the thread, and after it
// the ring's slots can be browsed.

#include "camera/display_loop.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "camera/camera_connection.h"
#include "camera/stream_statistics.h"
#include "camera/video_setting_choice.h"
#include "driver/sim/test_scene.h"
#include "tests/camera/camera_fixture.h"

namespace lumoxa::camtest {
namespace {

// Parameterised tests connect the simulated camera in a fixed mode and a Format_7 mode, start
// transmission, and then start a DisplayLoop on its ring. They wait for a count of shown frames,
// not for a fixed time, before looking at a Picture. Tests that compare slots stop the loop first
// and the transmission second, so the newest slot no longer moves while it is read and compared.
// The tests at the end cover a loop without a capture and one destroyed while running.
struct PictureCase {
  const char* name;
  const char* size;
  const char* color;
  int32_t width;
  int32_t height;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failures instead
// of the struct's raw bytes.
void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class DisplayLoopTest : public CameraTest, public testing::WithParamInterface<PictureCase> {
 protected:
  // The viewer's Connect with the colour bars on, and its Start.
  C1394Dcam& ConnectAndTransmit(const PictureCase& c) {
    PlugCamera();
    C1394Dcam& camera = Attach();
    camera.BuildColorTables(0, 10);
    EXPECT_EQ(camera.WriteAdvancedRegister(0, 0xDC, 0x82000000u), 1);  // BAR on
    const VideoSettingResult choice = VideoSettingChoice::Choose(c.size, c.color, "15");
    // EXPECT, because ASSERT returns without a value and cannot be used in a method that returns a
    // reference. A refused choice is reported, but the connect still goes on.
    EXPECT_TRUE(choice.offered) << choice.reason;
    StoredMode mode{choice.videoModeCode, choice.frameRateCode, choice.colorCode, choice.width,
                    choice.height};
    // This must come before DisplayLoop::Start, which refuses a camera without a capture; no
    // separate StartCapture call is made here.
    EXPECT_EQ(CameraConnection::Connect(camera, 0, mode, ConnectSettings{}, nullptr),
              ConnectResult::kConnected);
    EXPECT_EQ(camera.StartTransmission(0), 1);
    return camera;
  }

  // Waits (bounded) until the loop has shown `frames` frames.
  static bool WaitShown(const DisplayLoop& loop, int64_t frames) {
    // At most 500 sleeps of 10 ms, about 5 seconds, and it ends early once the count is reached.
    for (int i = 0; i < 500 && loop.FramesShown() < frames; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The count is read again, so a frame shown during the last sleep still counts.
    return loop.FramesShown() >= frames;
  }

  // The middle of each colour bar, half way down, in its colour.
  static void ExpectBars(const DisplayLoop::Picture& picture) {
    // This leaves the helper, not the calling test, and keeps a null picture from being
    // dereferenced below.
    ASSERT_NE(picture.bits, nullptr);
    const uint8_t* row = picture.bits + static_cast<size_t>(picture.stride) * (picture.height / 2);
    const int32_t barWidth = picture.width / 8;
    for (int bar = 0; bar < 8; ++bar) {
      // At 640 pixels a bar is 80 wide, so the middle of bar 2 is pixel 200, byte 800 of the row;
      // at 800 pixels it is pixel 250, byte 1000.
      const uint8_t* pixel = row + 4 * (bar * barWidth + barWidth / 2);
      const uint8_t* rgb = sim::TestScene::kBarColours[bar];
      // Pixels lie in memory as blue, green, red, 0xFF while the table is red, green, blue, so the
      // indices cross. The tolerance of 3 leaves room for rounding in the colour conversion.
      EXPECT_NEAR(pixel[2], rgb[0], 3) << "bar " << bar << " red";
      EXPECT_NEAR(pixel[1], rgb[1], 3) << "bar " << bar << " green";
      EXPECT_NEAR(pixel[0], rgb[2], 3) << "bar " << bar << " blue";
      EXPECT_EQ(pixel[3], 0xFF) << "bar " << bar << " opaque";
    }
  }
};

TEST_P(DisplayLoopTest, ShowsTheNewestFramesAndSaysSoOnTheDisplayThread) {
  const PictureCase& c = GetParam();
  C1394Dcam& camera = ConnectAndTransmit(c);
  DisplayLoop loop(camera, 0);
  std::atomic<int> ready{0};
  // Both flags start true and the callback can only clear them, so one bad call is enough to fail.
  // They would also stay true with no call at all, which the callback count below rules out.
  std::atomic<bool> onOtherThread{true};
  std::atomic<bool> pictureWhole{true};
  const std::thread::id self = std::this_thread::get_id();
  ASSERT_TRUE(loop.Start([&] {
    if (std::this_thread::get_id() == self) onOtherThread.store(false);
    // No lock is held here: the callback may take the picture itself.
    const DisplayLoop::Picture picture = loop.LockPicture();
    if (picture.bits == nullptr || picture.slot < 0) pictureWhole.store(false);
    ready.fetch_add(1);
  }));
  EXPECT_TRUE(loop.IsRunning());
  ASSERT_TRUE(WaitShown(loop, 3)) << "the loop showed no frames";
  {
    // The block destroys this Picture before Stop is called, so it is not held while the display
    // thread is being ended.
    const DisplayLoop::Picture picture = loop.LockPicture();
    EXPECT_EQ(picture.width, c.width);
    EXPECT_EQ(picture.height, c.height);
    // Rows carry no padding: 640 pixels make 2560 bytes.
    EXPECT_EQ(picture.stride, c.width * 4);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(picture.bits) % 64, 0u)
        << "the picture starts on a cache line, where the wide kernels stream";
    EXPECT_GE(picture.slot, 0);
    ExpectBars(picture);
  }
  loop.Stop();
  EXPECT_FALSE(loop.IsRunning());
  EXPECT_TRUE(onOtherThread.load());
  EXPECT_TRUE(pictureWhole.load());
  // Compared after Stop, because a running thread could be seen between counting a frame and
  // making its callback.
  EXPECT_EQ(ready.load(), loop.FramesShown()) << "one callback per frame shown";
  const int64_t shown = loop.FramesShown();
  // The camera is still transmitting. At 15 fps a frame takes about 67 ms, so this pause spans two
  // frames that a surviving thread would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(loop.FramesShown(), shown) << "the thread went on after Stop";
  CameraConnection::Release(camera, 0);
}

TEST_P(DisplayLoopTest, AfterStopEachRingSlotCanBeShownAndOthersAreRefused) {
  const PictureCase& c = GetParam();
  C1394Dcam& camera = ConnectAndTransmit(c);
  DisplayLoop loop(camera, 0);
  // A null callback is accepted; frames are still shown and counted.
  ASSERT_TRUE(loop.Start(nullptr));
  ASSERT_TRUE(WaitShown(loop, 2));
  EXPECT_FALSE(loop.ShowSlot(0)) << "browsing while the loop runs";
  EXPECT_FALSE(loop.Start(nullptr)) << "a second start";
  loop.Stop();
  ASSERT_EQ(camera.StopTransmission(0), 1);
  StreamStatistics statistics;
  ASSERT_EQ(camera.ReadStreamStatistics(0, &statistics), 1);
  ASSERT_GE(statistics.newestSlot, 0);
  EXPECT_TRUE(loop.ShowSlot(statistics.newestSlot));
  {
    // The block ends the hold on the picture before ShowSlot is called again from this same
    // thread.
    const DisplayLoop::Picture picture = loop.LockPicture();
    EXPECT_EQ(picture.slot, statistics.newestSlot);
    ExpectBars(picture);
  }
  EXPECT_FALSE(loop.ShowSlot(-1));
  // Slots run from 0 to slotCount - 1, so slotCount is the first index past the end.
  EXPECT_FALSE(loop.ShowSlot(statistics.slotCount));
  EXPECT_EQ(loop.LockPicture().slot, statistics.newestSlot) << "a refused slot changes nothing";
  CameraConnection::Release(camera, 0);
  // The same slot was accepted above; once the connection is released, the loop must refuse it
  // rather than read a ring that is gone.
  EXPECT_FALSE(loop.ShowSlot(statistics.newestSlot)) << "the ring has ended";
}

TEST_P(DisplayLoopTest, ThePictureIsTheStillsBitmapTurnedTopDownAndWidened) {
  const PictureCase& c = GetParam();
  C1394Dcam& camera = ConnectAndTransmit(c);
  // The scene (bars off) changes from row to row, so a row out of place shows.
  ASSERT_EQ(camera.WriteAdvancedRegister(0, 0xDC, 0x80000000u), 1);
  DisplayLoop window(camera, 0);
  ASSERT_TRUE(window.Start(nullptr));
  // Frames the camera made before the write may still come: a few more.
  ASSERT_TRUE(WaitShown(window, 6));
  window.Stop();
  ASSERT_EQ(camera.StopTransmission(0), 1);
  StreamStatistics statistics;
  ASSERT_EQ(camera.ReadStreamStatistics(0, &statistics), 1);
  ASSERT_TRUE(window.ShowSlot(statistics.newestSlot));
  // The still's conversion of the same slot: a copy out of the ring, then
  // the bottom-up BGR bitmap.
  std::vector<uint8_t> frame(statistics.slotSize);
  ASSERT_EQ(camera.ReadFrame(0, frame.data(), statistics.newestSlot), statistics.newestSlot);
  const size_t bgrStride = ColorConverter::BgrStride(c.width);
  std::vector<uint8_t> bitmap(bgrStride * static_cast<size_t>(c.height));
  camera.ConvertToBgr(camera.GetColorCode(0), bitmap.data(), frame.data(), c.width, c.height);
  const DisplayLoop::Picture rgb32 = window.LockPicture();
  ASSERT_EQ(rgb32.width, c.width);
  ASSERT_EQ(rgb32.height, c.height);
  ASSERT_EQ(rgb32.stride, c.width * 4);
  EXPECT_EQ(rgb32.slot, statistics.newestSlot);
  int32_t wrong = 0;
  for (int32_t y = 0; y < c.height; ++y) {
    const uint8_t* in = bitmap.data() + bgrStride * static_cast<size_t>(c.height - 1 - y);
    const uint8_t* out = rgb32.bits + static_cast<size_t>(rgb32.stride) * y;
    for (int32_t x = 0; x < c.width; ++x) {
      const bool same = out[4 * x] == in[3 * x] && out[4 * x + 1] == in[3 * x + 1] &&
                        out[4 * x + 2] == in[3 * x + 2] && out[4 * x + 3] == 0xFF;
      if (!same && wrong++ < 5) ADD_FAILURE() << "pixel " << x << "," << y;
    }
  }
  EXPECT_EQ(wrong, 0);
  // Top-down: the scene's green rises from the first row to the last.
  EXPECT_LT(rgb32.bits[static_cast<size_t>(rgb32.stride) * 10 + 4 * 20 + 1],
            rgb32.bits[static_cast<size_t>(rgb32.stride) * (c.height - 10) + 4 * 20 + 1]);
  CameraConnection::Release(camera, 0);
}

TEST_P(DisplayLoopTest, APictureHeldForTheScreenIsNotWrittenUntilItIsReleased) {
  const PictureCase& c = GetParam();
  C1394Dcam& camera = ConnectAndTransmit(c);
  DisplayLoop loop(camera, 0);
  ASSERT_TRUE(loop.Start(nullptr));
  ASSERT_TRUE(WaitShown(loop, 2));
  // A window system that reads the picture after the paint: it holds it,
  // and marks it to see whether anything writes it while it reads.
  uint8_t* held = nullptr;
  size_t heldBytes = 0;
  {
    DisplayLoop::Picture picture = loop.LockPicture();
    ASSERT_NE(picture.bits, nullptr);
    picture.HoldForScreen();
    held = const_cast<uint8_t*>(picture.bits);
    heldBytes = static_cast<size_t>(picture.stride) * static_cast<size_t>(picture.height);
  }
  std::fill(held, held + heldBytes, uint8_t{0x5A});
  const int64_t shown = loop.FramesShown();
  ASSERT_TRUE(WaitShown(loop, shown + 6));
  EXPECT_TRUE(std::all_of(held, held + heldBytes, [](uint8_t b) { return b == 0x5A; }))
      << "a held picture was written";
  {
    const DisplayLoop::Picture picture = loop.LockPicture();
    EXPECT_NE(picture.bits, held) << "a held picture is not the newest one for long";
    ExpectBars(picture);
  }
  // Released, it takes new frames again.
  loop.ReleaseScreenHold();
  ASSERT_TRUE(WaitShown(loop, loop.FramesShown() + 6));
  EXPECT_FALSE(std::all_of(held, held + heldBytes, [](uint8_t b) { return b == 0x5A; }))
      << "a released picture was never used again";
  loop.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, DisplayLoopTest,
    testing::Values(PictureCase{"FixedMode640x480Yuv422", "640x480", "yuv422", 640, 480},
                    PictureCase{"Format7Mode800x600Rgb16", "800x600", "rgb16", 800, 600}),
    [](const testing::TestParamInfo<PictureCase>& paramInfo) {
      // GoogleTest accepts only letters, digits and underscores in these names, and they must be
      // unique.
      return std::string(paramInfo.param.name);
    });

class DisplayLoopStartTest : public CameraTest {
 protected:
  // 640 x 480 YUV 4:2:2 at 30 fps captured into a ring of 5 slots, the
  // camera sending or not.
  C1394Dcam& Capture(bool transmitting) {
    PlugCamera();
    C1394Dcam& camera = Attach();
    EXPECT_EQ(camera.SetVideoMode(0, 3, 4), 1);
    EXPECT_EQ(camera.StartCapture(0, 2, StreamFlags::SyncOnSy(), 5), 1);
    if (transmitting) {
      EXPECT_EQ(camera.StartTransmission(0), 1);
    }
    return camera;
  }
};

TEST_F(DisplayLoopStartTest, WithoutACaptureThereIsNothingToShow) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  DisplayLoop loop(camera, 0);
  EXPECT_FALSE(loop.Start(nullptr));
  EXPECT_FALSE(loop.IsRunning());
  EXPECT_FALSE(loop.ShowSlot(0));
  // Taking the picture before anything was shown is allowed and gives null bits and slot -1.
  const DisplayLoop::Picture picture = loop.LockPicture();
  EXPECT_EQ(picture.bits, nullptr);
  EXPECT_EQ(picture.slot, -1);
}

// Picture memory of a window system, as the loop sees it: a block of its
// own, or none to be had.
class CountedPictureMemory : public PictureMemory {
 public:
  explicit CountedPictureMemory(bool gives) : m_gives(gives) {}
  uint8_t* Reserve(size_t bytes) override {
    ++reserves;
    if (!m_gives) {
      return nullptr;
    }
    block.assign(bytes + 64, 0);
    const auto address = reinterpret_cast<uintptr_t>(block.data());
    return block.data() + (64 - address % 64) % 64;
  }
  std::vector<uint8_t> block;
  int reserves = 0;

 private:
  bool m_gives;
};

TEST_F(DisplayLoopStartTest, PicturesLieInTheGivenMemoryOrInTheProgramsOwnWhenItHasNone) {
  C1394Dcam& camera = Capture(/*transmitting=*/true);
  for (const bool gives : {true, false}) {
    SCOPED_TRACE(gives ? "memory given" : "no memory to be had");
    auto memory = std::make_shared<CountedPictureMemory>(gives);
    DisplayLoop loop(camera, 0, memory);
    ASSERT_TRUE(loop.Start(nullptr));
    for (int i = 0; i < 500 && loop.FramesShown() < 3; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    loop.Stop();
    // A restart of the same mode keeps the block (and the picture on show).
    ASSERT_TRUE(loop.Start(nullptr));
    loop.Stop();
    EXPECT_EQ(memory->reserves, 1);
    const DisplayLoop::Picture picture = loop.LockPicture();
    ASSERT_NE(picture.bits, nullptr);
    const uint8_t* begin = memory->block.data();
    const bool inside = picture.bits >= begin && picture.bits < begin + memory->block.size();
    EXPECT_EQ(inside, gives);
  }
  ASSERT_EQ(camera.EndCapture(0), 1);
}

TEST_F(DisplayLoopStartTest, DestroyingARunningLoopStopsIt) {
  C1394Dcam& camera = Capture(/*transmitting=*/true);
  {
    DisplayLoop loop(camera, 0);
    ASSERT_TRUE(loop.Start(nullptr));
  }
  ASSERT_EQ(camera.EndCapture(0), 1);
}

TEST_F(DisplayLoopStartTest, StopWakesAThreadWaitingForAFrameThatDoesNotCome) {
  // Not transmitting: the display thread waits out its time-out.
  C1394Dcam& camera = Capture(/*transmitting=*/false);
  DisplayLoop loop(camera, 0);
  ASSERT_TRUE(loop.Start(nullptr));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto stopStart = std::chrono::steady_clock::now();
  loop.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopStart,
            std::chrono::milliseconds(DisplayLoop::kFrameWaitMs / 2));
  EXPECT_EQ(loop.FramesShown(), 0) << "the wake is not a frame";
  ASSERT_EQ(camera.EndCapture(0), 1);
}

// The process's CPU time: a display thread that spins shows in it.
std::chrono::nanoseconds ProcessCpuTime() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

TEST_F(DisplayLoopStartTest, AStreamGoneUnderARunningLoopLeavesItWaitingNotSpinning) {
  // A device change ends the camera's streams before the viewer hears of it
  // and stops its display thread: until then the thread has no frame event
  // to wait on.
  C1394Dcam& camera = Capture(/*transmitting=*/true);
  DisplayLoop loop(camera, 0);
  ASSERT_TRUE(loop.Start(nullptr));
  // The camera quiet too, so that only the loop could spend the time.
  ASSERT_EQ(camera.StopTransmission(0), 1);
  ASSERT_EQ(camera.EndCapture(0), 1);
  const auto wall = std::chrono::milliseconds(400);
  const auto cpuBefore = ProcessCpuTime();
  std::this_thread::sleep_for(wall);
  const auto cpu = ProcessCpuTime() - cpuBefore;
  EXPECT_LT(cpu, wall / 4) << "the display thread ran on while there was nothing to wait for";
  const auto stopStart = std::chrono::steady_clock::now();
  loop.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopStart, std::chrono::seconds(2))
      << "a loop with no stream still stops within its wait";
}

}  // namespace
}  // namespace lumoxa::camtest
