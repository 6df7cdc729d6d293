// The caps lumoxasrc offers are what the camera's inquiry registers offer:
// each fixed mode with its rates, each Format_7 coding over its region.

#include <gst/gst.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/gst/gst_fixture.h"

namespace lumoxa::gsttest {
namespace {

// The caps of the source's pad once the camera is open.
std::string OfferedCaps(const std::string& sim, GstCaps** out = nullptr) {
  Pipeline pipeline("lumoxasrc sim=" + sim + " ! fakesink");
  EXPECT_NE(gst_element_set_state(pipeline.Element(), GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
  GstPad* pad = gst_element_get_static_pad(pipeline.Source(), "src");
  GstCaps* caps = gst_pad_query_caps(pad, nullptr);
  gst_object_unref(pad);
  gchar* text = gst_caps_to_string(caps);
  std::string result = text;
  g_free(text);
  if (out != nullptr) {
    *out = caps;
  } else {
    gst_caps_unref(caps);
  }
  return result;
}

bool Offers(GstCaps* caps, const std::string& structure) {
  GstCaps* wanted = gst_caps_from_string(structure.c_str());
  const bool subset = wanted != nullptr && gst_caps_is_subset(wanted, caps);
  if (wanted != nullptr) {
    gst_caps_unref(wanted);
  }
  return subset;
}

struct OfferedMode {
  const char* caps;  // format, size and every rate the simulated camera offers
};

// The simulated camera's fixed modes (lumoxa-grab --list) as caps.
constexpr OfferedMode kFixedModes[] = {
    {"IYU2, width=160, height=120, framerate={ 15/2, 15/1, 30/1 }"},
    {"UYVY, width=320, height=240, framerate={ 15/4, 15/2, 15/1, 30/1 }"},
    {"IYU1, width=640, height=480, framerate={ 15/4, 15/2, 15/1, 30/1 }"},
    {"UYVY, width=640, height=480, framerate={ 15/4, 15/2, 15/1, 30/1 }"},
    {"RGB, width=640, height=480, framerate={ 15/4, 15/2, 15/1, 30/1 }"},
    {"GRAY8, width=640, height=480, framerate={ 15/4, 15/2, 15/1, 30/1, 60/1 }"},
    {"GRAY16_BE, width=640, height=480, framerate={ 15/4, 15/2, 15/1, 30/1 }"},
    {"UYVY, width=800, height=600, framerate={ 15/4, 15/2, 15/1, 30/1 }"},
    {"RGB, width=800, height=600, framerate={ 15/2, 15/1 }"},
    {"GRAY8, width=800, height=600, framerate={ 15/2, 15/1, 30/1, 60/1 }"},
    {"UYVY, width=1024, height=768, framerate={ 15/8, 15/4, 15/2, 15/1 }"},
    {"RGB, width=1024, height=768, framerate={ 15/8, 15/4, 15/2 }"},
    {"GRAY8, width=1024, height=768, framerate={ 15/8, 15/4, 15/2, 15/1, 30/1 }"},
    {"GRAY16_BE, width=800, height=600, framerate={ 15/4, 15/2, 15/1, 30/1 }"},
    {"GRAY16_BE, width=1024, height=768, framerate={ 15/8, 15/4, 15/2, 15/1 }"},
    {"UYVY, width=1280, height=960, framerate={ 15/8, 15/4, 15/2 }"},
    {"RGB, width=1280, height=960, framerate={ 15/8, 15/4, 15/2 }"},
    {"GRAY8, width=1280, height=960, framerate={ 15/8, 15/4, 15/2, 15/1 }"},
    {"UYVY, width=1600, height=1200, framerate={ 15/8, 15/4, 15/2 }"},
    {"RGB, width=1600, height=1200, framerate={ 15/8, 15/4 }"},
    {"GRAY8, width=1600, height=1200, framerate={ 15/8, 15/4, 15/2, 15/1 }"},
    {"GRAY16_BE, width=1280, height=960, framerate={ 15/8, 15/4, 15/2 }"},
    {"GRAY16_BE, width=1600, height=1200, framerate={ 15/8, 15/4, 15/2 }"},
};

// Format_7: every coding over the whole sensor in steps of 4 x 2; the rate
// follows from the packet size.
constexpr const char* kFormat7Codings[] = {"GRAY8", "IYU1",      "UYVY",     "IYU2",
                                           "RGB",   "GRAY16_BE", "RGBA64_BE"};

TEST(OfferedCaps, EveryFixedModeWithItsRatesAndEveryFormat7CodingOverItsRegion) {
  GstCaps* caps = nullptr;
  const std::string text = OfferedCaps(kBars, &caps);
  ASSERT_NE(caps, nullptr);
  for (const OfferedMode& mode : kFixedModes) {
    const std::string structure =
        std::string("video/x-raw, pixel-aspect-ratio=1/1, format=") + mode.caps;
    EXPECT_TRUE(Offers(caps, structure)) << structure;
    // No rate beyond those: a mode at 60 fps is offered only where the camera has it.
    const std::string at60 =
        structure.substr(0, structure.find(", framerate")) + ", framerate=60/1";
    if (structure.find("60/1") == std::string::npos) {
      EXPECT_FALSE(Offers(caps, at60)) << at60;
    }
  }
  for (const char* coding : kFormat7Codings) {
    EXPECT_TRUE(Offers(caps, std::string("video/x-raw, pixel-aspect-ratio=1/1, format=") + coding +
                                 ", width=[ 4, 1600 ], height=[ 2, 1200 ], framerate=0/1"))
        << coding;
  }
  // Fixed modes and Format_7 codings, nothing else.
  EXPECT_EQ(gst_caps_get_size(caps), std::size(kFixedModes) + std::size(kFormat7Codings)) << text;
  // The viewer's first picture comes first: it is what an open pipeline gets.
  EXPECT_TRUE(gst_structure_has_field(gst_caps_get_structure(caps, 0), "width"));
  EXPECT_EQ(std::string(gst_structure_get_string(gst_caps_get_structure(caps, 0), "format")),
            "UYVY");
  gst_caps_unref(caps);
}

TEST(OfferedCaps, ACameraWithoutFormat7OffersNoneOfItsCodings) {
  GstCaps* caps = nullptr;
  const std::string text = OfferedCaps("camera0=noformat7", &caps);
  EXPECT_FALSE(Offers(caps,
                      "video/x-raw, pixel-aspect-ratio=1/1, format=RGBA64_BE, width=640, "
                      "height=480, framerate=0/1"));
  EXPECT_EQ(gst_caps_get_size(caps), std::size(kFixedModes)) << text;
  gst_caps_unref(caps);
}

TEST(OfferedCaps, AnUnconstrainedPipelineGetsTheViewersFirstPicture) {
  Pipeline pipeline(std::string("lumoxasrc num-buffers=1 sim=") + kBars);
  ASSERT_TRUE(pipeline.Play());
  Frame frame;
  ASSERT_TRUE(pipeline.Pull(&frame));
  EXPECT_NE(frame.caps.find("format=(string)UYVY, width=(int)640, height=(int)480"),
            std::string::npos)
      << frame.caps;
  EXPECT_NE(frame.caps.find("framerate=(fraction)30/1"), std::string::npos) << frame.caps;
}

}  // namespace
}  // namespace lumoxa::gsttest
