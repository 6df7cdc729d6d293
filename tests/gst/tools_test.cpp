// GStreamer's own tools with the built plugin: gst-inspect-1.0 describes
// lumoxasrc, and gst-launch-1.0 records the camera into files that read back
// as its colour bars.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/gst/gst_fixture.h"
#include "tests/support/png_file.h"

namespace lumoxa::gsttest {
namespace {

// The tools are not built with the sanitizers; a plugin that is cannot be
// loaded into them.
#define SKIP_UNDER_SANITIZERS()                                                           \
  if (LUMOXA_SANITIZED) {                                                                 \
    GTEST_SKIP() << "the sanitized plugin cannot load into the uninstrumented GStreamer " \
                    "tools";                                                              \
  }

// Runs a command with the plugin's folder on GST_PLUGIN_PATH and the test's
// registry; its output (stdout and stderr) and exit status.
int RunTool(const std::string& command, std::string* output) {
  const std::string line = "GST_PLUGIN_PATH='" + PluginDir() + "' GST_REGISTRY='" + RegistryFile() +
                           "' " + command + " 2>&1";
  FILE* pipe = popen(line.c_str(), "r");
  if (pipe == nullptr) {
    return -1;
  }
  std::array<char, 4096> chunk{};
  output->clear();
  while (std::fgets(chunk.data(), static_cast<int>(chunk.size()), pipe) != nullptr) {
    *output += chunk.data();
  }
  return pclose(pipe);
}

TEST(GstInspect, ListsTheElementWithItsProperties) {
  SKIP_UNDER_SANITIZERS();
  std::string out;
  ASSERT_EQ(RunTool("gst-inspect-1.0 lumoxasrc", &out), 0) << out;
  for (const char* text :
       {"Lumoxa camera source", "Source/Video", "GstPushSrc", "driver", "sim", "camera",
        "brightness", "shutter", "gain", "white-balance", "register", "vendor", "num-buffers",
        "dropped-frames", "format7-left", "packet-size", "GRAY16_BE", "RGBA64_BE"}) {
    EXPECT_NE(out.find(text), std::string::npos) << text << " not in\n" << out;
  }
}

TEST(GstLaunch, SixtyFramesThroughVideoconvertAndPngencReadBackAsTheBars) {
  SKIP_UNDER_SANITIZERS();
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("lumoxa-gst-launch-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string out;
  const int status = RunTool(std::string("gst-launch-1.0 -q lumoxasrc num-buffers=60 sim=") +
                                 kBars + " ! videoconvert ! pngenc ! multifilesink location='" +
                                 (dir / "f-%05d.png").string() + "'",
                             &out);
  EXPECT_EQ(status, 0) << out;
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir)) {
    ++files;
  }
  EXPECT_EQ(files, 60u);
  for (const char* name : {"f-00000.png", "f-00059.png"}) {
    SCOPED_TRACE(name);
    test::PngFile png;
    ASSERT_TRUE(test::ReadPngFile((dir / name).string(), &png));
    EXPECT_EQ(png.width, 640);
    EXPECT_EQ(png.height, 480);
    ASSERT_EQ(png.bitDepth, 8);
    ASSERT_GE(png.channels, 3);
    // White, yellow, cyan, green, magenta, red, blue, black, each in the
    // middle of its bar; the YUV round trip moves a level a little.
    constexpr int kBars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                 {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    const size_t y = 240;
    for (int bar = 0; bar < 8; ++bar) {
      const size_t x = static_cast<size_t>(bar * 80 + 40);
      const uint8_t* pixel =
          png.bytes.data() + y * png.rowBytes + x * static_cast<size_t>(png.channels);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(pixel[c], kBars[bar][c], 12) << "bar " << bar;
      }
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace lumoxa::gsttest
