// Why a connect failed: a packet too large for the bus speed, with the
// speeds and the camera's rates that fit, in lumoxa-grab's words and in the
// viewer's.

#include "camera/connect_failure_reason.h"

#include "tests/camera/streaming_camera.h"

namespace lumoxa::camtest {
namespace {

// An offer of 640 x 480 RGB (mode 4) at 3.75 to 30 fps.
CameraOffer RgbOffer() {
  CameraOffer offer;
  offer.readable = true;
  offer.formats = 1u;
  // Packet size doubles with each rate code: 30 fps needs 3840 bytes, 15 fps 1920, 7.5 fps 960 and
  // 3.75 fps 480. That is why only the two slowest rates fit into the 1024 bytes of S100.
  offer.fixedRates[4] = 0x1Eu;  // rate codes 1..4
  return offer;
}

// Fills in just the two fields that vary between the cases and leaves the rest of the outcome at
// its defaults.
ConnectOutcome Outcome(uint32_t packetBytes, uint32_t speedCode) {
  ConnectOutcome outcome;
  outcome.geometry.bytesPerPacket = packetBytes;
  outcome.speedCode = speedCode;
  return outcome;
}

// Speed codes 0, 1 and 2 stand for S100, S200 and S400, whose packets carry at most 1024, 2048 and
// 4096 bytes. The cause and the fits are the two command-line texts; the viewer gets one text
// holding both.
struct AdviceCase {
  const char* name;
  int64_t videoMode;
  uint32_t packetBytes;
  uint32_t speedCode;
  const char* cause;
  const char* fits;
  const char* viewer;
};

// googletest finds this by its name and shows the case name where it would otherwise dump the
// bytes of the struct.
void PrintTo(const AdviceCase& c, std::ostream* os) { *os << c.name; }

class ConnectFailureReasonTest : public testing::TestWithParam<AdviceCase> {};

TEST_P(ConnectFailureReasonTest, SaysWhyAndWhatFits) {
  const AdviceCase& c = GetParam();
  // One analysis feeds the three texts, so the command line and the viewer argue from the same
  // numbers.
  const BandwidthAdvice advice =
      ConnectFailureReason::Analyse(RgbOffer(), c.videoMode, Outcome(c.packetBytes, c.speedCode));
  EXPECT_EQ(ConnectFailureReason::CommandLineCause(advice), c.cause);
  EXPECT_EQ(ConnectFailureReason::CommandLineFits(advice), c.fits);
  EXPECT_EQ(ConnectFailureReason::ViewerText(advice), c.viewer);
}

// Advice about speeds and rates appears only when the packet exceeds the limit of the chosen
// speed. 960 bytes fit into 1024, so that case blames the bus or the camera and leaves the fits
// empty, as does a packet size of 0. For mode 24 the command line also suggests a smaller packet,
// which the viewer text leaves out. 8192 bytes exceed even the 4096 of S400, and the offer lists
// no rates for mode 9, so nothing can be suggested.
INSTANTIATE_TEST_SUITE_P(
    Failures, ConnectFailureReasonTest,
    testing::Values(
        AdviceCase{"RgbAt30OnS100", 4, 3840, 0,
                   "the mode needs more isochronous bandwidth than S100 allows: 3840 bytes per "
                   "packet every 125 us, where S100 carries at most 1024",
                   "--speed 400; or at S100 --rate 3.75, 7.5",
                   "The mode needs 3840 bytes per isochronous packet, but at 100 Mbit/s a packet "
                   "carries at most 1024 bytes. It fits at 400 Mbit/s (Setting > Speed > "
                   "400Mbps), or at 100 Mbit/s at 3.75 or 7.5 fps."},
        AdviceCase{"RgbAt15OnS100FitsTwoSpeeds", 4, 1920, 0,
                   "the mode needs more isochronous bandwidth than S100 allows: 1920 bytes per "
                   "packet every 125 us, where S100 carries at most 1024",
                   "--speed 200 or 400; or at S100 --rate 3.75, 7.5",
                   "The mode needs 1920 bytes per isochronous packet, but at 100 Mbit/s a packet "
                   "carries at most 1024 bytes. It fits at 200 Mbit/s (Setting > Speed > "
                   "200Mbps) or 400 Mbit/s (Setting > Speed > 400Mbps), or at 100 Mbit/s at "
                   "3.75 or 7.5 fps."},
        AdviceCase{"Format7AsksForSmallerPackets", 24, 4096, 1,
                   "the mode needs more isochronous bandwidth than S200 allows: 4096 bytes per "
                   "packet every 125 us, where S200 carries at most 2048",
                   "--speed 400; or at S200 --packet 2048 or less",
                   "The mode needs 4096 bytes per isochronous packet, but at 200 Mbit/s a packet "
                   "carries at most 2048 bytes. It fits at 400 Mbit/s (Setting > Speed > "
                   "400Mbps)."},
        AdviceCase{"NothingFits", 9, 8192, 2,
                   "the mode needs more isochronous bandwidth than S400 allows: 8192 bytes per "
                   "packet every 125 us, where S400 carries at most 4096",
                   "no rate of this mode at any speed",
                   "The mode needs 8192 bytes per isochronous packet, but at 400 Mbit/s a packet "
                   "carries at most 4096 bytes. No rate of this mode fits at any speed."},
        AdviceCase{"PacketFitsSoTheBusRefused", 4, 960, 0,
                   "the isochronous stream could not be started", "",
                   "The isochronous stream could not be started: the bus has no free isochronous "
                   "channel or bandwidth for 960 bytes per packet at 100 Mbit/s, or the camera "
                   "did not take the stream settings."},
        AdviceCase{"NoPacketSize", 4, 0, 0, "the isochronous stream could not be started", "",
                   "The isochronous stream could not be started: the camera reports no packet "
                   "size."}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// The viewer's path: 640 x 480 RGB at 30 fps on S100 fails to connect, and
// the reason read from the camera names the speed and rates that fit.
TEST_F(StreamingCameraTest, AConnectRefusedAtS100IsExplainedFromTheCamerasOffer) {
  ConnectSettings settings;
  // Speed 0 is S100, too slow for the 3840-byte packets of this mode at 30 fps.
  settings.busSpeed = 0;
  const StoredMode mode{4, 4, 4, 640, 480};
  C1394Dcam& camera = Connected(mode, settings);
  // The explanation makes sense only for a refused connect, so the test stops here if the connect
  // succeeded or failed in some other way.
  ASSERT_EQ(m_result, ConnectResult::kConnectFailed);
  // Unlike the cases above, the offer is not handed in: it comes from the camera, while the packet
  // size and speed come from the outcome the failed attempt left behind.
  const std::string text = ConnectFailureReason::Explain(camera, 0, mode, m_outcome);
  // Fragments are compared instead of the full text, so the wording around them may change without
  // breaking this test.
  EXPECT_NE(text.find("3840 bytes"), std::string::npos) << text;
  EXPECT_NE(text.find("at 100 Mbit/s a packet carries at most 1024 bytes"), std::string::npos)
      << text;
  EXPECT_NE(text.find("400 Mbit/s"), std::string::npos) << text;
  EXPECT_NE(text.find("3.75 or 7.5 fps"), std::string::npos) << text;
}

}  // namespace
}  // namespace lumoxa::camtest
