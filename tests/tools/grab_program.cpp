/*
 * Runs the grab program through a shell in a folder of the test's own, and decodes the pictures it
 * leaves there. SetUp has to come first, because each command changes into that folder and
 * relative file names in the arguments land in it. The blocking Run and the Start/Interrupt pair
 * share one command builder, which sends the two outputs to fixed file names that are read back
 * once the child has ended. A second run in the same test therefore overwrites the captures of the
 * first.
 */
#include "tests/tools/grab_program.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/byte_order.h"
#include "tests/support/png_file.h"

namespace lumoxa {

namespace {

constexpr const char* kOutName = ".stdout.txt";
constexpr const char* kErrName = ".stderr.txt";

// The exec lets env and then timeout take over the shell's process, so the pid that Start returns
// is the one that gets the signal. The prefix is pasted in before exec and must end with its own
// separator, such as "; "; limits and ignored signals it sets are inherited by the program. The
// folder is single-quoted, so its path must not hold a single quote.
std::string Command(const std::filesystem::path& dir, const std::string& args,
                    const std::string& prefix = "", const std::string& timeout = "timeout 60") {
  return "cd '" + dir.string() + "' && " + prefix + " exec env -u LUMOXA_SIM -u LUMOXA_DRIVER " +
         timeout + " " + LUMOXA_GRAB_PATH + " " + args + " >" + kOutName + " 2>" + kErrName;
}

}  // namespace

std::string ReadFile(const std::filesystem::path& path) {
  // A file that cannot be opened reads as an empty string, which Interrupt relies on while the
  // child has yet to create its output.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void GrabProgram::SetUp() {
  // Parameterised names hold a slash: the folder is named from the whole
  // name with the slashes replaced, so removing it removes everything.
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string(info->test_suite_name()) + "." + info->name();
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  // The process id keeps test processes that run side by side out of each other's folders.
  m_dir = std::filesystem::temp_directory_path() /
          ("lumoxa-grab-test-" + std::to_string(getpid()) + "-" + name);
  std::filesystem::create_directories(m_dir);
}

void GrabProgram::TearDown() { std::filesystem::remove_all(m_dir); }

RunResult GrabProgram::Run(const std::string& args, const std::string& prefix,
                           const std::string& timeout) {
  const std::string command = Command(m_dir, args, prefix, timeout);
  RunResult result;
  const int status = std::system(command.c_str());
  // With the default command, timeout itself exits with 124 when the 60 seconds run out. A child
  // ended by a signal has no exit code and gives -1.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(m_dir / kOutName);
  result.err = ReadFile(m_dir / kErrName);
  return result;
}

pid_t GrabProgram::Start(const std::string& args) {
  // Built before the fork, so that the child has nothing left to do but exec.
  const std::string command = Command(m_dir, args);
  const pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
    // Reached when execl fails. _exit skips the exit handlers and stdio buffers copied from the
    // test process, which must not run or be flushed twice.
    _exit(127);
  }
  return child;
}

RunResult GrabProgram::Interrupt(pid_t child, const std::string& waitFor) {
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // After 20 seconds the signal is sent even if the text never came, so a silent program fails the
  // test's checks instead of hanging it.
  while (ReadFile(m_dir / kOutName).find(waitFor) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The shell exec'd env, which exec'd timeout; timeout passes SIGINT on.
  kill(child, SIGINT);
  int status = 0;
  // The captures are read after this wait, when the program has written its last lines; it also
  // reaps the child, so a pid can be collected once.
  waitpid(child, &status, 0);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = ReadFile(m_dir / kOutName);
  result.err = ReadFile(m_dir / kErrName);
  return result;
}

std::vector<std::string> GrabProgram::FilesWritten() const {
  std::vector<std::string> names;
  // The iteration order is unspecified, so callers that compare names sort them first. Subfolders
  // are listed by name and not entered.
  for (const auto& entry : std::filesystem::directory_iterator(m_dir)) {
    const std::string name = entry.path().filename().string();
    if (name != kOutName && name != kErrName) names.push_back(name);
  }
  return names;
}

bool DecodeBmp(const std::string& file, DecodedImage* image) {
  // 54 bytes are the 14-byte file header plus the 40-byte info header, so the fixed offsets read
  // below lie inside the file.
  if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(file.data());
  image->width = static_cast<int>(LoadLe32(bytes, 18));
  image->height = static_cast<int>(LoadLe32(bytes, 22));
  image->channels = 3;
  image->bitDepth = 8;
  const uint32_t offBits = LoadLe32(bytes, 10);
  // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16, while 640
  // needs 1920 and takes no padding.
  const size_t stride = (3 * static_cast<size_t>(image->width) + 3) & ~size_t{3};
  if (image->width <= 0 || image->height <= 0 ||
      offBits + stride * static_cast<size_t>(image->height) > file.size()) {
    return false;
  }
  image->rgb.resize(3 * static_cast<size_t>(image->width) * static_cast<size_t>(image->height));
  for (int y = 0; y < image->height; ++y) {
    // The file's last row is the top of the picture, so output row 0 comes from stored row height
    // - 1.
    const uint8_t* row = bytes + offBits + stride * static_cast<size_t>(image->height - 1 - y);
    for (int x = 0; x < image->width; ++x) {
      uint8_t* out = &image->rgb[3 * (static_cast<size_t>(y) * image->width + x)];
      // Pixels are stored as blue, green, red; the indexes 2, 1, 0 turn them into RGB.
      out[0] = row[3 * x + 2];
      out[1] = row[3 * x + 1];
      out[2] = row[3 * x];
    }
  }
  return true;
}

bool DecodePng(const std::filesystem::path& path, DecodedImage* image) {
  test::PngFile png;
  if (!test::ReadPngFile(path.string(), &png)) {
    return false;
  }
  image->width = png.width;
  image->height = png.height;
  image->bitDepth = png.bitDepth;
  image->channels = png.channels;
  image->significantBits = png.significantBits;
  // Counts samples, not bytes: a 16-bit row holds twice as many bytes, and rowBytes gives the step
  // between rows.
  const size_t perRow = static_cast<size_t>(png.width) * static_cast<size_t>(png.channels);
  for (int y = 0; y < png.height; ++y) {
    const uint8_t* row = png.bytes.data() + static_cast<size_t>(y) * png.rowBytes;
    for (size_t i = 0; i < perRow; ++i) {
      if (png.bitDepth == 16) {
        // PNG stores 16-bit samples high byte first, so the bytes 0x12 0x34 become 0x1234 on any
        // host.
        image->samples.push_back(static_cast<uint16_t>(row[2 * i] << 8 | row[2 * i + 1]));
      } else {
        image->rgb.push_back(row[i]);
      }
    }
  }
  return true;
}

}  // namespace lumoxa
