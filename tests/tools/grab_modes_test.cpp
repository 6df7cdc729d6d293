// Every fixed mode of the camera's table and Format_7 in every colour coding,
// with a region and a packet size, streams and saves a picture of its size.

#include <gtest/gtest.h>

#include <string>

#include "camera/video_mode_table.h"
#include "driver/sim/test_scene.h"
#include "tests/tools/grab_program.h"
#include "tools/lumoxa-grab/grab_options.h"

namespace lumoxa {
namespace {

// The fastest rate of a fixed mode whose packets fit S400 (4096 bytes).
int32_t FastestRate(int32_t mode) {
  // Goes from the highest rate index down, so the first rate that fits is the fastest. A byte
  // count of zero or less is passed over as a rate the mode cannot use.
  for (int32_t r = kFrameRateCount - 1; r >= 0; --r) {
    const int32_t bytes = VideoModeTable::BytesPerPacket(mode, r);
    // The limit works out at 4064 bytes: a packet of exactly that size is accepted, a larger one
    // sends the search to the next slower rate.
    if (bytes > 0 && bytes <= 4096 - 32) return r;
  }
  return -1;
}

class GrabFixedMode : public GrabProgram, public ::testing::WithParamInterface<int32_t> {};

TEST_P(GrabFixedMode, StreamsAndSavesAPictureOfTheModesSize) {
  const int32_t mode = GetParam();
  // --rate gets the index found in the table here, not a number of frames per second. The picture
  // is named without a folder and read back from m_dir, so the program has to run in that folder.
  const RunResult run = Run("--mode " + GrabOptionParser::FixedModeName(mode) + " --rate " +
                            std::to_string(FastestRate(mode)) + " --frames 1 --bmp m.bmp");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  DecodedImage image;
  ASSERT_TRUE(DecodeBmp(ReadFile(m_dir / "m.bmp"), &image));
  EXPECT_EQ(image.width, VideoModeTable::Width(mode));
  EXPECT_EQ(image.height, VideoModeTable::Height(mode));
}

// The list skips 7, the last mode number of Format_0, which is why it is spelled out and not
// written as a range.
INSTANTIATE_TEST_SUITE_P(EveryFixedMode, GrabFixedMode,
                         ::testing::Values(0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                           17, 18, 19, 20, 21, 22, 23),
                         [](const ::testing::TestParamInfo<int32_t>& paramInfo) {
                           std::string name = "Mode" + std::to_string(paramInfo.param) + "_" +
                                              GrabOptionParser::FixedModeName(paramInfo.param);
                           // GoogleTest takes letters, digits and underscores in a test name, so
                           // 640x480-mono8 has to lose its dash: mode 5 becomes
                           // Mode5_640x480_mono8.
                           for (char& c : name) {
                             if (c == '-') c = '_';
                           }
                           return name;
                         });

class GrabFormat7Coding : public GrabProgram, public ::testing::WithParamInterface<int32_t> {};

TEST_P(GrabFormat7Coding, StreamsTheRegionAtThePacketSizeAsked) {
  const int32_t coding = GetParam();
  const RunResult run =
      Run(std::string("--format7 1 --coding ") + GrabOptionParser::CodingName(coding) +
          " --roi 16,8,320,240 --packet 2048 --frames 2 --bmp f.bmp");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  // --roi takes left, top, width, height, while the program prints size first: 16,8,320,240 comes
  // back as 320x240+16+8.
  EXPECT_NE(run.out.find("mode: 320x240+16+8 " + std::string(GrabOptionParser::CodingName(coding))),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("rate: Format_7, the frame rate follows from the packet size: 2048 "
                         "bytes per packet"),
            std::string::npos)
      << run.out;
  DecodedImage image;
  ASSERT_TRUE(DecodeBmp(ReadFile(m_dir / "f.bmp"), &image));
  EXPECT_EQ(image.width, 320);
  EXPECT_EQ(image.height, 240);
}

// Range leaves out its end, so the codings are 0 to 6. Their names go into the test names
// unchanged and therefore must not hold a dash.
INSTANTIATE_TEST_SUITE_P(EveryCoding, GrabFormat7Coding, ::testing::Range(0, 7),
                         [](const ::testing::TestParamInfo<int32_t>& paramInfo) {
                           return std::string(GrabOptionParser::CodingName(paramInfo.param));
                         });

// Mono 16 and RGB 16 PNGs carry the camera's 10-bit samples: each one comes
// back exactly as the simulated camera drew it.
struct SixteenBitCase {
  const char* name;
  const char* args;
  // Has to agree with the coding that args selects, since the expected picture is drawn from this
  // number.
  int colorCode;
  int channels;
};

void PrintTo(const SixteenBitCase& c, std::ostream* os) { *os << c.name; }

class GrabSixteenBitPng : public GrabProgram,
                          public ::testing::WithParamInterface<SixteenBitCase> {};

TEST_P(GrabSixteenBitPng, KeepsTheCamerasTenBitSamples) {
  const SixteenBitCase& c = GetParam();
  const RunResult run = Run(std::string(c.args) + " --frames 2 --png s.png");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  DecodedImage image;
  ASSERT_TRUE(DecodePng(m_dir / "s.png", &image));
  ASSERT_EQ(image.bitDepth, 16);
  ASSERT_EQ(image.channels, c.channels);
  EXPECT_EQ(image.significantBits, 10);
  // The camera's frame as big-endian 10-bit samples, from the file's top bits.
  // The camera's frame as big-endian 10-bit samples, from the file's top
  // bits; the low bits repeat the sample's top bits, so nothing was invented.
  std::vector<uint8_t> raw(2 * image.samples.size());
  size_t notReplicated = 0;
  for (size_t i = 0; i < image.samples.size(); ++i) {
    // A 10-bit sample sits in the top bits and its own upper six bits fill the rest. For example
    // 0x2A5 is stored as 0xA96A: shifting right by 6 gives 0x2A5 back, the low six bits are 0x2A,
    // which equals 0x2A5 >> 4, and raw receives 0x02, 0xA5.
    const auto sample = static_cast<uint16_t>(image.samples[i] >> 6);
    notReplicated += (image.samples[i] & 0x3F) != (sample >> 4) ? 1 : 0;
    raw[2 * i] = static_cast<uint8_t>(sample >> 8);
    raw[2 * i + 1] = static_cast<uint8_t>(sample);
  }
  EXPECT_EQ(notReplicated, 0u);
  // Which frame was saved is not known beforehand, so its number is read out of the picture
  // itself. A negative result has to stop the test here, because the cast to unsigned below would
  // turn it into a huge frame number.
  const int64_t frame = sim::TestScene::ReadFrameCounter(c.colorCode, raw.data(), raw.size());
  ASSERT_GE(frame, 0);
  sim::SceneSettings settings;
  settings.colorCode = c.colorCode;
  settings.width = static_cast<uint32_t>(image.width);
  settings.height = static_cast<uint32_t>(image.height);
  std::vector<uint8_t> drawn(raw.size());
  sim::TestScene().Render(settings, static_cast<uint64_t>(frame), drawn.data(),
                          static_cast<uint32_t>(drawn.size()));
  size_t differing = 0;
  // Differences are counted and checked once, so a wrong picture gives one failure and not one for
  // each of its bytes.
  for (size_t i = 0; i < raw.size(); ++i) differing += raw[i] != drawn[i] ? 1 : 0;
  EXPECT_EQ(differing, 0u);
}

// The two cases cover one and three channels. The RGB one goes through Format_7, with a small
// region.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrabSixteenBitPng,
    ::testing::Values(SixteenBitCase{"Mono16", "--mode 640x480-mono16 --rate 30", 5, 1},
                      SixteenBitCase{"Rgb16", "--format7 0 --coding rgb16 --roi 0,0,320,240", 6,
                                     3}),
    [](const ::testing::TestParamInfo<SixteenBitCase>& paramInfo) { return paramInfo.param.name; });

}  // namespace
}  // namespace lumoxa
