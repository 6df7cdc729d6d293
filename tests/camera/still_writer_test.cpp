// Stills of a ring frame: the preparation that refuses without a mode or a
// frame (and creates no file then), and the BMP and JPEG files it leads to.

#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "driver/sim/test_scene.h"
#include "tests/camera/camera_fixture.h"

namespace lumoxa::camtest {
namespace {

class StillWriterTest : public CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    m_bmp = testing::TempDir() + "still_" + std::to_string(getpid()) + ".bmp";
    m_jpeg = testing::TempDir() + "still_" + std::to_string(getpid()) + ".jpg";
    std::remove(m_bmp.c_str());
    std::remove(m_jpeg.c_str());
  }
  void TearDown() override {
    std::remove(m_bmp.c_str());
    std::remove(m_jpeg.c_str());
    CameraTest::TearDown();
  }
  static bool Exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
  static std::vector<uint8_t> Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Streams until the ring holds a frame, then stops the camera.
  void CaptureSomeFrames(C1394Dcam& camera) {
    ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags::SyncOnSy(), 5), 1);
    ASSERT_EQ(camera.StartTransmission(0), 1);
    ASSERT_GE(camera.WaitFrame(0, kWaitMs), 0);
    ASSERT_EQ(camera.StopTransmission(0), 1);
  }

  std::string m_bmp;
  std::string m_jpeg;
};

TEST_F(StillWriterTest, NothingIsSavedForACameraWithoutAProgrammedMode) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  EXPECT_EQ(camera.SaveBitmap(0, m_bmp.c_str(), -1), 0);
  EXPECT_EQ(camera.SaveJpeg(0, m_jpeg.c_str(), 100, 0, 0, -1), 0);
  EXPECT_EQ(camera.SaveBitmap(5, m_bmp.c_str(), -1), 0);
  EXPECT_FALSE(Exists(m_bmp));
  EXPECT_FALSE(Exists(m_jpeg));
  EXPECT_EQ(RequestCount(), 0u);
}

TEST_F(StillWriterTest, NothingIsSavedWithoutAFrameInTheRing) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, 3, 4), 1);
  EXPECT_EQ(camera.SaveBitmap(0, m_bmp.c_str(), -1), 0);      // no stream at all
  ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 5), 1);  // a ring, but nothing sent yet
  EXPECT_EQ(camera.SaveBitmap(0, m_bmp.c_str(), 0), 0);
  EXPECT_EQ(camera.SaveJpeg(0, m_jpeg.c_str(), 100, 0, 0, -1), 0);
  EXPECT_FALSE(Exists(m_bmp));
  EXPECT_FALSE(Exists(m_jpeg));
  EXPECT_EQ(camera.EndCapture(0), 1);
}

TEST_F(StillWriterTest, ABitmapHoldsTheConvertedFrameBottomRowFirst) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  camera.BuildColorTables(0, 10);
  ASSERT_EQ(camera.SetVideoMode(0, 4, 4), 1);  // 640 x 480 RGB
  CaptureSomeFrames(camera);
  ASSERT_EQ(camera.SaveBitmap(0, m_bmp.c_str(), -1), 1);
  const std::vector<uint8_t> file = Contents(m_bmp);
  ASSERT_EQ(file.size(), 921654u);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(LoadLe32(file.data(), 2), 921654u);
  EXPECT_EQ(LoadLe32(file.data(), 34), 921600u);
  // The counter pixels of the top row are the last row of the file.
  const uint8_t* topRow = file.data() + 54 + 1920 * 479;
  EXPECT_GE(sim::TestScene::DecodeFrameCounter(topRow + 1, 3), 0);
  EXPECT_EQ(camera.EndCapture(0), 1);
}

TEST_F(StillWriterTest, AFormat7FrameSavesAsJpegWithItsOwnGeometry) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetFormat7Mode(0, 24, kColorRgb16, {0, 0, 319, 239}), 1);
  CaptureSomeFrames(camera);
  ASSERT_EQ(camera.SaveJpeg(0, m_jpeg.c_str(), 100, 0, 0, -1), 1);
  const std::vector<uint8_t> file = Contents(m_jpeg);
  ASSERT_GT(file.size(), 4u);
  EXPECT_EQ(file[0], 0xFF);
  EXPECT_EQ(file[1], 0xD8);
  ASSERT_EQ(camera.SaveBitmap(0, m_bmp.c_str(), 3), 1);
  EXPECT_EQ(Contents(m_bmp).size(), 54u + 960 * 240);
  EXPECT_EQ(camera.EndCapture(0), 1);
  // With the stream ended the ring is gone with it.
  EXPECT_EQ(camera.SaveBitmap(0, m_bmp.c_str(), -1), 0);
}

TEST_F(StillWriterTest, AFileThatCannotBeCreatedFails) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, 3, 4), 1);
  CaptureSomeFrames(camera);
  const std::string nowhere = testing::TempDir() + "no_such_dir/still.bmp";
  EXPECT_EQ(camera.SaveBitmap(0, nowhere.c_str(), -1), 0);
  EXPECT_EQ(camera.SaveJpeg(0, nowhere.c_str(), 100, 0, 0, -1), 0);
  EXPECT_EQ(camera.SaveBitmap(0, nullptr, -1), 0);
  EXPECT_EQ(camera.EndCapture(0), 1);
}

}  // namespace
}  // namespace lumoxa::camtest
