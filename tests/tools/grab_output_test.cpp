// Where stills go, judged as the user who runs the program and as the still
// is opened: a device or a pipe is written in place whatever its folder
// allows, a folder as the target is refused as a folder, and a named pipe
// with no reader is waited for in a way that a signal ends.

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "tests/tools/grab_program.h"

namespace lumoxa {
namespace {

using Clock = std::chrono::steady_clock;

// The user tests take when they run as root: root passes every permission
// check, so what an ordinary user meets is only seen as another user.
constexpr uid_t kNobody = 65534;
constexpr gid_t kNoGroup = 65534;
constexpr int kCouldNotDropRoot = 125;

class GrabAsOrdinaryUser : public GrabProgram {
 protected:
  void SetUp() override {
    GrabProgram::SetUp();
    // The test's folder: open to every user, writable by its owner only.
    std::filesystem::permissions(m_dir, std::filesystem::perms(0755));
    std::filesystem::create_directory(m_dir / "pictures");
    std::filesystem::create_directory(m_dir / "locked");
    std::filesystem::permissions(m_dir / "locked", std::filesystem::perms(0555));
    // A build inside a folder closed to other users (a private temporary
    // folder, a home directory) cannot be run as nobody: nothing to judge then.
    if (!OrdinaryUserReaches()) {
      GTEST_SKIP() << "the ordinary user cannot run " << LUMOXA_GRAB_PATH << " or enter " << m_dir
                   << " (a folder above it is closed to other users)";
    }
  }

  // Whether the ordinary user can run the program and work in the test's folder.
  bool OrdinaryUserReaches() const {
    if (geteuid() != 0) {
      return true;
    }
    const pid_t child = fork();
    if (child == 0) {
      if (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0) {
        _exit(kCouldNotDropRoot);
      }
      const bool reaches = access(LUMOXA_GRAB_PATH, X_OK) == 0 && access(m_dir.c_str(), X_OK) == 0;
      _exit(reaches ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  // Runs the shell command in the test's folder as an ordinary user (this
  // one, or nobody when the tests run as root); GRAB names the program.
  RunResult RunAsUser(const std::string& command) {
    const std::string out = (m_dir / "out.txt").string();
    const std::string err = (m_dir / "err.txt").string();
    const std::string script = "cd '" + m_dir.string() +
                               "' && GRAB='env -u LUMOXA_SIM -u LUMOXA_DRIVER timeout 60 " +
                               LUMOXA_GRAB_PATH + "' && " + command;
    const pid_t child = fork();
    if (child == 0) {
      const int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (outFd < 0 || errFd < 0) _exit(120);
      dup2(outFd, STDOUT_FILENO);
      dup2(errFd, STDERR_FILENO);
      if (geteuid() == 0 &&
          (setgroups(0, nullptr) != 0 || setgid(kNoGroup) != 0 || setuid(kNobody) != 0)) {
        _exit(kCouldNotDropRoot);
      }
      execl("/bin/sh", "sh", "-c", script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    RunResult result;
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadFile(out);
    result.err = ReadFile(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return result;
  }
};

TEST_F(GrabAsOrdinaryUser, AStillGoesToStandardOutputThroughAPipe) {
  // The pipe is the ordinary user's own; /dev, its folder, is not writable.
  const RunResult run = RunAsUser(
      "{ $GRAB --quiet --frames 2 --png /dev/stdout; echo \"exit $?\" >&2; } | od -An -tx1 | sed "
      "-n 1p");
  if (run.exitCode == kCouldNotDropRoot) GTEST_SKIP() << "running as root, cannot become nobody";
  EXPECT_EQ(run.err, "exit 0\n");
  EXPECT_NE(run.out.find("89 50 4e 47 0d 0a 1a 0a"), std::string::npos) << run.out;
}

TEST_F(GrabAsOrdinaryUser, TargetsAreJudgedAsTheyWillBeOpened) {
  struct Case {
    const char* target;
    const char* error;  // the whole stderr
  };
  const Case cases[] = {
      // A folder named as the file: refused as a folder, whatever its parent allows.
      {"/tmp", "lumoxa-grab: cannot write --png /tmp: Is a directory\n"},
      {"pictures", "lumoxa-grab: cannot write --png pictures: Is a directory\n"},
      // A new file needs a folder that takes new files.
      {"locked/new.png",
       "lumoxa-grab: cannot write --png locked/new.png: folder locked: Permission denied\n"},
      // A device is written in place if the user may write it.
      {"/dev/null", ""},
  };
  for (const Case& c : cases) {
    const RunResult run = RunAsUser(std::string("$GRAB --quiet --frames 2 --png ") + c.target);
    if (run.exitCode == kCouldNotDropRoot) GTEST_SKIP() << "running as root, cannot become nobody";
    EXPECT_EQ(run.err, c.error) << c.target;
    EXPECT_EQ(run.exitCode, c.error[0] == '\0' ? 0 : 1) << c.target;
  }
}

// A named pipe that nobody reads: the grab waits for a reader, and a signal
// ends that wait with the program's interrupt exit code.
class GrabToAPipe : public GrabProgram {
 protected:
  void SetUp() override {
    GrabProgram::SetUp();
    ASSERT_EQ(mkfifo((m_dir / "still.bmp").c_str(), 0600), 0);
  }

  // The process and everything it started: a program that hangs in open()
  // must not outlive the test.
  static void KillTree(pid_t pid) {
    const std::string children =
        ReadFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    kill(pid, SIGKILL);
    size_t at = 0;
    while (at < children.size()) {
      const size_t end = children.find(' ', at);
      const std::string word = children.substr(at, end == std::string::npos ? end : end - at);
      if (!word.empty()) KillTree(static_cast<pid_t>(std::stol(word)));
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }

  // Waits at most `bound` for the child; kills it after that. -1: it did not end.
  static int WaitForExit(pid_t child, std::chrono::seconds bound) {
    const Clock::time_point deadline = Clock::now() + bound;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) != child) {
      if (Clock::now() >= deadline) {
        KillTree(child);
        waitpid(child, &status, 0);
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string Err() const { return ReadFile(m_dir / ".stderr.txt"); }
  std::string Out() const { return ReadFile(m_dir / ".stdout.txt"); }
};

TEST_F(GrabToAPipe, ASignalEndsTheWaitForAReader) {
  for (int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(signal);
    const pid_t child = Start("--frames 3 --bmp still.bmp");
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (Out().find("transfer: ") == std::string::npos && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The three frames come within 0.1 s; then the still waits for a reader.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    kill(child, signal);
    EXPECT_EQ(WaitForExit(child, std::chrono::seconds(6)), 128 + signal) << Out() << Err();
    EXPECT_NE(Err().find("lumoxa-grab: saving still.bmp failed: interrupted while waiting for a "
                         "reader of the pipe\n"),
              std::string::npos)
        << Err();
    EXPECT_NE(Out().find("frames received: "), std::string::npos) << "the camera was not released";
  }
}

TEST_F(GrabToAPipe, AReaderThatComesLaterGetsTheStill) {
  const pid_t child = Start("--frames 3 --bmp still.bmp");
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::string received;
  {
    const int fd = open((m_dir / "still.bmp").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
      received.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
  }
  EXPECT_EQ(WaitForExit(child, std::chrono::seconds(60)), 0) << Out() << Err();
  DecodedImage image;
  ASSERT_TRUE(DecodeBmp(received, &image)) << received.size() << " bytes";
  EXPECT_EQ(image.width, 640);
  EXPECT_EQ(image.height, 480);
}

}  // namespace
}  // namespace lumoxa
