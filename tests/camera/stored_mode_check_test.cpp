/*
 * Checks a stored video mode in two stages, first by its own numbers and then against the geometry
 * a camera reports. CheckStored judges the five stored values alone, and CheckAgainstCamera
 * compares an acceptable mode with a CameraGeometry filled in by hand, so no camera or bus is
 * needed. Both return a verdict and can write the reason into a string, which RecentRefusal turns
 * into the message shown to the user. The tests are tables of cases that share no state.
 */
#include "camera/stored_mode_check.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace lumoxa {
namespace {

TEST(StoredModeCheck, AcceptsTheModesTheDialogProduces) {
  // Each row is video mode, frame rate code, colour code, width and height. Modes below 24 fix the
  // size and colour, so those rows must match the mode exactly; from 24 on (Format_7) the stored
  // size and colour are free within their ranges.
  const StoredMode good[] = {
      {3, 4, 2, 640, 480},   {4, 1, 4, 640, 480},   {8, 1, 2, 800, 600},  {9, 3, 4, 800, 600},
      {11, 3, 2, 1024, 768}, {12, 2, 4, 1024, 768}, {24, 4, 6, 320, 240}, {25, 3, 6, 640, 480},
      {26, 2, 6, 800, 600},  {27, 1, 6, 1024, 768},
  };
  for (const StoredMode& m : good) {
    std::string reason;
    EXPECT_TRUE(StoredModeCheck::CheckStored(m, &reason)) << m.videoMode << ": " << reason;
  }
}

TEST(StoredModeCheck, RefusesDamagedStoredValues) {
  // The fields are wide enough for INT64_MAX, so the range checks must see the full value: cut to
  // 32 bits it would turn into -1. The width 0x10000 is 65536, one more than the largest accepted
  // size.
  const StoredMode bad[] = {
      {-1, -1, -1, -1, -1},  // nothing stored
      {-5, 4, 2, 640, 480},  // negative mode
      {7, 4, 7, 0, 0},       // reserved mode
      {32, 4, 6, 640, 480},  // beyond Format_7
      {INT64_MAX, 4, 6, 640, 480},
      {3, 6, 2, 640, 480},  // rate code out of range
      {3, -1, 2, 640, 480},
      {3, 0, 2, 640, 480},  // rate the mode does not have
      {12, 4, 4, 1024, 768},
      {3, 4, 4, 640, 480},  // colour of another mode
      {3, 4, 2, 800, 600},  // size of another mode
      {3, 4, 2, 640, 481},
      {24, 4, 7, 320, 240},  // no colour coding
      {24, 4, -1, 320, 240},
      {24, 4, 6, 0, 240},  // empty, negative and huge sizes
      {24, 4, 6, 320, -240},
      {24, 4, 6, 0x10000, 240},
      {24, 4, 6, 320, INT64_MAX},
      {24, 9, 6, 320, 240},
  };
  for (const StoredMode& m : bad) {
    SCOPED_TRACE(testing::Message() << m.videoMode << "/" << m.frameRate << "/" << m.colorCode
                                    << "/" << m.width << "x" << m.height);
    std::string reason;
    EXPECT_FALSE(StoredModeCheck::CheckStored(m, &reason));
    EXPECT_FALSE(reason.empty());
  }
}

TEST(StoredModeCheck, EachRefusalNamesTheStoredValueAndWhyItWasRefused) {
  struct Case {
    StoredMode mode;
    const char* reason;
  };
  // The texts are compared whole, so a change of wording must be made here too. They also pin the
  // order of the checks: the row for mode 7 has a bad colour and an empty size as well, yet the
  // reserved mode is what gets reported.
  const Case cases[] = {
      {{99, 4, 2, 640, 480}, "video mode code 99 is out of range (0 to 23, Format_7 24 to 31)"},
      {{7, 4, 7, 0, 0}, "video mode 7 is reserved"},
      {{3, 9, 2, 640, 480}, "frame rate code 9 is out of range (0 to 5)"},
      {{3, 0, 2, 640, 480}, "video mode 3 has no frame rate code 0"},
      {{3, 4, 4, 640, 480}, "pixel format 4 does not match video mode 3 (pixel format 2)"},
      {{3, 4, 2, 800, 600}, "image size 800 x 600 does not match video mode 3 (640 x 480)"},
      {{24, 4, 9, 320, 240}, "pixel format 9 is out of range (0 to 6)"},
      {{24, 4, 6, 0, 240}, "image size 0 x 240 is out of range (1 to 65535 each way)"},
      {{24, -2, 6, 320, 240}, "frame rate code -2 is out of range (0 to 5)"},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_FALSE(StoredModeCheck::CheckStored(c.mode, &reason));
    EXPECT_EQ(reason, c.reason);
  }
  EXPECT_EQ(StoredModeCheck::RecentRefusal(cases[0].mode, cases[0].reason),
            "The stored connection (VideoMode=99, FrameRate=4, PixelFormat=2, Width=640, "
            "Height=480) was refused: video mode code 99 is out of range (0 to 23, Format_7 24 "
            "to 31). Choose the mode in the VIDEO SETTING dialog.");
}

// Builds a Format_7 geometry around a 1024 x 768 maximum and an 8 x 8 unit grid. For 640 x 480
// with colour 6 the frame takes 640 * 480 * 6 = 1843200 bytes, and both sides are multiples of 8,
// so the refusal cases can start from a good camera.
CameraGeometry Format7Camera(uint32_t width, uint32_t height, int32_t color, uint32_t bytes) {
  CameraGeometry g;
  g.width = width;
  g.height = height;
  g.colorCode = color;
  g.bytesPerFrame = bytes;
  g.bytesPerPacket = 3840;
  g.maxWidth = 1024;
  g.maxHeight = 768;
  g.unitWidth = 8;
  g.unitHeight = 8;
  return g;
}

TEST(StoredModeCheck, AcceptsACameraThatReportsTheStoredMode) {
  const StoredMode f7{25, 3, 6, 640, 480};
  EXPECT_TRUE(
      StoredModeCheck::CheckAgainstCamera(f7, Format7Camera(640, 480, 6, 1843200), nullptr));
  // The maximum and unit sizes are left at their defaults, since a fixed mode must pass without
  // them. The frame is 640 * 480 * 2 = 614400 bytes, or 240 packets of 2560.
  CameraGeometry fixed;
  fixed.width = 640;
  fixed.height = 480;
  fixed.colorCode = 2;
  fixed.bytesPerFrame = 614400;
  fixed.bytesPerPacket = 2560;
  EXPECT_TRUE(StoredModeCheck::CheckAgainstCamera({3, 4, 2, 640, 480}, fixed, nullptr));
}

TEST(StoredModeCheck, RefusesACameraWhoseGeometryDisagrees) {
  const StoredMode f7{25, 3, 6, 640, 480};
  struct Case {
    const char* what;
    CameraGeometry camera;
  };
  // Each named copy spoils one field of a geometry that would otherwise pass, so a refusal can be
  // traced to that field.
  CameraGeometry packetZero = Format7Camera(640, 480, 6, 1843200);
  packetZero.bytesPerPacket = 0;
  CameraGeometry packetHuge = Format7Camera(640, 480, 6, 1843200);
  packetHuge.bytesPerPacket = 0xFFFF;
  CameraGeometry aboveMax = Format7Camera(640, 480, 6, 1843200);
  aboveMax.maxWidth = 320;
  CameraGeometry offGrid = Format7Camera(640, 480, 6, 1843200);
  // 480 is not a multiple of 7 (68 * 7 = 476), so the height is off the grid although the width
  // still fits.
  offGrid.unitHeight = 7;
  CameraGeometry zeroUnit = Format7Camera(640, 480, 6, 1843200);
  // A unit of 0 must be refused before it is used as a divisor in the grid check.
  zeroUnit.unitWidth = 0;
  const Case cases[] = {
      {"another size", Format7Camera(800, 600, 6, 2880000)},
      {"another colour", Format7Camera(640, 480, 4, 1843200)},
      {"frame bytes short of the pixels", Format7Camera(640, 480, 6, 1843199)},
      {"frame bytes beyond 32 bits", Format7Camera(640, 480, 6, 0xFFFFFFFFu)},
      {"packet size 0", packetZero},
      {"packet size above the bus maximum", packetHuge},
      {"size above the maximum", aboveMax},
      {"size off the unit grid", offGrid},
      {"unit size 0", zeroUnit},
  };
  for (const Case& c : cases) {
    std::string reason;
    EXPECT_FALSE(StoredModeCheck::CheckAgainstCamera(f7, c.camera, &reason)) << c.what;
    EXPECT_FALSE(reason.empty()) << c.what;
  }
}

}  // namespace
}  // namespace lumoxa
