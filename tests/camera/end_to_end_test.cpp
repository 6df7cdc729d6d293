// Frames from the simulated camera into the ring, in every mode the video
// setting dialog offers, with and without sy synchronisation and in stream
// and packet mode: the frame counter advances, the colour bars have their
// colours, the rate is the camera's, and nothing stays behind afterwards.

#include <chrono>
#include <thread>

#include "camera/stored_mode_check.h"
#include "camera/video_mode_table.h"
#include "camera/video_setting_choice.h"
#include "driver/sim/test_scene.h"
#include "stream/dcam_streams.h"
#include "tests/camera/camera_fixture.h"

namespace lumoxa::camtest {
namespace {

constexpr uint32_t kSyncSy = 0x02;
constexpr uint32_t kPacketMode = 0x10;

struct FlowCase {
  const char* size;
  const char* color;
  const char* rate;
  uint32_t flags;
};

std::string FlowName(const testing::TestParamInfo<FlowCase>& info) {
  std::string name = std::string(info.param.size) + "_" + info.param.color + "_" + info.param.rate;
  name += (info.param.flags & kSyncSy) != 0 ? "_SyncSy" : "_NoSync";
  name += (info.param.flags & kPacketMode) != 0 ? "_PacketMode" : "_StreamMode";
  for (char& c : name) {
    if (c == '.') c = 'p';
  }
  return name;
}

class StreamFlowTest : public CameraTest {
 protected:
  // Programs the dialog's choice the way the connect does, after the stored
  // mode check; returns the mode as it would be stored.
  StoredMode Program(C1394Dcam& camera, const VideoSettingResult& choice) {
    StoredMode stored{choice.videoModeCode, choice.frameRateCode, choice.colorCode, choice.width,
                      choice.height};
    EXPECT_TRUE(StoredModeCheck::CheckStored(stored, nullptr));
    EXPECT_EQ(camera.StopTransmission(0), 1);
    if (choice.videoModeCode < kFormat7First) {
      EXPECT_EQ(camera.SetVideoMode(0, choice.videoModeCode, choice.frameRateCode), 1);
    } else {
      EXPECT_EQ(camera.SetFormat7Mode(0, choice.videoModeCode, choice.colorCode,
                                      {0, 0, choice.width - 1, choice.height - 1}),
                1);
    }
    CameraGeometry geometry;
    EXPECT_EQ(camera.ReadCameraGeometry(0, &geometry), 1);
    std::string reason;
    EXPECT_TRUE(StoredModeCheck::CheckAgainstCamera(stored, geometry, &reason)) << reason;
    return stored;
  }

  // Waits (bounded) for a frame newer than the one with counter `after`.
  int64_t NextCounter(C1394Dcam& camera, int32_t colorCode, std::vector<uint8_t>& frame,
                      int64_t after) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (camera.WaitFrame(0, 100) < 0) continue;
      if (camera.ReadFrame(0, frame.data(), -1) < 0) continue;
      const int64_t counter =
          sim::TestScene::ReadFrameCounter(colorCode, frame.data(), frame.size());
      if (counter > after) return counter;
    }
    return -1;
  }
};

class EveryOfferedModeTest : public StreamFlowTest, public testing::WithParamInterface<FlowCase> {};

TEST_P(EveryOfferedModeTest, FramesFlowIntoTheRingWithAnAdvancingCounter) {
  const FlowCase& c = GetParam();
  const VideoSettingResult choice = VideoSettingChoice::Choose(c.size, c.color, c.rate);
  ASSERT_TRUE(choice.offered) << choice.reason;
  PlugCamera();
  C1394Dcam& camera = Attach();
  Program(camera, choice);
  const uint32_t frameBytes = camera.GetBytesPerFrame(0);
  ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags::FromBits(c.flags), 5), 1);
  ASSERT_EQ(camera.StartTransmission(0), 1);

  std::vector<uint8_t> frame(frameBytes);
  const int64_t first = NextCounter(camera, choice.colorCode, frame, -1);
  ASSERT_GE(first, 0) << "no frame arrived";
  const int64_t second = NextCounter(camera, choice.colorCode, frame, first);
  EXPECT_GT(second, first) << "the frame counter did not advance";

  // The picture converts into the view's buffer, rows bottom-up.
  std::vector<uint8_t> image(ColorConverter::BgrStride(choice.width) * choice.height);
  camera.BuildColorTables(0, 10);
  camera.ConvertToBgr(choice.colorCode, image.data(), frame.data(), choice.width, choice.height);
  const uint8_t* topRow =
      image.data() + ColorConverter::BgrStride(choice.width) * (choice.height - 1);
  EXPECT_GE(sim::TestScene::DecodeFrameCounter(topRow + 1, 3), first);

  ASSERT_EQ(camera.StopTransmission(0), 1);
  ASSERT_EQ(camera.EndCapture(0), 1);
  EXPECT_TRUE(camera.TransferThreads().empty());
  EXPECT_TRUE(m_bus->Holdings().Empty());
}

std::vector<FlowCase> OfferedFlows() {
  const FlowCase modes[] = {
      {"640x480", "yuv422", "30", 0},   {"640x480", "rgb", "30", 0},
      {"640x480", "rgb", "3.75", 0},    {"800x600", "yuv422", "30", 0},
      {"800x600", "rgb", "15", 0},      {"1024x768", "yuv422", "15", 0},
      {"1024x768", "rgb", "7.5", 0},    {"320x240", "rgb16", "30", 0},
      {"640x480", "rgb16", "15", 0},    {"800x600", "rgb16", "7.5", 0},
      {"1024x768", "rgb16", "3.75", 0},
  };
  std::vector<FlowCase> out;
  for (const FlowCase& m : modes) {
    for (uint32_t flags : {0u, kSyncSy, kPacketMode, kSyncSy | kPacketMode}) {
      FlowCase c = m;
      c.flags = flags;
      out.push_back(c);
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(DialogChoices, EveryOfferedModeTest, testing::ValuesIn(OfferedFlows()),
                         FlowName);

using ColourBarsTest = StreamFlowTest;

TEST_F(ColourBarsTest, BarsArriveInTheirColoursInEveryPixelFormat) {
  const char* const colours[] = {"rgb", "yuv422", "rgb16"};
  PlugCamera();
  C1394Dcam& camera = Attach();
  camera.BuildColorTables(0, 10);
  ASSERT_EQ(camera.WriteAdvancedRegister(0, 0xDC, 0x82000000u), 1);  // BAR on
  for (const char* colour : colours) {
    SCOPED_TRACE(colour);
    const VideoSettingResult choice = VideoSettingChoice::Choose("640x480", colour, "15");
    ASSERT_TRUE(choice.offered);
    Program(camera, choice);
    ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags::SyncOnSy(), 5), 1);
    ASSERT_EQ(camera.StartTransmission(0), 1);
    std::vector<uint8_t> frame(camera.GetBytesPerFrame(0));
    int32_t got = -1;
    for (int i = 0; i < 50 && got < 0; ++i) {
      if (camera.WaitFrame(0, 100) >= 0) got = camera.ReadFrame(0, frame.data(), -1);
    }
    ASSERT_GE(got, 0) << "no frame arrived";
    std::vector<uint8_t> image(ColorConverter::BgrStride(640) * 480);
    camera.ConvertToBgr(choice.colorCode, image.data(), frame.data(), 640, 480);
    // The middle of each bar, half way down the picture.
    const uint8_t* row = image.data() + ColorConverter::BgrStride(640) * 240;
    for (int bar = 0; bar < 8; ++bar) {
      const uint8_t* pixel = row + 3 * (bar * 80 + 40);
      const uint8_t* rgb = sim::TestScene::kBarColours[bar];
      EXPECT_NEAR(pixel[2], rgb[0], 3) << "bar " << bar << " red";
      EXPECT_NEAR(pixel[1], rgb[1], 3) << "bar " << bar << " green";
      EXPECT_NEAR(pixel[0], rgb[2], 3) << "bar " << bar << " blue";
    }
    ASSERT_EQ(camera.EndCapture(0), 1);
  }
}

using FrameRateTest = StreamFlowTest;

TEST_F(FrameRateTest, TheCameraPacesTheStreamAtTheProgrammedRate) {
  auto sim = PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, 3, 4), 1);  // 30 fps
  ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags::SyncOnSy(), 5), 1);
  ASSERT_EQ(camera.StartTransmission(0), 1);
  EXPECT_EQ(sim->CurrentTalk().framePeriodNs, 1'000'000'000ull / 30);
  // Every stored frame is a frame the camera sent, each once: between two
  // samples the ring never receives more frames than the camera's own frame
  // counter advanced, whatever the load on the machine. The first count is
  // read after its frame was copied and the last one before, so that frames
  // stored in between only make the comparison stricter.
  std::vector<uint8_t> frame(614400);
  const int64_t firstCounter = NextCounter(camera, kColorYuv422, frame, -1);
  ASSERT_GE(firstCounter, 0) << "no frame arrived";
  const int32_t firstReceived =
      DcamStreams::ReceivedCount(static_cast<CFirewireComm&>(camera).ThreadList(), 0);
  int64_t counter = firstCounter;
  for (int i = 0; i < 10 && counter >= 0; ++i) {
    counter = NextCounter(camera, kColorYuv422, frame, counter);
  }
  ASSERT_GT(counter, firstCounter) << "the stream stopped";
  const int32_t received =
      DcamStreams::ReceivedCount(static_cast<CFirewireComm&>(camera).ThreadList(), 0);
  ASSERT_GE(camera.ReadFrame(0, frame.data(), -1), 0);
  const int64_t lastCounter =
      sim::TestScene::ReadFrameCounter(kColorYuv422, frame.data(), frame.size());
  EXPECT_GE(received - firstReceived, 9);
  EXPECT_LE(received - firstReceived, lastCounter - firstCounter);
  ASSERT_EQ(camera.EndCapture(0), 1);
}

// A check of the rate, not a benchmark: the camera's own frame counter, read
// from the frames that reach the ring, advances at its programmed 30 fps over
// a second of wall time. The counter counts frames sent, dropped ones
// included, so a slow receiver does not lower it; the bounds are wide enough
// for a loaded machine and still tell 30 fps from 15 or 60.
TEST_F(FrameRateTest, TheCameraCounterAdvancesAtThirtyFramesPerSecondOverASecond) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, 3, 4), 1);  // 640 x 480 YUV 4:2:2 at 30 fps
  ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags::SyncOnSy(), 5), 1);
  ASSERT_EQ(camera.StartTransmission(0), 1);
  std::vector<uint8_t> frame(614400);
  const int64_t firstCounter = NextCounter(camera, kColorYuv422, frame, -1);
  ASSERT_GE(firstCounter, 0) << "no frame arrived";
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));
  const int64_t lastCounter = NextCounter(camera, kColorYuv422, frame, firstCounter);
  const auto end = std::chrono::steady_clock::now();
  ASSERT_GT(lastCounter, firstCounter) << "the stream stopped";
  const double seconds = std::chrono::duration<double>(end - start).count();
  const double fps = static_cast<double>(lastCounter - firstCounter) / seconds;
  EXPECT_GE(fps, 20.0);
  EXPECT_LE(fps, 40.0);
  ASSERT_EQ(camera.EndCapture(0), 1);
}

TEST_F(FrameRateTest, StopTransmissionKeepsTheRingAndStartResetsTheCount) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, 3, 4), 1);
  ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 5), 1);
  EXPECT_EQ(camera.WaitFrame(0, 50), -1);  // not sending yet
  std::vector<uint8_t> frame(614400);
  EXPECT_EQ(camera.ReadFrame(0, frame.data(), -1), -1);
  ASSERT_EQ(camera.StartTransmission(0), 1);
  ASSERT_GE(camera.WaitFrame(0, kWaitMs), 0);
  ASSERT_EQ(camera.StopTransmission(0), 1);
  EXPECT_GE(camera.ReadFrame(0, frame.data(), -1), 0);
  EXPECT_GE(camera.ReadFrame(0, frame.data(), 7), 0);
  // The count and the frame event are reset before ISO_EN is written; with
  // that write failing the camera stays silent, so nothing can be counted or
  // signalled afterwards. A frame already on its way when transmission
  // stopped is let in first.
  int32_t quiet = 0;
  for (int i = 0; i < 20 && quiet < 2; ++i) quiet = camera.WaitFrame(0, 250) < 0 ? quiet + 1 : 0;
  ASSERT_EQ(quiet, 2) << "frames kept coming after StopTransmission";
  ASSERT_GT(DcamStreams::ReceivedCount(static_cast<CFirewireComm&>(camera).ThreadList(), 0), 0);
  m_bus->FailNextRequests(BUSREQ_ASYNC_WRITE, 1);
  EXPECT_EQ(camera.StartTransmission(0), 0);
  EXPECT_EQ(DcamStreams::ReceivedCount(static_cast<CFirewireComm&>(camera).ThreadList(), 0), 0);
  EXPECT_EQ(camera.WaitFrame(0, 50), -1);
  EXPECT_GE(camera.ReadFrame(0, frame.data(), -1), 0);  // the ring still holds its frames
  ASSERT_EQ(camera.StartTransmission(0), 1);
  ASSERT_GE(camera.WaitFrame(0, kWaitMs), 0);
  ASSERT_EQ(camera.EndCapture(0), 1);
}

}  // namespace
}  // namespace lumoxa::camtest
