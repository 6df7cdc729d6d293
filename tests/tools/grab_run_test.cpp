// lumoxa-grab runs that end early or go wrong part way, and what a run
// reports: interrupts, failed saves, statistics, features, the ring's size.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/tools/grab_program.h"

namespace lumoxa {
namespace {

TEST_F(GrabProgram, InterruptSavesTheStillReleasesAndExits130) {
  const pid_t child = Start("--frames 100000 --bmp x.bmp");
  const RunResult run = Interrupt(child, "transfer: ");
  EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
  EXPECT_NE(run.err.find("lumoxa-grab: interrupted after "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("the camera was released"), std::string::npos) << run.err;
  DecodedImage image;
  EXPECT_TRUE(DecodeBmp(ReadFile(m_dir / "x.bmp"), &image));
  EXPECT_EQ(image.width, 640);
}

TEST_F(GrabProgram, TimeoutsInterruptTheWholeGroupAndStillGet130) {
  // timeout signals the program and then its process group: the program
  // sees the interrupt twice and still saves, releases and says so.
  const RunResult run =
      Run("--frames 100000 --bmp x.bmp", "", "timeout --preserve-status -s INT 1");
  EXPECT_EQ(run.exitCode, 130) << run.out << run.err;
  EXPECT_NE(run.out.find("frames received: "), std::string::npos) << run.out;
  EXPECT_TRUE(std::filesystem::exists(m_dir / "x.bmp"));
}

TEST_F(GrabProgram, FailedSaveGivesTheSystemsReasonAndLeavesNoFile) {
  // A file-size limit of 100 blocks (51200 bytes) stops the 900 kB BMP part
  // way; SIGXFSZ is ignored so that the write fails with EFBIG instead.
  const RunResult run = Run("--frames 2 --bmp x.bmp", "ulimit -f 100; trap '' XFSZ; ");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("lumoxa-grab: saving x.bmp failed: File too large"), std::string::npos)
      << run.err;
  EXPECT_TRUE(FilesWritten().empty());
}

TEST_F(GrabProgram, FailedPngSaveLeavesNoFileEither) {
  const RunResult run = Run("--frames 2 --png x.png", "ulimit -f 10; trap '' XFSZ; ");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("saving x.png failed: File too large"), std::string::npos) << run.err;
  EXPECT_TRUE(FilesWritten().empty());
}

TEST_F(GrabProgram, FullDeviceGivesTheSystemsReason) {
  const RunResult run = Run("--frames 2 --jpeg /dev/full");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("saving /dev/full failed: No space left on device"), std::string::npos)
      << run.err;
}

TEST_F(GrabProgram, StatisticsAreNamedAtTheEndAndDuringALongRun) {
  const RunResult run = Run("--frames 40 --stats-every 1");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  for (const char* key :
       {"\nframes received: 40\n", "\nframes dropped: ", "\nfailed reads: 0\n", "\nring wraps: 0\n",
        "\nframe rate: ", "\nstatistics: frames received "}) {
    EXPECT_NE(run.out.find(key), std::string::npos) << key << "\n" << run.out;
  }
  EXPECT_EQ(run.out.find("frame rate: too few frames"), std::string::npos) << run.out;
}

TEST_F(GrabProgram, AFewFramesAreTooFewForARate) {
  const RunResult run = Run("--frames 2");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("frame rate: too few frames\n"), std::string::npos) << run.out;
}

TEST_F(GrabProgram, ATerminalShowsProgressAndAPipeDoesNot) {
  // script(1) gives the program a terminal for its output.
  const std::string command = "cd '" + m_dir.string() +
                              "' && env -u LUMOXA_SIM -u LUMOXA_DRIVER script -qec '" +
                              LUMOXA_GRAB_PATH + " --frames 25' /dev/null > tty.txt";
  ASSERT_EQ(std::system(command.c_str()), 0);
  EXPECT_NE(ReadFile(m_dir / "tty.txt").find("\rprogress: "), std::string::npos);
  const RunResult piped = Run("--frames 25");
  ASSERT_EQ(piped.exitCode, 0) << piped.err;
  EXPECT_EQ(piped.out.find("progress: "), std::string::npos) << piped.out;
}

TEST_F(GrabProgram, QuietPrintsNothingButErrors) {
  const RunResult run = Run("--frames 2 --quiet --bmp q.bmp");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(run.out.empty()) << run.out;
  EXPECT_TRUE(std::filesystem::exists(m_dir / "q.bmp"));
}

TEST_F(GrabProgram, FeaturesAreSetByNameAndReadBack) {
  const RunResult run =
      Run("--frames 2 --feature brightness=200 --feature shutter=auto "
          "--feature white_balance=one-push --feature saturation=100 --get");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("feature.brightness: 0x"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(200"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("feature.shutter: 0x"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(auto"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("feature.saturation: 0x"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("(100"), std::string::npos) << run.out;
}

TEST_F(GrabProgram, TheRingCapIsReported) {
  // Nine tenths of this machine's free memory exceed the 600 MiB cap for any
  // machine with more than 667 MiB free; the 1600 x 1200 RGB frames make the
  // cap bind first.
  const RunResult run = Run("--mode 1600x1200-rgb8 --rate 1.875 --buffer-rate 8 --frames 1");
  ASSERT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("ring slots: 109 of 5760000 bytes (capped at 600 MiB)"), std::string::npos)
      << run.out;
}

}  // namespace
}  // namespace lumoxa
