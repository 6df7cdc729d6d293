// Saving a still with its reason: the system's error and the path when the
// file cannot be written, what is missing when there is nothing to save, and
// PNG files that keep the camera's 16-bit samples.

#include "camera/still_save.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "camera/ring_frame.h"
#include "tests/camera/streaming_camera.h"
#include "tests/support/png_file.h"

namespace lumoxa::camtest {
namespace {

// Each test gets a folder named after the process id, so test processes running side by side do
// not touch each other's files. The folder is made after the base SetUp and removed before the
// base TearDown.
class StillSaveTest : public StreamingCameraTest {
 protected:
  void SetUp() override {
    StreamingCameraTest::SetUp();
    m_folder = testing::TempDir() + "still_save_" + std::to_string(getpid());
    std::filesystem::create_directories(m_folder);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal through ec instead of throwing, so the base
    // TearDown below still runs.
    std::filesystem::remove_all(m_folder, ec);
    StreamingCameraTest::TearDown();
  }
  std::string File(const std::string& name) const { return m_folder + "/" + name; }

  std::string m_folder;
};

TEST_F(StillSaveTest, AFolderThatDoesNotExistIsTheSystemsReasonWithThePath) {
  C1394Dcam& camera = Connected(StoredMode{3, 4, 2, 640, 480});
  ASSERT_EQ(m_result, ConnectResult::kConnected);
  ASSERT_TRUE(StreamFrames(camera, 1));
  for (StillKind kind : {StillKind::kBitmap, StillKind::kJpeg, StillKind::kPng}) {
    // SetUp creates only m_folder, so the directory "missing" does not exist and the file cannot
    // be opened. A frame was streamed first, because without one the save would be refused earlier
    // for a different reason.
    const std::string path = File("missing/still");
    const StillWriteResult result = StillSave::Save(camera, 0, path, kind, -1);
    EXPECT_FALSE(result.saved);
    EXPECT_EQ(result.error, ENOENT) << static_cast<int>(kind);
    EXPECT_EQ(result.Text(), "No such file or directory: " + path + ".");
  }
  CameraConnection::Release(camera, 0);
}

TEST_F(StillSaveTest, NothingToSaveSaysWhatIsMissing) {
  C1394Dcam& camera = Connected(StoredMode{3, 4, 2, 640, 480});
  ASSERT_EQ(m_result, ConnectResult::kConnected);
  const std::string path = File("a.bmp");
  EXPECT_EQ(StillSave::Save(camera, 0, path, StillKind::kBitmap, -1).Text(),
            "The camera has not sent a frame yet: " + path + ".");
  CameraConnection::Release(camera, 0);
  const StillWriteResult released = StillSave::Save(camera, 0, path, StillKind::kPng, -1);
  EXPECT_FALSE(released.saved);
  // This refusal does not come from the system, so error stays 0 and a caller has to read the
  // reason from Text().
  EXPECT_EQ(released.error, 0);
  EXPECT_EQ(released.Text(), "The camera is not connected: " + path + ".");
  EXPECT_FALSE(std::filesystem::exists(path));
}

struct PngCase {
  const char* name;
  StoredMode mode;
  int bitDepth;
  int channels;
};

// GoogleTest finds this function by argument type and uses it to print the parameter by name
// instead of as raw bytes.
void PrintTo(const PngCase& c, std::ostream* os) { *os << c.name; }

class StillSavePngTest : public StillSaveTest, public testing::WithParamInterface<PngCase> {};

TEST_P(StillSavePngTest, SavesTheFrameAsPng) {
  const PngCase& c = GetParam();
  C1394Dcam& camera = Connected(c.mode);
  ASSERT_EQ(m_result, ConnectResult::kConnected) << m_outcome.reason;
  ASSERT_TRUE(StreamFrames(camera, 1));
  // Transmission stops before the save so that no new frame replaces the saved one: the 16-bit
  // check below copies from the ring again with the same -1 and must get the same frame.
  ASSERT_EQ(camera.StopTransmission(0), 1);
  const std::string path = File("still.png");
  const StillWriteResult result = StillSave::Save(camera, 0, path, StillKind::kPng, -1);
  ASSERT_TRUE(result.saved) << result.Text();
  EXPECT_EQ(result.Text(), "");
  test::PngFile png;
  ASSERT_TRUE(test::ReadPngFile(path, &png));
  EXPECT_EQ(png.width, c.mode.width);
  EXPECT_EQ(png.height, c.mode.height);
  EXPECT_EQ(png.bitDepth, c.bitDepth);
  EXPECT_EQ(png.channels, c.channels);
  if (c.bitDepth == 16) {
    // The samples themselves, scaled from their 10 significant bits.
    EXPECT_EQ(png.significantBits, StillSave::kSampleBits);
    RingFrame frame(camera, 0);
    ASSERT_TRUE(frame.Prepare());
    ASSERT_GE(frame.Copy(-1), 0);
    // Both sides are read high byte first. The ring sample carries its value in the low 10 bits,
    // the PNG in the top 10: a sample of 0x201 is stored as 0x8040, and 0x8040 >> 6 gives 0x201
    // again. The low 6 bits of the stored sample are not checked.
    const uint32_t sample = (frame.Bytes()[0] << 8) | frame.Bytes()[1];
    const uint32_t stored = (png.bytes[0] << 8) | png.bytes[1];
    EXPECT_EQ(stored >> 6, sample & 0x3FF);
  }
  CameraConnection::Release(camera, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Codings, StillSavePngTest,
    testing::Values(PngCase{"Yuv422IsEightBitRgb", StoredMode{3, 4, 2, 640, 480}, 8, 3},
                    PngCase{"Mono16KeepsItsSamples", StoredMode{6, 3, 5, 640, 480}, 16, 1},
                    PngCase{"Rgb16KeepsItsSamples", StoredMode{24, 4, 6, 320, 240}, 16, 3}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace lumoxa::camtest
