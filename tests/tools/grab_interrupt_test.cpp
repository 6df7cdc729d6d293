// lumoxa-grab on a bus whose driver hangs on one request: it finishes within
// the request bounds by itself, and an interrupt (SIGINT or SIGTERM) during
// the frame wait ends it promptly, with the camera released on the way out.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace lumoxa {
namespace {

using Clock = std::chrono::steady_clock;

std::string ReadText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Far below a hang, well above the bounds on a loaded machine.
constexpr auto kWithinBounds = std::chrono::seconds(6);

struct Finished {
  bool exited = false;  // false: still running at the deadline (then killed)
  int signal = 0;       // the signal that ended it instead
  int exitCode = -1;
  Clock::duration took{};
  std::string out;
  std::string err;
  std::string log;
};

class GrabInterrupt : public ::testing::Test {
 protected:
  void SetUp() override {
    // A parameterised test's name holds a slash: one folder per test, not two.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    m_dir = std::filesystem::temp_directory_path() /
            ("lumoxa-grab-interrupt-" + std::to_string(getpid()) + "-" + name);
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  // Starts lumoxa-grab with the simulator options (plus a request log) and
  // the grab options; its output goes to files in the test's folder.
  pid_t Start(const std::string& sim, const std::vector<std::string>& args) {
    for (const char* file : {"bus.log", "out.txt", "err.txt"})
      std::filesystem::remove(m_dir / file);
    std::vector<std::string> argv = {LUMOXA_GRAB_PATH, "--sim",
                                     sim + ",log=" + (m_dir / "bus.log").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    const std::string out = (m_dir / "out.txt").string();
    const std::string err = (m_dir / "err.txt").string();
    const pid_t child = fork();
    if (child == 0) {
      unsetenv("LUMOXA_SIM");
      const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (outFd < 0 || errFd < 0) _exit(120);
      dup2(outFd, STDOUT_FILENO);
      dup2(errFd, STDERR_FILENO);
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      _exit(121);
    }
    m_started = Clock::now();
    return child;
  }

  // Whether the request log shows the request (the program starts slowly
  // under a sanitizer; this is not the bound under test).
  bool WaitForRequestInLog(const std::string& name) {
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
      if (ReadText(m_dir / "bus.log").find(name) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits for the program's end (from `since`); kills it at the bound.
  Finished WaitForEnd(pid_t child, Clock::time_point since) {
    Finished f;
    const auto deadline = since + kWithinBounds;
    int status = 0;
    for (;;) {
      const pid_t done = waitpid(child, &status, WNOHANG);
      if (done == child) {
        f.exited = WIFEXITED(status);
        f.exitCode = f.exited ? WEXITSTATUS(status) : -1;
        f.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
        break;
      }
      if (Clock::now() >= deadline) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    f.took = Clock::now() - since;
    f.out = ReadText(m_dir / "out.txt");
    f.err = ReadText(m_dir / "err.txt");
    f.log = ReadText(m_dir / "bus.log");
    return f;
  }

  std::filesystem::path m_dir;
  Clock::time_point m_started;
};

// Connect meets the stall and gives up by itself.
TEST_F(GrabInterrupt, AStalledConnectFailsWithinItsBoundsWithoutAnInterrupt) {
  for (const char* stall : {"ASYNC_READ", "ALLOC_RESOURCES"}) {
    SCOPED_TRACE(stall);
    const pid_t child = Start(std::string("camera0.stall=") + stall, {"--frames", "5"});
    const Finished f = WaitForEnd(child, m_started);
    ASSERT_TRUE(f.exited) << "still running after " << kWithinBounds.count() << " s";
    EXPECT_EQ(f.exitCode, 1) << f.out << f.err;
  }
}

// Frames flow, the user interrupts the wait for many more, and the release
// meets a stop the driver never answers: the program still ends at once.
TEST_F(GrabInterrupt, AnInterruptEndsTheFrameWaitAndTheReleasePastAStalledStop) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const pid_t child = Start("camera0.stall=STOP", {"--buffer-rate", "0", "--frames", "100000"});
    ASSERT_TRUE(WaitForRequestInLog("BUSREQ_READ_FRAME"));
    const auto interrupted = Clock::now();
    kill(child, signal);
    const Finished f = WaitForEnd(child, interrupted);
    ASSERT_TRUE(f.exited) << "ended by signal " << f.signal << " after "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(f.took).count()
                          << " ms\n"
                          << f.out << f.err;
    // An interrupted grab says so: 128 + the signal, after the release.
    EXPECT_EQ(f.exitCode, 128 + signal) << f.out << f.err;
    EXPECT_NE(f.out.find("frames received: "), std::string::npos) << f.out;
    EXPECT_NE(f.err.find("lumoxa-grab: interrupted after "), std::string::npos) << f.err;
    // The stop was issued and cancelled; the resource was freed after it.
    EXPECT_NE(f.log.find("BUSREQ_STOP"), std::string::npos);
    EXPECT_NE(f.log.find("BUSREQ_FREE_RESOURCES"), std::string::npos);
  }
}

// A camera whose frames never arrive: the interrupt ends the wait.
TEST_F(GrabInterrupt, AnInterruptEndsAWaitForFramesThatNeverCome) {
  const pid_t child = Start("camera0.stall=READ_FRAME", {"--buffer-rate", "0", "--frames", "5"});
  ASSERT_TRUE(WaitForRequestInLog("BUSREQ_LISTEN"));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto interrupted = Clock::now();
  kill(child, SIGINT);
  const Finished f = WaitForEnd(child, interrupted);
  ASSERT_TRUE(f.exited) << "still running after " << kWithinBounds.count() << " s";
  EXPECT_EQ(f.exitCode, 130);
  EXPECT_NE(f.err.find("lumoxa-grab: interrupted after 0 of 5 frames"), std::string::npos) << f.err;
}

}  // namespace
}  // namespace lumoxa
