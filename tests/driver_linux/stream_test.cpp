// The camera's stream through the kernel-shaped path: the viewer's Connect,
// frames with the camera's counter and colour bars in every offered mode,
// with and without sy synchronisation, and the Release that leaves nothing
// behind at the kernel.

#include <vector>

#include "camera/camera_connection.h"
#include "camera/stored_mode_check.h"
#include "camera/video_setting_choice.h"
#include "driver/sim/test_scene.h"
#include "image/color_converter.h"
#include "tests/driver_linux/linux_fixture.h"

namespace lumoxa::linux_fw {
namespace {

constexpr uint32_t kSyncSy = 0x02;
constexpr uint32_t kPacketMode = 0x10;
constexpr uint32_t kBarRegister = 0xDC;  // vendor register: colour bars on
constexpr uint32_t kBarsOn = 0x82000000u;

struct ModeCase {
  const char* size;
  const char* color;
  const char* rate;
  uint32_t flags;
};

std::string ModeName(const testing::TestParamInfo<ModeCase>& info) {
  std::string name = std::string(info.param.size) + "_" + info.param.color + "_" + info.param.rate;
  name += (info.param.flags & kSyncSy) != 0 ? "_SyncSy" : "_NoSync";
  name += (info.param.flags & kPacketMode) != 0 ? "_PacketMode" : "_StreamMode";
  for (char& c : name)
    if (c == '.') c = 'p';
  return name;
}

class StreamTest : public LinuxBusTest {
 protected:
  // The viewer's Connect of the dialog's choice, then its Start.
  bool Connect(C1394Dcam& camera, const VideoSettingResult& choice, uint32_t flags) {
    StoredMode mode{choice.videoModeCode, choice.frameRateCode, choice.colorCode, choice.width,
                    choice.height};
    ConnectSettings settings;
    settings.syncSy = (flags & kSyncSy) != 0 ? 1 : 0;
    settings.streamMode = (flags & kPacketMode) != 0 ? 1 : 0;
    ConnectOutcome outcome;
    const ConnectResult result =
        CameraConnection::Connect(camera, kCamera, mode, settings, &outcome);
    EXPECT_EQ(result, ConnectResult::kConnected) << outcome.reason;
    if (result != ConnectResult::kConnected) return false;
    return camera.StartTransmission(kCamera) == 1;
  }

  // A frame newer than the one with counter `after` (bounded wait); -1 if none.
  int64_t NextCounter(C1394Dcam& camera, int32_t colorCode, std::vector<uint8_t>& frame,
                      int64_t after) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (camera.WaitFrame(kCamera, 100) < 0) continue;
      if (camera.ReadFrame(kCamera, frame.data(), -1) < 0) continue;
      const int64_t counter =
          sim::TestScene::ReadFrameCounter(colorCode, frame.data(), frame.size());
      if (counter > after) return counter;
    }
    return -1;
  }

  // Waits (bounded) for a frame whose first pixel has the first bar's colour.
  bool WaitForBars(C1394Dcam& camera, const VideoSettingResult& choice,
                   std::vector<uint8_t>& frame) {
    std::vector<uint8_t> image(ColorConverter::BgrStride(choice.width) * choice.height);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kSettleMs);
    while (std::chrono::steady_clock::now() < deadline) {
      if (camera.WaitFrame(kCamera, 100) < 0) continue;
      if (camera.ReadFrame(kCamera, frame.data(), -1) < 0) continue;
      camera.ConvertToBgr(choice.colorCode, image.data(), frame.data(), choice.width,
                          choice.height);
      const uint8_t* row =
          image.data() + ColorConverter::BgrStride(choice.width) * (choice.height / 2);
      if (row[0] > 250 && row[1] > 250 && row[2] > 250 &&
          sim::TestScene::ReadFrameCounter(choice.colorCode, frame.data(), frame.size()) < 0)
        return true;
    }
    return false;
  }

  // The colour bars of the frame, half way down, within a tolerance.
  void ExpectBars(C1394Dcam& camera, const VideoSettingResult& choice,
                  const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> image(ColorConverter::BgrStride(choice.width) * choice.height);
    camera.ConvertToBgr(choice.colorCode, image.data(), frame.data(), choice.width, choice.height);
    const uint8_t* row =
        image.data() + ColorConverter::BgrStride(choice.width) * (choice.height / 2);
    const int barWidth = choice.width / 8;
    for (int bar = 0; bar < 8; ++bar) {
      const uint8_t* pixel = row + 3 * (bar * barWidth + barWidth / 2);
      const uint8_t* rgb = sim::TestScene::kBarColours[bar];
      EXPECT_NEAR(pixel[2], rgb[0], 3) << "bar " << bar << " red";
      EXPECT_NEAR(pixel[1], rgb[1], 3) << "bar " << bar << " green";
      EXPECT_NEAR(pixel[0], rgb[2], 3) << "bar " << bar << " blue";
    }
  }
};

class EveryOfferedModeTest : public StreamTest, public testing::WithParamInterface<ModeCase> {};

TEST_P(EveryOfferedModeTest, FramesArriveWholeWithTheCamerasCounterThenItsBars) {
  const ModeCase& c = GetParam();
  const VideoSettingResult choice = VideoSettingChoice::Choose(c.size, c.color, c.rate);
  ASSERT_TRUE(choice.offered) << choice.reason;
  PlugCamera();
  StartBus();
  C1394Dcam& camera = Attach();
  ASSERT_TRUE(Connect(camera, choice, c.flags));

  std::vector<uint8_t> frame(camera.GetBytesPerFrame(kCamera));
  const int64_t first = NextCounter(camera, choice.colorCode, frame, -1);
  ASSERT_GE(first, 0) << "no frame arrived";
  const int64_t second = NextCounter(camera, choice.colorCode, frame, first);
  EXPECT_GT(second, first) << "the frame counter did not advance";

  // The bars replace the scene (and its counter) while the stream runs.
  ASSERT_EQ(camera.WriteAdvancedRegister(kCamera, kBarRegister, kBarsOn), 1);
  EXPECT_TRUE(WaitForBars(camera, choice, frame)) << "no frame with the colour bars arrived";
  ExpectBars(camera, choice, frame);

  CameraConnection::Release(camera, kCamera);
  EXPECT_TRUE(camera.TransferThreads().empty());
  EXPECT_EQ(m_bus->FramesDamaged(), 0u);
}

std::vector<ModeCase> OfferedModes() {
  const ModeCase modes[] = {
      {"640x480", "yuv422", "30", 0}, {"640x480", "rgb", "15", 0},
      {"800x600", "yuv422", "15", 0}, {"1024x768", "rgb", "7.5", 0},
      {"320x240", "rgb16", "30", 0},  {"1024x768", "rgb16", "3.75", 0},
  };
  std::vector<ModeCase> out;
  for (const ModeCase& m : modes) {
    for (uint32_t flags : {0u, kSyncSy, kPacketMode, kSyncSy | kPacketMode}) {
      ModeCase c = m;
      c.flags = flags;
      out.push_back(c);
    }
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(DialogChoices, EveryOfferedModeTest, testing::ValuesIn(OfferedModes()),
                         ModeName);

}  // namespace
}  // namespace lumoxa::linux_fw
