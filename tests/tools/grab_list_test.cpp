// --list: every camera of the bus with what its inquiry registers offer.

#include <gtest/gtest.h>

#include <string>

#include "tests/tools/grab_program.h"

namespace lumoxa {
namespace {

TEST_F(GrabProgram, ListShowsEachCameraWithItsOwnInquiryRegisters) {
  // Just camera 1 is changed, so an answer read from the wrong camera shows up as a difference
  // between the two.
  const RunResult run = Run("--list --sim cameras=2,camera1=noformat7,camera1.vendor=0");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  const std::string& out = run.out;
  EXPECT_NE(out.find("cameras: 2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("camera0.current_mode: Format_0 Mode_3 at 15 fps\n"), std::string::npos);
  EXPECT_NE(out.find("camera0.vendor_block: yes\n"), std::string::npos) << out;
  EXPECT_NE(out.find("camera1.vendor_block: no\n"), std::string::npos) << out;
  EXPECT_NE(out.find("camera0.mode5: 640x480-mono8 at 3.75 7.5 15 30 60 fps\n"), std::string::npos)
      << out;
  // The mode number counts eight modes to a format: 23 is 2 x 8 + 7, Format_2 Mode_7. The text
  // stops before the rates, so they are not pinned here as they are for mode 5.
  EXPECT_NE(out.find("camera1.mode23: 1600x1200-mono16 at "), std::string::npos) << out;
  EXPECT_NE(out.find("camera0.format7_mode0: up to 1600x1200 in steps of 4x2, mono8 yuv411"),
            std::string::npos)
      << out;
  // This absence means something because the check above found the same key for camera 0.
  EXPECT_EQ(out.find("camera1.format7_mode"), std::string::npos) << out;
  EXPECT_NE(out.find("camera0.features: brightness "), std::string::npos) << out;
}

TEST_F(GrabProgram, SecondCameraGrabs) {
  const RunResult run = Run("--camera 1 --sim cameras=2 --frames 2 --bmp b.bmp");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("camera: 1 (device 1,"), std::string::npos) << run.out;
}

}  // namespace
}  // namespace lumoxa
