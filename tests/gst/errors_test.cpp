// Every failure of lumoxasrc is a GStreamer error whose message says why in
// the words lumoxa-grab uses; a bus reset or an unplug while playing ends
// the stream with an error, and nothing hangs, not even over a hung driver.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "tests/gst/gst_fixture.h"

namespace lumoxa::gsttest {
namespace {

// One row of the failure table: the pipeline text that provokes an error and what the bus must
// report for it. The message is matched as a substring, domain and code exactly.
struct Failure {
  const char* name;
  const char* pipeline;  // after "lumoxasrc "
  const char* message;   // the start of the error's message, or a part of it
  // A function, not a value: GST_RESOURCE_ERROR and GST_CORE_ERROR expand to calls that look up a
  // quark at run time. The table is built before the test environment calls gst_init, so the
  // lookup waits until the test body runs.
  GQuark (*domain)();
  int code;
};

GQuark Resource() { return GST_RESOURCE_ERROR; }
GQuark Core() { return GST_CORE_ERROR; }

class FailureTest : public ::testing::TestWithParam<Failure> {};

TEST_P(FailureTest, EndsWithAnErrorThatSaysWhy) {
  const Failure& f = GetParam();
  // No row names a sink, so the fixture appends its appsink after the row's text.
  const Ending end = RunToEnd(std::string("lumoxasrc ") + f.pipeline);
  // With neither flag set, WaitEnd ran out of its 10 s. The two texts tell a stream that ended
  // normally from one that hung.
  ASSERT_TRUE(end.error) << (end.eos ? "ended with EOS" : "no end within the bound");
  // Searched anywhere in the message, since some rows give only its middle, such as "; what fits:
  // speed=400".
  EXPECT_NE(end.message.find(f.message), std::string::npos) << end.message;
  EXPECT_EQ(end.domain, f.domain()) << end.message;
  EXPECT_EQ(end.code, f.code) << end.message;
}

// The figures in the texts follow from the modes. RegionOutsideTheSensor: 1200 is a valid step of
// 4, but 1200 + 640 = 1840 exceeds the 1600 columns. TooLittleBandwidth: 640 x 480 x 3 = 921600
// bytes in 240 packets is 3840 bytes each, and at 7.5 frames a second a quarter of that, 960, fits
// S100. The two bandwidth rows run the same pipeline and check different parts of one message.
INSTANTIATE_TEST_SUITE_P(
    Cases, FailureTest,
    ::testing::Values(
        Failure{"NoCamera", "sim=cameras=0", "The camera is not connected.", Resource,
                GST_RESOURCE_ERROR_NOT_FOUND},
        Failure{"NoSuchCamera", "camera=3", "there is no camera 3: the bus has 1 camera (0 to 0)",
                Resource, GST_RESOURCE_ERROR_NOT_FOUND},
        Failure{"BadSimulatorOptions", "sim=cameras=eleven", "simulator options:", Resource,
                GST_RESOURCE_ERROR_OPEN_READ},
        Failure{"ModeRefusedByTheCamera",
                "sim=camera0.fail_write=0x604 ! video/x-raw,format=GRAY8,width=640,height=480",
                "Video-mode setup failed. (the camera refused the mode)", Resource,
                GST_RESOURCE_ERROR_SETTINGS},
        Failure{"ModeNotOffered", "sim=camera0=noformat7 ! video/x-raw,format=RGBA64_BE",
                "Video-mode setup failed. (the camera offers none of the modes downstream takes",
                Core, GST_CORE_ERROR_NEGOTIATION},
        Failure{"RegionOutsideTheSensor",
                "format7-left=1200 ! video/x-raw,format=GRAY8,width=640,height=480,framerate=0/1",
                "Video-mode setup failed. (the region 1200,0,640,480 does not fit Format_7 Mode_0: "
                "1600x1200 at most, positions and sizes in steps of 4x2)",
                Resource, GST_RESOURCE_ERROR_SETTINGS},
        Failure{"PacketSizeOffTheCamerasSteps",
                "packet-size=1001 ! video/x-raw,format=GRAY8,width=640,height=480,framerate=0/1",
                "Video-mode setup failed. (the camera takes packets of", Resource,
                GST_RESOURCE_ERROR_SETTINGS},
        Failure{"TooLittleBandwidth",
                "speed=100 ! video/x-raw,format=RGB,width=640,height=480,framerate=30/1",
                "Connection with the camera failed. (the mode needs more isochronous bandwidth "
                "than S100 allows: 3840 bytes per packet every 125 us",
                Resource, GST_RESOURCE_ERROR_OPEN_READ},
        Failure{"BandwidthNamesWhatFits",
                "speed=100 ! video/x-raw,format=RGB,width=640,height=480,framerate=30/1",
                "; what fits: speed=400; or at S100 framerate 3.75, 7.5", Resource,
                GST_RESOURCE_ERROR_OPEN_READ},
        Failure{"SilentCamera", "sim=camera0.stall=READ_FRAME",
                "no frame was received within 1.1 s", Resource, GST_RESOURCE_ERROR_READ},
        Failure{"HungResourceAllocation", "sim=camera0.stall=ALLOC_RESOURCES",
                "Connection with the camera failed.", Resource, GST_RESOURCE_ERROR_OPEN_READ},
        Failure{"FeatureOutOfRange", "brightness=300", "brightness takes values 0 to 255", Resource,
                GST_RESOURCE_ERROR_OPEN_READ},
        Failure{"FeatureTheCameraLacks", "hue=10", "the camera has no hue", Resource,
                GST_RESOURCE_ERROR_OPEN_READ},
        Failure{"FeatureTextUnreadable", "brightness=bright",
                "brightness takes a number 0 to 4095, auto, one-push, on or off, not \"bright\"",
                Resource, GST_RESOURCE_ERROR_SETTINGS},
        Failure{"VendorWriteUnreadable", "vendor=0xDC", "vendor: \"0xDC\" is not OFFSET=VALUE",
                Resource, GST_RESOURCE_ERROR_SETTINGS},
        Failure{"VendorWriteWithoutVendorBlock", "sim=camera0.vendor=0 vendor=0xDC=0x82000000",
                "the camera has no vendor register block (vendor 0x000000DC)", Resource,
                GST_RESOURCE_ERROR_OPEN_READ}),
    [](const ::testing::TestParamInfo<Failure>& p) { return std::string(p.param.name); });

struct Notice {
  const char* name;
  // A plain function pointer, so the lambdas in the table must capture nothing; the bus comes in
  // as the argument.
  void (*happen)(sim::SimBus& bus);
  const char* message;
};

class NoticeTest : public ::testing::TestWithParam<Notice> {};

TEST_P(NoticeTest, DuringPlayEndsTheStreamWithAnErrorAndReleasesTheCamera) {
  const Notice& n = GetParam();
  Pipeline pipeline(std::string("lumoxasrc sim=") + kBars);
  ASSERT_TRUE(pipeline.Play());
  Frame frame;
  // A frame in hand proves that the stream runs, so the notice arrives during play and not during
  // start-up.
  ASSERT_TRUE(pipeline.Pull(&frame));
  // This shared pointer keeps the simulated bus alive, so its holdings can still be read after the
  // source has failed and let go of it.
  const std::shared_ptr<sim::SimBus> bus = Pipeline::Bus();
  ASSERT_NE(bus, nullptr);
  n.happen(*bus);
  const Ending end = pipeline.WaitEnd();
  ASSERT_TRUE(end.error) << "no error within the bound";
  // The whole text must match here, unlike in FailureTest: nothing may be added to the notice.
  EXPECT_EQ(end.message, n.message);
  EXPECT_EQ(end.code, GST_RESOURCE_ERROR_READ);
  // Read before the pipeline is set to NULL, so the release must come from the handling of the
  // notice and not from the state change below.
  EXPECT_TRUE(bus->Holdings().Empty())
      << "the camera is released at the notice, as the viewer does";
  ASSERT_TRUE(pipeline.SetState(GST_STATE_NULL));
}

INSTANTIATE_TEST_SUITE_P(
    Notices, NoticeTest,
    ::testing::Values(Notice{"BusReset", [](sim::SimBus& bus) { bus.BusReset(); },
                             "The notice of busreset was detected."},
                      Notice{"Unplug", [](sim::SimBus& bus) { bus.Unplug(0); },
                             "The notice of device change was detected."}),
    [](const ::testing::TestParamInfo<Notice>& p) { return std::string(p.param.name); });

// A driver that never answers the stop: the release gives up after its own
// bound and NULL is reached.
TEST(Release, NullIsReachedOverADriverThatNeverAnswersTheStop) {
  // The comma joins the stall to the colour bars as two simulator options of the one sim property.
  Pipeline pipeline(std::string("lumoxasrc buffer-rate=0 sim=camera0.stall=STOP,") + kBars);
  ASSERT_TRUE(pipeline.Play());
  Frame frame;
  ASSERT_TRUE(pipeline.Pull(&frame));
  // Run on a second thread so that this one can bound the wait; called directly, a state change
  // that hangs would hang the test with it.
  auto stopped = std::async(std::launch::async, [&] { return pipeline.SetState(GST_STATE_NULL); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready)
      << "NULL did not come back";
  // Reached only once the future is ready, so get() does not block; it returns whether the state
  // change succeeded.
  EXPECT_TRUE(stopped.get());
}

}  // namespace
}  // namespace lumoxa::gsttest
