// The picture the simulated camera sends: frame counter, colour bars,
// the settings that change it, padding, and rendering while registers change.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "protocol/iidc_modes.h"
#include "tests/sim/camera_probe.h"

namespace lumoxa::sim {
namespace {

using testing::CameraProbe;
using testing::DecodePixel;
using testing::Rgb;

// Renders frames of the simulated camera into memory and checks them pixel by pixel or as whole
// buffers. A test sets mode and settings through CameraProbe, Render sizes the buffer from the
// current mode, and DecodePixel turns raw bytes into RGB so that one check serves several codings.
// The mode has to be set before Render is called, because the frame size follows it. The picture
// depends on the frame number and the registers, so tests can compare buffers for equality.
constexpr uint32_t kBar = 0xDC, kNega = 0xE0, kOn = 0x82000000u, kOff = 0x80000000u;

// The vector starts out zeroed, so bytes the camera failed to write would look like zeros. Tests
// that care about this fill their own buffer with 0xAA.
std::vector<uint8_t> Render(SimCamera& camera, uint64_t frame) {
  std::vector<uint8_t> data(camera.CurrentTalk().frameBytes);
  camera.RenderFrame(frame, data.data(), static_cast<uint32_t>(data.size()));
  return data;
}

// Format_7 mode 0 in every coding at 320 x 240.
class SimCameraSceneCoding : public ::testing::TestWithParam<int> {
 protected:
  // probe keeps a reference to camera, so camera must stay declared before it. The body then
  // programs the coding under test, and each test starts from a fresh camera.
  SimCameraSceneCoding() : probe(camera) { probe.SetFormat7Mode(0, GetParam(), kWidth, kHeight); }
  static constexpr uint32_t kWidth = 320, kHeight = 240;
  SimCamera camera;
  CameraProbe probe;
};

TEST_P(SimCameraSceneCoding, FrameCounterIsReadableRawAndAfterConversion) {
  // The last value does not fit in 32 bits: 0x1FFFFFFFF is read back as 0xFFFFFFFF. Held in an
  // int64_t it stays positive and cannot be mistaken for the -1 that means no counter.
  for (uint64_t frame : {0ull, 1ull, 0x12345678ull, 0x1FFFFFFFFull}) {
    std::vector<uint8_t> data = Render(camera, frame);
    EXPECT_EQ(TestScene::ReadFrameCounter(GetParam(), data.data(), data.size()),
              static_cast<int64_t>(frame & 0xFFFFFFFF));
    uint8_t luma[8];
    for (int i = 0; i < 8; ++i) {
      // The counter lies in the first eight pixels of the raster. They have to be grey in every
      // coding, so that any one channel is enough to decode it.
      Rgb p = DecodePixel(GetParam(), data.data(), i);
      EXPECT_EQ(p.r, p.g);
      EXPECT_EQ(p.g, p.b);
      luma[i] = static_cast<uint8_t>(p.g);
    }
    EXPECT_EQ(TestScene::DecodeFrameCounter(luma), static_cast<int64_t>(frame & 0xFFFFFFFF));
  }
}

TEST_P(SimCameraSceneCoding, ColourBarsAtFullLevelWithoutCounterOrMotion) {
  ASSERT_TRUE(probe.SetVendor(kBar, kOn));
  probe.SetVendor(kNega, kOn);  // the bars bypass the processing
  std::vector<uint8_t> data = Render(camera, 5);
  const bool mono = GetParam() == 0 || GetParam() == 5;
  for (int bar = 0; bar < 8; ++bar) {
    const uint8_t* c = TestScene::kBarColours[bar];
    // The weights add up to 256, so the shift by 8 brings the sum back to 0..255, and 128 rounds
    // it.
    const int grey = (77 * c[0] + 150 * c[1] + 29 * c[2] + 128) >> 8;
    for (uint32_t y : {0u, kHeight / 2, kHeight - 1}) {
      // Samples the first, middle and last column of each bar; bar 1 gives 40, 60 and 79. The edge
      // columns would show colour leaking between bars where neighbouring pixels share their
      // colour samples.
      for (uint32_t x :
           {bar * kWidth / 8, bar * kWidth / 8 + kWidth / 16, (bar + 1) * kWidth / 8 - 1}) {
        Rgb p = DecodePixel(GetParam(), data.data(), static_cast<uint64_t>(y) * kWidth + x);
        const int expected[3] = {mono ? grey : c[0], mono ? grey : c[1], mono ? grey : c[2]};
        const int got[3] = {p.r, p.g, p.b};
        for (int ch = 0; ch < 3; ++ch) {
          // The tolerance of 2 leaves room for rounding on the way to YUV and back.
          EXPECT_NEAR(got[ch], expected[ch], 2)
              << "bar " << bar << " x " << x << " y " << y << " channel " << ch;
        }
      }
    }
  }
  EXPECT_EQ(TestScene::ReadFrameCounter(GetParam(), data.data(), data.size()), -1);
  // Frames 5 and 77 have to match byte for byte, which rules out motion and a counter anywhere in
  // the picture.
  EXPECT_EQ(data, Render(camera, 77));
}

TEST_P(SimCameraSceneCoding, MovingBarChangesPositionWithTheFrame) {
  std::vector<uint8_t> a = Render(camera, 3);
  std::vector<uint8_t> b = Render(camera, 40);
  const uint32_t y = kHeight / 2;
  auto at = [&](const std::vector<uint8_t>& d, uint32_t x) {
    return DecodePixel(GetParam(), d.data(), y * kWidth + x);
  };
  const uint32_t leftA = TestScene::MovingBarLeft(kWidth, 3),
                 leftB = TestScene::MovingBarLeft(kWidth, 40);
  ASSERT_NE(leftA, leftB);
  const uint32_t mid = TestScene::MovingBarWidth(kWidth) / 2;
  // The bar's centre is compared at both positions, then the old position is looked up in the
  // later frame. Frames 3 and 40 must therefore lie far enough apart that the bar has left its old
  // centre; differing left edges alone do not ensure that.
  Rgb barA = at(a, leftA + mid), notBarB = at(b, leftA + mid), barB = at(b, leftB + mid);
  EXPECT_EQ(barA.g, barB.g);
  EXPECT_EQ(barA.r, barB.r);
  EXPECT_NE(barA.r + barA.g + barA.b, notBarB.r + notBarB.g + notBarB.b);
}

std::string CodingName(const ::testing::TestParamInfo<int>& info) {
  // Indexed by coding number, in the order of DecodePixel's cases. GoogleTest allows only letters,
  // digits and underscores in these names, so 4:1:1 has to be spelled Yuv411.
  static const char* const kNames[] = {"Mono8", "Yuv411", "Yuv422", "Yuv444",
                                       "Rgb8",  "Mono16", "Rgb16"};
  return kNames[info.param];
}

// The upper end is excluded, so codings 0 to 6 run. A wider range needs a new name in kNames
// first, or the lookup runs past the array.
INSTANTIATE_TEST_SUITE_P(AllCodings, SimCameraSceneCoding, ::testing::Range(0, 7), CodingName);

TEST(SimCameraScene, BarColoursInFixedModesOfTheirOwnCoding) {
  // YUV 4:4:4 160 x 120, YUV 4:1:1 640 x 480, RGB 8 1600 x 1200, Mono 16 1024 x 768.
  const int codes[][2] = {{0, 2}, {2, 3}, {20, 0}, {15, 1}};
  for (const auto& code : codes) {
    SimCamera camera;
    CameraProbe probe(camera);
    probe.SetFixedMode(code[0], code[1]);
    probe.SetVendor(kBar, kOn);
    std::vector<uint8_t> data = Render(camera, 0);
    const iidc::FixedMode& mode = iidc::kFixedModes[code[0]];
    // Yellow is bar 1 and blue is bar 6, each sampled two pixels in on the top row: at a width of
    // 160 these are pixels 22 and 122.
    Rgb yellow = DecodePixel(mode.colorCode, data.data(), mode.width / 8 + 2);
    Rgb blue = DecodePixel(mode.colorCode, data.data(), mode.width * 6 / 8 + 2);
    if (mode.colorCode == 5) {
      // By the grey formula above, yellow gives (227 * 255 + 128) >> 8 = 226, and blue gives (29 *
      // 255 + 128) >> 8 = 29.
      EXPECT_NEAR(yellow.g, 226, 1);
      EXPECT_NEAR(blue.g, 29, 1);
    } else {
      EXPECT_GE(yellow.r, 253);
      EXPECT_GE(yellow.g, 253);
      EXPECT_LE(yellow.b, 2);
      EXPECT_LE(blue.r, 2);
      EXPECT_GE(blue.b, 253);
    }
  }
}

struct Mean {
  double r = 0, g = 0, b = 0;
};

// Mean colour of a 640 x 480 RGB 8 frame, without the counter and the moving bar.
Mean MeanColour(const std::vector<uint8_t>& data) {
  Mean m;
  uint64_t n = 0;
  // Row 0 is skipped because the counter lies there. That leaves 479 rows of 320 pixels, 153280 in
  // all.
  for (uint32_t y = 1; y < 480; ++y) {
    for (uint32_t x = 320; x < 640; ++x) {  // the bar of frame 0 is at the left edge
      const uint8_t* p = data.data() + 3 * (y * 640 + x);
      m.r += p[0];
      m.g += p[1];
      m.b += p[2];
      ++n;
    }
  }
  m.r /= static_cast<double>(n);
  m.g /= static_cast<double>(n);
  m.b /= static_cast<double>(n);
  return m;
}

TEST(SimCameraScene, SettingsChangeThePicture) {
  struct Case {
    const char* what;
    bool vendor;
    uint32_t offset, value;
    int red, green, blue;  // expected direction of the mean: +1 up, -1 down, 0 any
  };
  // In the balance registers the upper field acts on blue and the lower on red. The shutter value
  // runs against the exposure: 2000 is brighter and 2300 darker than the factory setting.
  const Case cases[] = {
      {"brightness up", false, 0x800, kOn | 200, +1, +1, +1},
      {"brightness down", false, 0x800, kOn | 40, -1, -1, -1},
      {"gain up", false, 0x820, kOn | 192, +1, +1, +1},
      {"longer exposure", false, 0x81C, kOn | 2000, +1, +1, +1},
      {"shorter exposure", false, 0x81C, kOn | 2300, -1, -1, -1},
      {"white balance towards red", false, 0x80C, kOn | (128u << 12) | 250, +1, 0, 0},
      {"white balance towards blue", false, 0x80C, kOn | (250u << 12) | 128, 0, 0, +1},
      {"black balance", true, 0x64, kOn | (200u << 12) | 200, +1, 0, +1},
      {"negative", true, kNega, kOn, 0, 0, 0},
      {"gamma ON(3) lifts the mid tones", false, 0x818, kOn | 2, +1, +1, +1},
      {"knee compresses the highlights", true, 0xD4, kOn | 64, -1, -1, -1},
      {"automatic knee takes the brightest reds", true, 0xD4, 0x83000000u, -1, 0, 0},
  };
  SimCamera reference;
  // The temporary probe may go at once, since the mode is kept in the camera.
  CameraProbe(reference).SetFixedMode(4, 3);  // 640 x 480 RGB 8
  const std::vector<uint8_t> before = Render(reference, 0);
  const Mean m0 = MeanColour(before);
  for (const Case& c : cases) {
    // A new camera for each case keeps the settings from adding up, and frame 0 on both sides
    // leaves the one register as the only difference.
    SimCamera camera;
    CameraProbe probe(camera);
    probe.SetFixedMode(4, 3);
    ASSERT_TRUE(c.vendor ? probe.SetVendor(c.offset, c.value) : probe.SetCommand(c.offset, c.value))
        << c.what;
    std::vector<uint8_t> after = Render(camera, 0);
    EXPECT_NE(after, before) << c.what;
    // The counter has to stay readable under each of these settings, even the negative, so the
    // processing must not touch it.
    EXPECT_EQ(TestScene::ReadFrameCounter(4, after.data(), after.size()), 0) << c.what;
    const Mean m1 = MeanColour(after);
    auto check = [&](int direction, double a, double b, const char* channel) {
      // A mean has to move by more than 2 levels to count, so mere rounding does not pass as an
      // effect.
      if (direction > 0) {
        EXPECT_GT(b, a + 2) << c.what << " " << channel;
      } else if (direction < 0) {
        EXPECT_LT(b, a - 2) << c.what << " " << channel;
      }
    };
    check(c.red, m0.r, m1.r, "red");
    check(c.green, m0.g, m1.g, "green");
    check(c.blue, m0.b, m1.b, "blue");
  }
}

TEST(SimCameraScene, NegativeInvertsAndZeroSaturationGreys) {
  SimCamera camera;
  CameraProbe probe(camera);
  probe.SetFixedMode(4, 3);
  const std::vector<uint8_t> plain = Render(camera, 0);
  probe.SetVendor(kNega, kOn);
  const std::vector<uint8_t> negative = Render(camera, 0);
  // The negative goes off before the saturation changes, so that grey shows one effect and the
  // final comparison with plain can hold.
  probe.SetVendor(kNega, kOff);
  probe.SetCommand(0x814, kOn | 0);
  const std::vector<uint8_t> grey = Render(camera, 0);
  // The pixels are (400, 100), the last one of the frame at (639, 479), and the centre at (320,
  // 240).
  for (uint32_t index : {640u * 100 + 400, 640u * 479 + 639, 640u * 240 + 320}) {
    for (int ch = 0; ch < 3; ++ch) {
      EXPECT_NEAR(negative[3 * index + ch], 255 - plain[3 * index + ch], 1) << index;
    }
    EXPECT_NEAR(grey[3 * index], grey[3 * index + 1], 1) << index;
    EXPECT_NEAR(grey[3 * index + 1], grey[3 * index + 2], 1) << index;
  }
  // Switching a feature to automatic or off restores the neutral picture.
  probe.SetCommand(0x814, 0x80000000u);
  // The value field is still zero here, the same as for full grey. With the on bit clear it must
  // have no effect.
  EXPECT_EQ(Render(camera, 0), plain);
}

TEST(SimCameraScene, TheWhiteGateIsDrawnOnlyWhileOnAndDisplayed) {
  SimCamera camera;
  CameraProbe probe(camera);
  probe.SetFixedMode(4, 3);  // 640 x 480 RGB 8
  const std::vector<uint8_t> plain = Render(camera, 0);
  // H 128, V 64: a 321 x 120 rectangle from (159, 180).
  const uint32_t gate = (128u << 12) | 64u;
  auto pixel = [](const std::vector<uint8_t>& data, uint32_t x, uint32_t y) {
    const uint8_t* p = data.data() + 3 * (y * 640 + x);
    return std::vector<int>{p[0], p[1], p[2]};
  };
  const std::vector<int> white = {255, 255, 255};
  probe.SetVendor(0x98, kOn | gate);
  EXPECT_EQ(Render(camera, 0), plain) << "drawn without DISP";
  probe.SetVendor(0x100, kOn | 1);
  const std::vector<uint8_t> shown = Render(camera, 0);
  EXPECT_EQ(pixel(shown, 400, 180), white);  // top edge
  EXPECT_EQ(pixel(shown, 400, 299), white);  // bottom edge
  EXPECT_EQ(pixel(shown, 479, 240), white);  // right edge
  EXPECT_EQ(pixel(shown, 400, 240), pixel(plain, 400, 240)) << "inside is the picture";
  EXPECT_EQ(pixel(shown, 400, 178), pixel(plain, 400, 178)) << "outside is the picture";
  // DISP stays on here, so this shows that the gate's own switch is needed as well.
  probe.SetVendor(0x98, kOff | gate);
  EXPECT_EQ(Render(camera, 0), plain) << "drawn while the gate is off";
}

TEST(SimCameraScene, SameFrameAndSettingsGiveTheSameBytes) {
  SimCamera a, b;
  CameraProbe(a).SetFixedMode(1, 4);
  CameraProbe(b).SetFixedMode(1, 4);
  // Two separate cameras must agree, so a frame may not depend on time, chance or earlier renders.
  // The tests that compare whole buffers rest on this.
  EXPECT_EQ(Render(a, 1234), Render(b, 1234));
  EXPECT_NE(Render(a, 1234), Render(a, 1235));
}

TEST(SimCameraScene, Format7PaddingIsZero) {
  SimCamera camera;
  CameraProbe probe(camera);
  probe.SetFormat7Mode(0, 6, 320, 240);  // 460800 image bytes in 113 packets of 4096
  const uint32_t frameBytes = camera.CurrentTalk().frameBytes;
  // 320 * 240 * 6 = 460800 bytes fill 112.5 packets, so 113 are sent and the last 2048 bytes are
  // padding.
  ASSERT_EQ(frameBytes, 113u * 4096);
  std::vector<uint8_t> data(frameBytes, 0xAA);
  camera.RenderFrame(9, data.data(), frameBytes);
  for (uint32_t i = 460800; i < frameBytes; ++i) ASSERT_EQ(data[i], 0) << i;
  EXPECT_NE(data[460799 - 1], 0xAA);
}

TEST(SimCameraScene, ShortBuffersAndBadGeometryStayInsideTheBuffer) {
  CameraConfig config;
  config.shortTotalBytes = true;
  SimCamera camera(config);
  CameraProbe probe(camera);
  probe.SetFormat7Mode(3, 6, 1024, 768);
  const uint32_t frameBytes = camera.CurrentTalk().frameBytes;
  // The picture needs 4718592 bytes, but this variant announces fewer, so the renderer has to stop
  // at the length it is given.
  ASSERT_LT(frameBytes, 1024u * 768 * 6);
  auto exact = std::make_unique<uint8_t[]>(frameBytes);  // AddressSanitizer sees any overrun
  camera.RenderFrame(1, exact.get(), frameBytes);
  EXPECT_EQ(TestScene::ReadFrameCounter(6, exact.get(), frameBytes), 1);
  // 0, 1 and 5 are less than one 6-byte pixel, 47 and 48 lie around the end of the eight counter
  // pixels, and 6143 is one byte short of a full row.
  for (uint32_t length : {0u, 1u, 5u, 47u, 48u, 6143u}) {
    auto tiny = std::make_unique<uint8_t[]>(length + 1);
    camera.RenderFrame(2, tiny.get(), length);
  }
  // An invalid mode renders zeros.
  probe.SetCommand(0x608, 3u << 29);
  std::vector<uint8_t> zeros(4096, 0xAA);
  camera.RenderFrame(3, zeros.data(), 4096);
  EXPECT_EQ(zeros, std::vector<uint8_t>(4096, 0));
}

TEST(SimCameraScene, RendersWhileAnotherThreadWritesRegisters) {
  SimCamera camera;
  CameraProbe probe(camera);
  probe.SetFixedMode(1, 4);
  probe.SetCommand(0x614, 0x80000000u);
  constexpr int kFrames = 60;
  std::atomic<bool> done{false};
  std::thread engine([&] {
    std::vector<uint8_t> data;
    for (uint64_t frame = 0; frame < kFrames; ++frame) {
      // The mode can change between this call and RenderFrame, so the length may belong to another
      // mode than the one being drawn. The renderer has to respect the length passed in.
      IsoTalk talk = camera.CurrentTalk();
      data.resize(talk.frameBytes);
      camera.RenderFrame(frame, data.data(), talk.frameBytes);
    }
    done = true;
  });
  // The engine ends after its frames, so this loop ends too.
  for (int i = 0; i < 300 || !done; ++i) {
    probe.SetCommand(0x800, kOn | static_cast<uint32_t>(i & 0xFF));
    probe.SetVendor(kBar, i % 2 ? kOn : kOff);
    // Every 50th round also switches between mode codes 3 and 1, which changes the coding as well
    // as the settings.
    if (i % 50 == 0) probe.SetFixedMode(i % 100 == 0 ? 3 : 1, 4);
  }
  // The thread uses camera by reference and must end before it is destroyed; destroying a thread
  // that was not joined would also terminate the program.
  engine.join();
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace lumoxa::sim
