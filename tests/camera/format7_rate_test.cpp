// The rate a Format_7 mode runs at follows from its packet size: one packet
// per bus cycle. Checked by the arithmetic, against the packets per frame
// the simulated camera reports, and against the frame timing it streams at.

#include "camera/format7_rate.h"

#include <clocale>
#include <cmath>

#include "camera/video_setting_choice.h"
#include "protocol/iidc_modes.h"
#include "protocol/iidc_registers.h"
#include "tests/camera/streaming_camera.h"

namespace lumoxa::camtest {
namespace {

struct RateCase {
  const char* name;
  uint64_t frameBytes;
  uint32_t packetBytes;
  uint64_t packets;
  const char* text;
};

void PrintTo(const RateCase& c, std::ostream* os) { *os << c.name; }

class Format7RateArithmeticTest : public testing::TestWithParam<RateCase> {};

TEST_P(Format7RateArithmeticTest, OnePacketPerBusCycle) {
  const RateCase& c = GetParam();
  EXPECT_EQ(Format7Rate::PacketsPerFrame(c.frameBytes, c.packetBytes), c.packets);
  EXPECT_EQ(Format7Rate::Text(Format7Rate::FramesPerSecond(c.frameBytes, c.packetBytes)), c.text);
  if (c.packets != 0) {
    EXPECT_DOUBLE_EQ(Format7Rate::FramesPerSecond(c.frameBytes, c.packetBytes),
                     8000.0 / static_cast<double>(c.packets));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, Format7RateArithmeticTest,
    testing::Values(RateCase{"Rgb16_320x240_S400", 320 * 240 * 6, 4096, 113, "70.8fps"},
                    RateCase{"Rgb16_1024x768_S400", 1024 * 768 * 6, 4096, 1152, "6.9fps"},
                    RateCase{"Rgb16_640x480_S400", 640 * 480 * 6, 4096, 450, "17.8fps"},
                    RateCase{"Rgb16_320x240_S100", 320 * 240 * 6, 1024, 450, "17.8fps"},
                    RateCase{"ExactlyWholePackets", 8000, 1000, 8, "1000.0fps"},
                    RateCase{"OneByteMoreTakesAPacketMore", 8001, 1000, 9, "888.9fps"},
                    RateCase{"NoPacketSize", 460800, 0, 0, ""},
                    RateCase{"NoFrame", 0, 4096, 0, ""}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(Format7RateTest, ExpectedRateUsesTheLargestPacketOfTheSpeed) {
  EXPECT_EQ(Format7Rate::Text(Format7Rate::Expected(kColorRgb16, 320, 240, 2)), "70.8fps");
  EXPECT_EQ(Format7Rate::Text(Format7Rate::Expected(kColorRgb16, 1024, 768, 2)), "6.9fps");
  EXPECT_EQ(Format7Rate::Text(Format7Rate::Expected(kColorRgb16, 320, 240, 1)), "35.6fps");
  EXPECT_EQ(Format7Rate::Text(Format7Rate::Expected(kColorRgb16, 320, 240, 0)), "17.8fps");
  EXPECT_EQ(Format7Rate::Expected(kColorNone, 320, 240, 2), 0.0);
  EXPECT_EQ(Format7Rate::Expected(kColorRgb16, 0, 240, 2), 0.0);
}

TEST(Format7RateTest, TextKeepsItsDecimalPointUnderACommaLocale) {
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  EXPECT_EQ(Format7Rate::Text(70.796), "70.8fps");
  std::setlocale(LC_ALL, previous.c_str());
  EXPECT_EQ(Format7Rate::Text(-1.0), "");
  EXPECT_EQ(Format7Rate::Text(std::nan("")), "");
}

class Format7RateCameraTest : public StreamingCameraTest,
                              public testing::WithParamInterface<const char*> {};

// The dialog's RGB16 choices connect Format_7 modes: the rate from the
// camera's own frame and packet sizes is 8000 / PACKET_PER_FRAME_INQ, what
// the expected rate said beforehand, and what the camera streams at.
TEST_P(Format7RateCameraTest, TheRateFromThePacketSizeIsTheRateTheCameraRuns) {
  const VideoSettingResult choice = VideoSettingChoice::Choose(GetParam(), "rgb16", "30");
  ASSERT_TRUE(choice.offered) << choice.reason;
  C1394Dcam& camera = Connected(StoredMode{choice.videoModeCode, choice.frameRateCode,
                                           choice.colorCode, choice.width, choice.height});
  ASSERT_EQ(m_result, ConnectResult::kConnected);
  const double fps = Format7Rate::FromCamera(camera, 0);
  uint32_t packets = 0;
  ASSERT_EQ(camera.ReadFormat7Register(0, choice.videoModeCode - 24, iidc::kF7PacketPerFrameInq,
                                       &packets, 0),
            1);
  ASSERT_GT(packets, 0u);
  EXPECT_DOUBLE_EQ(fps, 8000.0 / packets);
  EXPECT_EQ(Format7Rate::Text(fps), Format7Rate::Text(Format7Rate::Expected(
                                        choice.colorCode, static_cast<uint32_t>(choice.width),
                                        static_cast<uint32_t>(choice.height), 2)));

  // The camera's frame timing over a few frames, as lumoxa-grab's statistics
  // measure it. Loose bounds: on a busy machine a frame may come late, and a
  // late first frame makes the span look short.
  const int64_t frames = fps > 20 ? 12 : 6;
  ASSERT_TRUE(StreamFrames(camera, frames + 1));
  StreamStatistics s;
  ASSERT_EQ(camera.ReadStreamStatistics(0, &s), 1);
  ASSERT_GT(s.lastFrameUs, s.firstFrameUs);
  const double measured = static_cast<double>(s.framesCompleted - 1) * 1e6 /
                          static_cast<double>(s.lastFrameUs - s.firstFrameUs);
  EXPECT_LT(measured, fps * 1.5);
  EXPECT_GT(measured, fps * 0.4);
  CameraConnection::Release(camera, 0);
}

INSTANTIATE_TEST_SUITE_P(DialogSizes, Format7RateCameraTest, testing::Values("320x240", "1024x768"),
                         [](const auto& paramInfo) { return std::string(paramInfo.param); });

TEST_F(StreamingCameraTest, AFixedModeHasNoFormat7Rate) {
  C1394Dcam& camera = Connected(StoredMode{3, 4, 2, 640, 480});
  ASSERT_EQ(m_result, ConnectResult::kConnected);
  EXPECT_EQ(Format7Rate::FromCamera(camera, 0), 0.0);
  CameraConnection::Release(camera, 0);
}

}  // namespace
}  // namespace lumoxa::camtest
