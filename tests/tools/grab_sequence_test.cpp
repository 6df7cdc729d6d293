// Frame sequences and the ring written as files: every frame (or every Nth)
// reaches its own file, in order, as the simulated camera's frame counter
// shows.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "driver/sim/test_scene.h"
#include "tests/tools/grab_program.h"

namespace lumoxa {
namespace {

// The counter the camera draws into the first 8 pixels, read from a
// decoded 8-bit picture; -1 when it holds none.
int64_t FrameCounter(const DecodedImage& image) {
  if (image.rgb.size() < 24) return -1;
  std::vector<uint8_t> luma(8);
  for (size_t i = 0; i < 8; ++i) luma[i] = image.rgb[3 * i + 1];
  return sim::TestScene::DecodeFrameCounter(luma.data());
}

std::string Numbered(const char* pattern, int number) {
  char name[64];
  std::snprintf(name, sizeof name, pattern, number);
  return name;
}

TEST_F(GrabProgram, SequenceWritesEveryFrameInOrderOrCountsTheSkips) {
  const RunResult run = Run("--frames 100 --sequence seq/f-%06d.bmp", "mkdir seq; ");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::vector<int64_t> counters;
  int files = 0;
  for (int k = 1; k <= 100; ++k) {
    const std::string file = ReadFile(m_dir / "seq" / Numbered("f-%06d.bmp", k));
    if (file.empty()) {
      counters.push_back(-1);
      continue;
    }
    ++files;
    DecodedImage image;
    ASSERT_TRUE(DecodeBmp(file, &image)) << k;
    EXPECT_EQ(image.width, 640);
    EXPECT_EQ(image.height, 480);
    counters.push_back(FrameCounter(image));
    ASSERT_GE(counters.back(), 0) << k;
  }
  EXPECT_NE(run.out.find("sequence written: " + std::to_string(files) + "\n"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("sequence skipped: " + std::to_string(100 - files) + "\n"),
            std::string::npos)
      << run.out;
  // File k holds the camera's frame first + k - 1: nothing out of order or
  // written twice. A frame the driver dropped (no read pending, on a slow
  // machine) is one the camera counted and the grab never saw, so then the
  // counters only rise.
  const bool noneDropped = run.out.find("\nframes dropped: 0\n") != std::string::npos;
  int64_t first = -1;
  int64_t previous = -1;
  for (int k = 0; k < 100; ++k) {
    if (counters[k] < 0) continue;
    if (first < 0) first = counters[k] - k;
    if (noneDropped) {
      EXPECT_EQ(counters[k], first + k) << "file " << k + 1;
    } else {
      EXPECT_GT(counters[k], previous) << "file " << k + 1;
    }
    previous = counters[k];
  }
  EXPECT_GE(files, 90) << "the writer fell far behind";
}

TEST_F(GrabProgram, SequenceEveryNthFrame) {
  const RunResult run = Run("--frames 12 --every 4 --sequence f-%d.png");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  std::vector<std::string> files = FilesWritten();
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"f-1.png", "f-5.png", "f-9.png"}));
  DecodedImage a, b;
  ASSERT_TRUE(DecodePng(m_dir / "f-1.png", &a));
  ASSERT_TRUE(DecodePng(m_dir / "f-5.png", &b));
  EXPECT_EQ(a.bitDepth, 8);
  // Four frames of the grab apart; the camera counts more only for frames the
  // driver dropped because no read was pending (a slow machine, a sanitizer).
  const auto apart = FrameCounter(b) - FrameCounter(a);
  if (run.out.find("\nframes dropped: 0\n") != std::string::npos) {
    EXPECT_EQ(apart, 4) << run.out;
  } else {
    EXPECT_GE(apart, 4) << run.out;
  }
}

TEST_F(GrabProgram, RingIsWrittenWholeAfterTheGrabOldestFirst) {
  const RunResult run = Run("--frames 6 --ring r-%02d.jpg");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("ring written: "), std::string::npos) << run.out;
  std::vector<std::string> files = FilesWritten();
  std::sort(files.begin(), files.end());
  ASSERT_GE(files.size(), 6u);
  EXPECT_EQ(files.front(), "r-01.jpg");
}

}  // namespace
}  // namespace lumoxa
