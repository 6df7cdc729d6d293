#pragma once
// lumoxa-grab run as a program: a fixture with a private folder for the
// files a run writes (removed afterwards), runs that return the exit code and
// both outputs, and readers for the files the program writes.

#include <gtest/gtest.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace lumoxa {

struct RunResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::filesystem::path& path);

// A decoded picture: 8-bit RGB, or 16-bit samples (1 or 3 per pixel).
struct DecodedImage {
  int width = 0;
  int height = 0;
  int channels = 0;
  int bitDepth = 0;
  int significantBits = 0;        // from the sBIT chunk; 0 when there is none
  std::vector<uint8_t> rgb;       // 8-bit files: R G B per pixel, top row first
  std::vector<uint16_t> samples;  // 16-bit files: raster order, top row first
};

// BMP (24-bit, bottom-up) to top-down RGB; false when it is not one.
bool DecodeBmp(const std::string& file, DecodedImage* image);
bool DecodePng(const std::filesystem::path& path, DecodedImage* image);

class GrabProgram : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Runs the program with the arguments (a shell word list) in the test's
  // folder; the driver's environment variables are cleared so that only the
  // command line configures the simulator. prefix runs first in the same
  // shell, in the folder (e.g. "ulimit -f 100;"); timeout is the command
  // that runs the program and bounds it.
  RunResult Run(const std::string& args, const std::string& prefix = "",
                const std::string& timeout = "timeout 60");
  // Starts the program in the background; Interrupt sends it SIGINT once its
  // output holds `waitFor`, then collects it.
  pid_t Start(const std::string& args);
  RunResult Interrupt(pid_t child, const std::string& waitFor);
  // Files in the folder other than the program's own stdout/stderr captures.
  std::vector<std::string> FilesWritten() const;

  std::filesystem::path m_dir;
};

}  // namespace lumoxa
