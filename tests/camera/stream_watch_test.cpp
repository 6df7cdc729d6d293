// A stream that looks connected and is not: a reception whose attach or
// listen failed is known at once after the capture start, with the driver's
// answer; frames that stop while the camera is told to send are noticed after
// a few frame periods, and the stream is fine again when they come back.

#include "camera/stream_watch.h"

#include "platform/error_codes.h"
#include "protocol/request_codes.h"
#include "tests/camera/camera_fixture.h"

namespace lumoxa::camtest {
namespace {

using StreamWatchTest = CameraTest;

constexpr int32_t kMode640x480Yuv422 = 3;
constexpr int32_t kRate30 = 4;
constexpr double kPeriod30FpsMs = 1000.0 / 30;

struct StartFault {
  const char* name;
  uint32_t request;
  bool stall;  // never answered, else refused with kErrorGenFailure
  int32_t failure;
  int32_t result;
  const char* says;
};

class ReceptionStartTest : public CameraTest, public ::testing::WithParamInterface<StartFault> {};

TEST_P(ReceptionStartTest, AReceptionThatNeverBeganIsKnownRightAfterTheCaptureStart) {
  const StartFault& f = GetParam();
  PlugCamera();
  C1394Dcam& camera = Attach();
  if (f.stall) {
    ASSERT_TRUE(m_bus->StallRequests(m_bus->PluggedDevices().front(), f.request));
  } else {
    m_bus->FailNextRequests(f.request, 1, kErrorGenFailure);
  }
  ASSERT_EQ(camera.SetVideoMode(0, kMode640x480Yuv422, kRate30), 1);
  // The capture start itself succeeds: the ring is there, the thread failed.
  ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 5), 1);
  StreamStatistics statistics;
  ASSERT_EQ(camera.ReadStreamStatistics(0, &statistics), 1);
  EXPECT_EQ(statistics.receptionFailure, f.failure);
  EXPECT_EQ(statistics.failedRequestResult, f.result);

  StreamWatch watch(kPeriod30FpsMs);
  StreamReport report;
  EXPECT_TRUE(watch.Check(statistics, StreamWatch::NowUs(), &report));
  EXPECT_EQ(report.health, StreamHealth::kNotStarted);
  EXPECT_NE(report.reason.find(f.says), std::string::npos) << report.reason;
  EXPECT_EQ(camera.EndCapture(0), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ReceptionStartTest,
    ::testing::Values(StartFault{"ListenNeverAnswered", BUSREQ_LISTEN, true, 3, kErrorTimeout,
                                 "did not start listening on the camera's isochronous channel "
                                 "(it did not answer in time)"},
                      StartFault{"ListenRefused", BUSREQ_LISTEN, false, 3, kErrorGenFailure,
                                 "did not start listening"},
                      StartFault{"AttachRefused", BUSREQ_ATTACH_BUFFERS, false, 2, kErrorGenFailure,
                                 "did not take the frame buffers"}),
    [](const ::testing::TestParamInfo<StartFault>& paramInfo) {
      return std::string(paramInfo.param.name);
    });

// Looks until the watch finds `health`, within the bound.
bool WaitForHealth(C1394Dcam& camera, StreamWatch& watch, StreamHealth health,
                   StreamReport* report) {
  for (int i = 0; i < 100; ++i) {
    camera.WaitFrame(0, 50);
    StreamStatistics statistics;
    if (camera.ReadStreamStatistics(0, &statistics) != 1) return false;
    watch.Check(statistics, StreamWatch::NowUs(), report);
    if (report->health == health) return true;
  }
  return false;
}

TEST_F(StreamWatchTest, FramesThatStopAreNoticedAfterAFewPeriodsAndTheirReturnClearsIt) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, kMode640x480Yuv422, kRate30), 1);
  ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 5), 1);
  StreamWatch watch(kPeriod30FpsMs);
  ASSERT_EQ(camera.StartTransmission(0), 1);
  watch.Started(StreamWatch::NowUs());
  StreamReport report;
  StreamStatistics statistics;
  for (int i = 0; i < 100 && statistics.framesReceived < 3; ++i) {
    camera.WaitFrame(0, 50);
    ASSERT_EQ(camera.ReadStreamStatistics(0, &statistics), 1);
  }
  ASSERT_GE(statistics.framesReceived, 3);
  EXPECT_FALSE(watch.Check(statistics, StreamWatch::NowUs(), &report));
  EXPECT_EQ(report.health, StreamHealth::kFine);
  EXPECT_EQ(statistics.receptionFailure, 0);

  // The camera falls silent behind the viewer's back.
  const int64_t silentFrom = StreamWatch::NowUs();
  ASSERT_EQ(camera.StopTransmission(0), 1);
  ASSERT_TRUE(WaitForHealth(camera, watch, StreamHealth::kStalled, &report));
  EXPECT_GE(static_cast<double>(StreamWatch::NowUs() - silentFrom) / 1000.0,
            watch.StallMs() - 2 * kPeriod30FpsMs);
  EXPECT_NE(report.reason.find("No frame from the camera for "), std::string::npos);
  EXPECT_NE(report.reason.find("(one is due every 33 ms)"), std::string::npos) << report.reason;

  ASSERT_EQ(camera.StartTransmission(0), 1);
  EXPECT_TRUE(WaitForHealth(camera, watch, StreamHealth::kFine, &report));
  EXPECT_EQ(camera.EndCapture(0), 1);
}

TEST(StreamWatchRules, OnlyATransmittingStreamCanStallAndEachChangeIsReportedOnce) {
  constexpr int64_t kStart = 5'000'000;
  StreamWatch watch(100.0);  // 10 frames a second: stalled after 4 x 100 + 1000 ms
  EXPECT_DOUBLE_EQ(watch.StallMs(), 1400.0);
  StreamStatistics statistics;
  StreamReport report;
  // Not told to send: silence is fine.
  EXPECT_FALSE(watch.Check(statistics, kStart + 60'000'000, &report));
  watch.Started(kStart);
  EXPECT_FALSE(watch.Check(statistics, kStart + 1'399'000, &report));
  EXPECT_TRUE(watch.Check(statistics, kStart + 1'401'000, &report));
  EXPECT_EQ(report.health, StreamHealth::kStalled);
  EXPECT_EQ(report.reason, "No frame from the camera for 1.4 s (one is due every 100 ms).");
  EXPECT_FALSE(watch.Check(statistics, kStart + 2'000'000, &report)) << "still stalled";
  EXPECT_EQ(report.reason, "No frame from the camera for 2.0 s (one is due every 100 ms).");
  statistics.lastFrameUs = kStart + 2'100'000;
  EXPECT_TRUE(watch.Check(statistics, kStart + 2'200'000, &report));
  EXPECT_EQ(report.health, StreamHealth::kFine);
  // A failed read says why the frames stopped.
  statistics.receptionFailure = 4;
  statistics.failedRequestResult = kErrorGenFailure;
  EXPECT_TRUE(watch.Check(statistics, kStart + 4'000'000, &report));
  EXPECT_NE(report.reason.find("A frame read failed (error 31)"), std::string::npos)
      << report.reason;
  watch.Stopped();
  EXPECT_TRUE(watch.Check(statistics, kStart + 9'000'000, &report));
  EXPECT_EQ(report.health, StreamHealth::kFine);
}

TEST(StreamWatchRules, TheFramePeriodFollowsTheRateOrTheFormat7Packets) {
  StoredMode fixed;
  fixed.videoMode = kMode640x480Yuv422;
  fixed.frameRate = 2;  // 7.5 fps
  EXPECT_NEAR(StreamWatch::FramePeriodMs(fixed, CameraGeometry{}), 133.33, 0.01);
  fixed.frameRate = 0x100000004;  // no rate, however it would truncate
  EXPECT_EQ(StreamWatch::FramePeriodMs(fixed, CameraGeometry{}), 0);
  StoredMode format7;
  format7.videoMode = 24;
  CameraGeometry geometry;
  geometry.bytesPerFrame = 614400;
  geometry.bytesPerPacket = 2560;  // 240 packets, one per 125 us cycle
  EXPECT_DOUBLE_EQ(StreamWatch::FramePeriodMs(format7, geometry), 30.0);
  geometry.bytesPerPacket = 0;
  EXPECT_EQ(StreamWatch::FramePeriodMs(format7, geometry), 0);
}

}  // namespace
}  // namespace lumoxa::camtest
