// lumoxa-grab's refusals: each bad invocation or unusable camera ends with its
// exit code and a message that says why, before anything is written.

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "tests/tools/grab_program.h"

namespace lumoxa {
namespace {

struct FailureCase {
  const char* name;
  const char* args;
  int exitCode;
  const char* message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase; without it a failing case is reported as the raw bytes of the struct.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class GrabRefusal : public GrabProgram, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(GrabRefusal, ExitsWithItsCodeAndSaysWhyWithThePrefix) {
  const FailureCase& c = GetParam();
  // The frame count goes last, so in the --frames 08x case the option stands twice and the bad
  // first value must still be reported. A case accepted by mistake asks for 2 frames instead of
  // the default 30.
  const RunResult run = Run(std::string(c.args) + " --frames 2");
  EXPECT_EQ(run.exitCode, c.exitCode) << run.out << run.err;
  EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
  // With position 0, rfind can match at the start alone, so stderr has to open with the prefix.
  EXPECT_EQ(run.err.rfind("lumoxa-grab: ", 0), 0u) << run.err;
  // x.bmp in the same-path case could be written by itself; finding no file shows that the refusal
  // came first.
  EXPECT_TRUE(FilesWritten().empty());
}

// ./x.bmp and x.bmp differ as text but name one file. Cameras count from 0, so with cameras=2 the
// last one is 1 and --camera 2 is refused. A region at left 1 is off the 4x2 grid, and 1001 is 4 x
// 250 + 1. Each case's name becomes part of its test's name, so it must be unique and made of
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, GrabRefusal,
    ::testing::Values(
        // The command line (exit 2).
        FailureCase{"UnknownOption", "--frobnicate", 2, "unknown option: --frobnicate"},
        FailureCase{"EmptyJpegName", "--jpeg ''", 2, "empty file name for --jpeg"},
        FailureCase{"SamePathForBmpAndJpeg", "--bmp x.bmp --jpeg ./x.bmp", 2,
                    "--bmp and --jpeg name the same file"},
        FailureCase{"OctalLookingFramesAreDecimalButLettersAreNot", "--frames 08x", 2,
                    "bad value for --frames: 08x"},
        FailureCase{"ModeWithoutRate", "--mode 5", 2, "--mode needs --rate"},
        FailureCase{"RateWithFormat7", "--format7 0 --rate 30", 2,
                    "a Format_7 frame rate follows from the packet size"},
        FailureCase{"TwoWaysToChooseThePicture", "--mode 5 --rate 4 --size 640x480", 2, "give one"},
        FailureCase{"SequenceWithoutFrameNumber", "--sequence frame.bmp", 2,
                    "exactly one %d or %0Nd"},
        FailureCase{"SequenceWithAStrayConversion", "--sequence f-%s-%d.bmp", 2, "only one %d"},
        FailureCase{"SequenceOfUnknownType", "--sequence f-%d.tif", 2, ".bmp, .jpg, .jpeg or .png"},
        FailureCase{"CombinationTheDialogDoesNotOffer", "--size 1024x768 --color rgb --rate 30", 2,
                    "1024"},
        FailureCase{"BadSimulatorOption", "--sim frobnicate=1", 2, "frobnicate"},
        // Files that cannot be written, found before streaming (exit 1).
        FailureCase{"MissingFolder", "--jpeg /nonexistent/dir/x.jpg", 1,
                    "/nonexistent/dir: No such file or directory"},
        FailureCase{"FolderIsAFile", "--bmp /dev/null/x.bmp", 1, "Not a directory"},
        FailureCase{"TargetIsAFolder", "--bmp /tmp", 1, "Is a directory"},
        // The camera (exit 1).
        FailureCase{"NoCamera", "--sim cameras=0", 1, "The camera is not connected."},
        FailureCase{"NoSuchCamera", "--camera 2 --sim cameras=2", 1,
                    "there is no camera 2: the bus has 2 cameras"},
        FailureCase{"NoFormat7", "--sim camera0=noformat7 --color rgb16", 1,
                    "the camera does not offer Format_7"},
        FailureCase{"Format7ModeNotOffered", "--format7 5", 1,
                    "the camera does not offer Format_7 Mode_5"},
        FailureCase{"RegionOffTheUnitGrid", "--format7 0 --roi 1,0,320,240", 1, "steps of 4x2"},
        FailureCase{"PacketOffTheUnit", "--format7 0 --packet 1001", 1, "in steps of 4, not 1001"},
        FailureCase{"RateTheModeDoesNotHave", "--mode 640x480-rgb8 --rate 60", 1,
                    "at 3.75, 7.5, 15, 30 fps only, not at 60 fps"},
        FailureCase{"VendorRegisterWithoutVendorBlock",
                    "--sim camera0.vendor=0 --vendor 0xDC=0x82000000", 1,
                    "the camera has no vendor register block"},
        FailureCase{"FeatureTheCameraLacks", "--feature zoom=10", 1, "the camera has no zoom"},
        FailureCase{"FeatureValueOutOfRange", "--feature brightness=4095", 1,
                    "brightness takes values"},
        FailureCase{"BandwidthAtS100", "--speed 100", 1,
                    "the mode needs more isochronous bandwidth than S100 allows"},
        FailureCase{"TransmissionThatDoesNotStart", "--sim camera0.fail_write=0x614", 1,
                    "the camera did not start transmitting"}),
    [](const ::testing::TestParamInfo<FailureCase>& paramInfo) { return paramInfo.param.name; });

// The default picture, 640x480 yuv422 at 30 fps, needs 2560 bytes per packet, while S100 carries
// at most 1024 and S200 2048, so the speed advised is 400. The load halves with the rate: 1280 at
// 15 fps is still too much for S100, 640 at 7.5 and 320 at 3.75 fit.
TEST_F(GrabProgram, RefusedBandwidthNamesTheSpeedsAndRatesThatFit) {
  const RunResult run = Run("--speed 100 --frames 2");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_NE(run.err.find("Connection with the camera failed."), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("2560 bytes per packet"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("what fits: --speed 400; or at S100 --rate 3.75, 7.5"), std::string::npos)
      << run.err;
}

TEST_F(GrabProgram, FailedTransmissionStartFailsAtOnce) {
  // Before the fault was mended this waited about 36 s for frames.
  const auto start = std::chrono::steady_clock::now();
  // At the default 30 fps, 100 frames span about 3.3 s, so a run that ends in under 3 s cannot
  // have sat through the whole stream.
  const RunResult run = Run("--frames 100 --sim camera0.fail_write=0x614");
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_LT(seconds, 3.0);
  // This text would mean that the run had gone on to wait for frames after the failed start.
  EXPECT_EQ(run.err.find("no frame was received"), std::string::npos) << run.err;
}

TEST_F(GrabProgram, HelpDocumentsTheExitCodes) {
  const RunResult run = Run("--help");
  EXPECT_EQ(run.exitCode, 0);
  // Help that was asked for goes to standard output with exit code 0, while refusals go to stderr.
  // 130 is 128 + 2, the number of SIGINT.
  for (const char* text : {"Exit codes: 0 success; 1", "2 bad command line", "130 interrupted",
                           "--list", "--sequence", "--stats-every", "capped", "--feature"}) {
    EXPECT_NE(run.out.find(text), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace lumoxa
