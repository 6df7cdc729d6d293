// What lumoxasrc hands out: the camera's bytes in each raw format, stamped
// with the pipeline clock at arrival and the mode's period, the end after
// num-buffers, drops marked, a restart, and settings that reach the camera.

#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "driver/sim/sim_camera.h"
#include "driver/sim/test_scene.h"
#include "platform/byte_order.h"
#include "protocol/iidc_modes.h"
#include "tests/gst/gst_fixture.h"

namespace lumoxa::gsttest {
namespace {

// One raw format: the caps to ask for, and the camera coding, size and scaling from which
// Expected() builds the same picture without the element.
struct RawFormat {
  const char* name;  // for the test's name
  const char* caps;  // what downstream asks for
  int32_t colorCode;
  uint32_t width;
  uint32_t height;
  bool scale16;  // the element's scale-16bit
};

// The bars as the camera sends them.
std::vector<uint8_t> CameraFrame(int32_t colorCode, uint32_t width, uint32_t height) {
  sim::SceneSettings settings;
  settings.colorCode = colorCode;
  settings.width = width;
  settings.height = height;
  // Matches the kBars option given to the simulator in the pipeline, so both sides draw the same
  // picture.
  settings.colourBars = true;
  const auto bytes = static_cast<uint32_t>(iidc::CodingImageBytes(colorCode, width, height));
  std::vector<uint8_t> frame(bytes);
  sim::TestScene().Render(settings, 1, frame.data(), bytes);
  return frame;
}

// The camera's frame as GStreamer's format holds it: its rows at the
// format's stride, RGB 16 with an opaque alpha after each pixel, 16-bit
// samples moved to the top when scaled.
std::vector<uint8_t> Expected(const RawFormat& f, const std::string& caps) {
  const std::vector<uint8_t> camera = CameraFrame(f.colorCode, f.width, f.height);
  GstCaps* parsed = gst_caps_from_string(caps.c_str());
  GstVideoInfo info;
  // The layout is taken from GStreamer itself, so stride and total size follow its rules for the
  // caps and are not worked out here.
  EXPECT_TRUE(gst_video_info_from_caps(&info, parsed));
  gst_caps_unref(parsed);
  // Zero-filled, so the padding at the end of a row is expected to be zero as well. For 644 pixels
  // of 4:1:1 each row has 966 camera bytes and 2 zero bytes up to the stride of 968, and the
  // comparison covers those too.
  std::vector<uint8_t> image(GST_VIDEO_INFO_SIZE(&info), 0);
  const auto stride = static_cast<size_t>(GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
  // The camera's rows are packed without padding, so the row length is the image size divided by
  // the height, whatever the bytes per pixel: 1.5 for 4:1:1 gives 644 x 1.5 = 966.
  const size_t row = camera.size() / f.height;
  const bool sixteen = f.colorCode == kColorMono16 || f.colorCode == kColorRgb16;
  for (uint32_t y = 0; y < f.height; ++y) {
    const uint8_t* in = camera.data() + row * y;
    uint8_t* out = image.data() + stride * y;
    if (f.colorCode == kColorRgb16) {
      // Three 16-bit samples are read and four written per pixel, so the input moves by 6 bytes
      // and the output by 8.
      for (uint32_t x = 0; x < f.width; ++x, in += 6, out += 8) {
        for (int c = 0; c < 3; ++c) {
          // Scaling shifts a 10-bit sample to the top of its 16 bits: 0x03FF becomes 0xFFC0. Both
          // sides are big-endian, so the sample is loaded, shifted and stored again, not shifted
          // byte by byte.
          StoreBe16(out, 2 * c, static_cast<uint16_t>(LoadBe16(in, 2 * c) << (f.scale16 ? 6 : 0)));
        }
        // Alpha is 0xFFFF in both modes; it is not a camera sample and takes no part in the
        // scaling.
        out[6] = out[7] = 0xFF;
      }
    } else if (sixteen) {
      for (uint32_t x = 0; x < f.width; ++x) {
        StoreBe16(out, 2 * x, static_cast<uint16_t>(LoadBe16(in, 2 * x) << (f.scale16 ? 6 : 0)));
      }
    } else {
      // Codings of 8-bit samples are copied as they are, and scale16 is not looked at. The rows
      // that set it to true thus also demand that the element's scaling leaves such formats alone.
      std::copy(in, in + row, out);
    }
  }
  return image;
}

class RawFormatTest : public ::testing::TestWithParam<RawFormat> {};

TEST_P(RawFormatTest, TheFirstBufferHoldsTheCamerasFrame) {
  const RawFormat& f = GetParam();
  Pipeline pipeline(std::string("lumoxasrc num-buffers=1 sim=") + kBars +
                    " scale-16bit=" + (f.scale16 ? "true" : "false") + " ! " + f.caps);
  ASSERT_TRUE(pipeline.Play());
  Frame frame;
  ASSERT_TRUE(pipeline.Pull(&frame)) << pipeline.WaitEnd().message;
  // Built from the caps the buffer came with, not from those requested, so fields that the request
  // left open are filled in.
  const std::vector<uint8_t> expected = Expected(f, frame.caps);
  // Must stop the test on a difference: std::mismatch below walks the second range for the length
  // of the first and would read past its end.
  ASSERT_EQ(frame.bytes.size(), expected.size()) << frame.caps;
  const auto mismatch = std::mismatch(frame.bytes.begin(), frame.bytes.end(), expected.begin());
  EXPECT_TRUE(mismatch.first == frame.bytes.end())
      << "first difference at byte " << (mismatch.first - frame.bytes.begin()) << " of "
      << frame.caps;
  EXPECT_TRUE(frame.discont) << "the first buffer starts the stream";
}

INSTANTIATE_TEST_SUITE_P(
    EachCoding, RawFormatTest,
    ::testing::Values(
        RawFormat{"Mono8", "video/x-raw,format=GRAY8,width=640,height=480", kColorMono8, 640, 480,
                  true},
        RawFormat{"Mono16Unchanged", "video/x-raw,format=GRAY16_BE,width=640,height=480",
                  kColorMono16, 640, 480, false},
        RawFormat{"Mono16FullRange", "video/x-raw,format=GRAY16_BE,width=640,height=480",
                  kColorMono16, 640, 480, true},
        RawFormat{"Rgb8", "video/x-raw,format=RGB,width=640,height=480", kColorRgb8, 640, 480,
                  true},
        RawFormat{"Yuv422", "video/x-raw,format=UYVY,width=640,height=480", kColorYuv422, 640, 480,
                  true},
        RawFormat{"Yuv411", "video/x-raw,format=IYU1,width=640,height=480", kColorYuv411, 640, 480,
                  true},
        RawFormat{"Yuv444", "video/x-raw,format=IYU2,width=160,height=120", kColorYuv444, 160, 120,
                  true},
        RawFormat{"Rgb16Unchanged",
                  "video/x-raw,format=RGBA64_BE,width=640,height=480,framerate=0/1", kColorRgb16,
                  640, 480, false},
        RawFormat{"Rgb16FullRange",
                  "video/x-raw,format=RGBA64_BE,width=320,height=240,framerate=0/1", kColorRgb16,
                  320, 240, true},
        // Format_7 rows of 966 bytes, padded to 968 in GStreamer's layout.
        RawFormat{"Yuv411PaddedRows", "video/x-raw,format=IYU1,width=644,height=480,framerate=0/1",
                  kColorYuv411, 644, 480, true}),
    [](const ::testing::TestParamInfo<RawFormat>& p) { return std::string(p.param.name); });

// One mode and the time between its frames. The properties go before the caps in the pipeline text
// and are empty for modes that need none.
struct Rate {
  const char* name;
  const char* caps;
  double periodMs;
  const char* properties = "";
};

class TimestampTest : public ::testing::TestWithParam<Rate> {};

TEST_P(TimestampTest, BuffersAreStampedAtArrivalAndLastOnePeriod) {
  const Rate& r = GetParam();
  Pipeline pipeline(std::string("lumoxasrc ") + r.properties + " sim=" + kBars + " ! " + r.caps);
  ASSERT_TRUE(pipeline.Play());
  // At least a second of frames: a read that comes back late on a busy
  // machine moves a stamp by tens of milliseconds, a second's average little.
  const int count = std::max(24, static_cast<int>(1000.0 / r.periodMs) + 1);
  std::vector<Frame> frames(static_cast<size_t>(count));
  for (Frame& f : frames) {
    ASSERT_TRUE(pipeline.Pull(&f)) << pipeline.WaitEnd().message;
  }
  const auto period = static_cast<GstClockTime>(r.periodMs * GST_MSECOND);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(GST_CLOCK_TIME_IS_VALID(frames[i].pts));
    // The tolerance is 1000 ns, enough for rounding a period such as 33333333.3 ns to whole
    // nanoseconds but not for a wrong rate.
    EXPECT_NEAR(static_cast<double>(frames[i].duration), static_cast<double>(period), 1000.0);
    if (i > 0) {
      EXPECT_GT(frames[i].pts, frames[i - 1].pts) << "stamps never go back";
      // Offsets must grow but need not be consecutive, because a busy machine may make the source
      // skip frames.
      EXPECT_GT(frames[i].offset, frames[i - 1].offset);
    }
  }
  // Over the run the stamps advance one period per frame of the camera's.
  const double perFrame = static_cast<double>(frames.back().pts - frames.front().pts) /
                          static_cast<double>(frames.back().offset - frames.front().offset);
  // 15 percent of the period, about 5 ms at 30 frames a second, leaves room for late reads at
  // either end of the run.
  EXPECT_NEAR(perFrame, static_cast<double>(period), 0.15 * static_cast<double>(period));
}

INSTANTIATE_TEST_SUITE_P(
    Rates, TimestampTest,
    ::testing::Values(Rate{"Yuv422At30", "video/x-raw,format=UYVY,framerate=30/1", 1000.0 / 30},
                      Rate{"Mono8At60", "video/x-raw,format=GRAY8,framerate=60/1", 1000.0 / 60},
                      Rate{"Rgb8At15", "video/x-raw,format=RGB,framerate=15/1", 1000.0 / 15},
                      // 307200 bytes in packets of 2048: 150 bus cycles of 125 us.
                      Rate{"Format7Mono8", "video/x-raw,format=GRAY8,width=640,framerate=0/1",
                           18.75, "packet-size=2048"}),
    [](const ::testing::TestParamInfo<Rate>& p) { return std::string(p.param.name); });

// Rings of the element's default size, of the fewest slots it takes, and
// of the viewer's size (a share of the free memory).
class RingTest : public ::testing::TestWithParam<const char*> {};

// Runs with each ring size in turn. Offsets must count 0, 1, 2, 3, 4 without a gap, so even the
// smallest ring may not lose a frame while the consumer keeps up.
TEST_P(RingTest, NumBuffersEndsTheStreamWithEosAfterConsecutiveFrames) {
  Pipeline pipeline(std::string("lumoxasrc num-buffers=5 ") + GetParam() + " sim=" + kBars);
  ASSERT_TRUE(pipeline.Play());
  Frame frame;
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(pipeline.Pull(&frame)) << i;
    EXPECT_EQ(frame.offset, static_cast<guint64>(i)) << "the camera's frames one after the other";
  }
  // At end of stream the appsink returns no sample. A timeout looks the same to Pull, so the EOS
  // message is checked as well.
  EXPECT_FALSE(pipeline.Pull(&frame));
  const Ending end = pipeline.WaitEnd();
  EXPECT_TRUE(end.eos) << end.message;
}

INSTANTIATE_TEST_SUITE_P(Sizes, RingTest,
                         ::testing::Values("", "ring-slots=1", "ring-slots=0 buffer-rate=0"),
                         [](const ::testing::TestParamInfo<const char*>& p) {
                           // GoogleTest allows only letters, digits and underscores in these names
                           // and no empty one, so the property texts are mapped to words.
                           const std::string text = p.param;
                           return text.empty()             ? std::string("Default")
                                  : text == "ring-slots=1" ? std::string("Fewest")
                                                           : std::string("ViewersShare");
                         });

TEST(Frames, ASlowConsumerGetsTheNewestFrameMarkedAndTheDropCounted) {
  // The description names its own appsink with max-buffers=1, which keeps the fixture from setting
  // 4: a sink that holds a single buffer blocks the source soonest.
  Pipeline pipeline(std::string("lumoxasrc sim=") + kBars +
                    " ! video/x-raw,format=GRAY8,framerate=60/1 ! appsink name=sink max-buffers=1");
  ASSERT_TRUE(pipeline.Play());
  Frame frame;
  ASSERT_TRUE(pipeline.Pull(&frame));
  // The sink takes nothing for 30 frame periods: the source waits in its
  // push while the camera goes on.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  bool discont = false;
  guint64 previous = frame.offset;
  // The first pulls may return buffers queued before the gap, hence up to 8 tries. The flag alone
  // is not enough, as the first buffer of a stream carries it too; the offset must also jump by
  // more than one.
  for (int i = 0; i < 8 && !discont; ++i) {
    ASSERT_TRUE(pipeline.Pull(&frame));
    discont = frame.discont && frame.offset > previous + 1;
    previous = frame.offset;
  }
  EXPECT_TRUE(discont) << "a buffer after the gap is marked DISCONT";
  guint64 dropped = 0;
  g_object_get(pipeline.Source(), "dropped-frames", &dropped, nullptr);
  EXPECT_GT(dropped, 0u);
  GstBus* bus = gst_element_get_bus(pipeline.Element());
  // Does not wait: it takes the first QoS message already posted and discards those before it, so
  // it has to come after the pulls that show the drop.
  GstMessage* qos = gst_bus_pop_filtered(bus, GST_MESSAGE_QOS);
  EXPECT_NE(qos, nullptr) << "a QoS message tells the application";
  if (qos != nullptr) {
    GstFormat format = GST_FORMAT_UNDEFINED;
    guint64 processed = 0, droppedByQos = 0;
    gst_message_parse_qos_stats(qos, &format, &processed, &droppedByQos);
    EXPECT_EQ(format, GST_FORMAT_BUFFERS);
    EXPECT_GT(droppedByQos, 0u);
    gst_message_unref(qos);
  }
  gst_object_unref(bus);
}

// The second round repeats every check on a source that has already been shut down once, so
// anything the first round left behind shows up there.
TEST(Frames, PlayingNullPlayingConnectsAgainAndNullReleasesTheCamera) {
  Pipeline pipeline(std::string("lumoxasrc sim=") + kBars);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(pipeline.Play());
    Frame frame;
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(pipeline.Pull(&frame)) << pipeline.WaitEnd().message;
    }
    // Held across the change to NULL so that the bus can be questioned after the source has closed
    // it.
    const std::shared_ptr<sim::SimBus> bus = Pipeline::Bus();
    ASSERT_NE(bus, nullptr);
    EXPECT_FALSE(bus->Holdings().Empty()) << "streaming holds a channel and bandwidth";
    ASSERT_TRUE(pipeline.SetState(GST_STATE_NULL));
    EXPECT_TRUE(bus->Holdings().Empty()) << "NULL gives channel, bandwidth and resources back";
    EXPECT_EQ(bus->OpenHandleCount(), 0u) << "and closes every handle";
    // Empty holdings alone would also result if closing the handles swept up what was left; this
    // count tells the two apart.
    EXPECT_EQ(bus->Holdings().releasedAtClose, 0u) << "freed by the program, not at close";
  }
}

// A pause longer than the silence bound is no silence: after it the stream
// goes on from the newest frame, marked, and the frames of the pause are not
// counted as dropped.
TEST(Frames, APauseResumesAtTheNewestFrameWithoutCountingDrops) {
  Pipeline pipeline(std::string("lumoxasrc sim=") + kBars);
  ASSERT_TRUE(pipeline.Play());
  Frame frame;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pipeline.Pull(&frame));
  }
  ASSERT_TRUE(pipeline.SetState(GST_STATE_PAUSED));
  // Takes away the buffers queued before the pause, so that the few pulls after it reach the new
  // frames.
  pipeline.Drain();
  // Longer than the 1.1 s after which a silent camera is reported as an error.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const guint64 before = frame.offset;
  ASSERT_TRUE(pipeline.Play());
  bool marked = false;
  for (int i = 0; i < 6 && !marked; ++i) {
    // The bound of 0 picks up an error that is already on the bus without waiting another 10 s for
    // one.
    ASSERT_TRUE(pipeline.Pull(&frame)) << pipeline.WaitEnd(0).message;
    // A jump of more than 30 frames from the last one pulled before the pause shows that the
    // stream did not go on with an old frame from the ring.
    marked = frame.discont && frame.offset > before + 30;
  }
  EXPECT_TRUE(marked) << "the first frame after the pause is the newest, marked DISCONT";
  guint64 dropped = 0;
  g_object_get(pipeline.Source(), "dropped-frames", &dropped, nullptr);
  EXPECT_EQ(dropped, 0u);
}

TEST(Frames, ALiveSourceWithALatencyOfOnePeriod) {
  Pipeline pipeline(std::string("lumoxasrc sim=") + kBars + " ! video/x-raw,framerate=15/1");
  ASSERT_TRUE(pipeline.Play());
  Frame frame;
  // Waiting for a buffer makes sure that the mode is settled, since the latency depends on its
  // frame rate.
  ASSERT_TRUE(pipeline.Pull(&frame));
  GstQuery* query = gst_query_new_latency();
  // Asked of the source and not of the pipeline, so no other element adds to the answer. At 15
  // frames a second the least latency is about 66.7 ms.
  ASSERT_TRUE(gst_element_query(pipeline.Source(), query));
  gboolean live = FALSE;
  GstClockTime least = 0, most = 0;
  gst_query_parse_latency(query, &live, &least, &most);
  gst_query_unref(query);
  EXPECT_TRUE(live);
  EXPECT_NEAR(static_cast<double>(least), 1e9 / 15, 1000.0);
  EXPECT_GE(most, least);
}

TEST(Frames, FeatureSettingsReachTheCameraBeforeAndWhileStreaming) {
  Pipeline pipeline(std::string("lumoxasrc brightness=200 white-balance=80,96 sim=") + kBars);
  ASSERT_TRUE(pipeline.Play());
  Frame frame;
  ASSERT_TRUE(pipeline.Pull(&frame));
  // The camera object inside the simulator is read directly, so the checks see what reached its
  // registers and not what the element's properties claim.
  const auto camera = std::dynamic_pointer_cast<sim::SimCamera>(Pipeline::Bus()->Node(0));
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(camera->CurrentSceneSettings().brightness, 200u);
  EXPECT_EQ(camera->CurrentSceneSettings().whiteBalanceBlue, 80u);
  EXPECT_EQ(camera->CurrentSceneSettings().whiteBalanceRed, 96u);
  // The property is a string, as it also takes words such as auto. The camera is read right after
  // this call, so the write must be finished when g_object_set returns.
  g_object_set(pipeline.Source(), "brightness", "100", nullptr);
  EXPECT_EQ(camera->CurrentSceneSettings().brightness, 100u) << "written at once while playing";
  ASSERT_TRUE(pipeline.Pull(&frame)) << "and the stream goes on";
}

// Two sources of one process share its bus: each streams its own camera
// (320 x 240, so that both streams fit the bus's bandwidth).
TEST(Frames, TwoSourcesStreamTwoCamerasOfOneBus) {
  Pipeline pipeline(
      "lumoxasrc sim=cameras=2 camera=0 num-buffers=3 ! video/x-raw,width=320 ! appsink name=sink "
      "lumoxasrc sim=cameras=2 camera=1 num-buffers=3 ! video/x-raw,width=320 ! fakesink");
  ASSERT_TRUE(pipeline.Play());
  Frame frame;
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(pipeline.Pull(&frame)) << pipeline.WaitEnd().message;
  }
  // A pipeline posts EOS only after all its sinks have reached it, so this also proves that the
  // second camera, whose frames go to the fakesink, delivered its three.
  const Ending end = pipeline.WaitEnd();
  EXPECT_TRUE(end.eos) << end.message;
}

TEST(Frames, ASecondSourceAskingForAnotherBusIsRefused) {
  Pipeline pipeline("lumoxasrc sim=cameras=1 ! fakesink lumoxasrc sim=cameras=2 ! fakesink");
  // The result is ignored because the refusal may already fail the state change; the reason is
  // read from the bus either way.
  pipeline.Play();
  const Ending end = pipeline.WaitEnd();
  ASSERT_TRUE(end.error);
  EXPECT_NE(end.message.find("uses a different driver or simulator"), std::string::npos)
      << end.message;
}

}  // namespace
}  // namespace lumoxa::gsttest
