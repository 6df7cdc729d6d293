// Many processes that attach to the NodeTable at the same moment: every one
// sees the camera (none copies a list another is rewriting), the attach count
// comes back to nothing, and the table is gone once the last one has left.

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace lumoxa::bustest {
namespace {

using Clock = std::chrono::steady_clock;

// Names in /dev/shm that start with prefix.
int ObjectsNamed(const std::string& prefix) {
  int count = 0;
  if (DIR* dir = opendir("/dev/shm")) {
    while (dirent* entry = readdir(dir)) {
      if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) ++count;
    }
    closedir(dir);
  }
  return count;
}

struct Round {
  int sawTheCamera = 0;
  int sawNoCamera = 0;
  int failed = 0;  // attach failed, crashed, or hung past the bound
};

// Starts `processes` attachers held at a gate on their standard input, then
// opens the gate for all of them at once and waits for their ends.
Round RunRound(const std::string& scope, int processes) {
  int gate[2];
  Round round;
  if (pipe(gate) != 0) {
    round.failed = processes;
    return round;
  }
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    const pid_t child = fork();
    if (child == 0) {
      dup2(gate[0], STDIN_FILENO);
      close(gate[0]);
      close(gate[1]);
      // Different holds, so that attaching and leaving overlap as well.
      const std::string hold = std::to_string(5 * (i % 4));
      execl(LUMOXA_ATTACHER_PATH, LUMOXA_ATTACHER_PATH, scope.c_str(), hold.c_str(),
            static_cast<char*>(nullptr));
      _exit(120);
    }
    if (child > 0) children.push_back(child);
  }
  close(gate[0]);
  // Give every process time to reach the gate, then let them all go.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  close(gate[1]);

  const auto deadline = Clock::now() + std::chrono::seconds(20);
  for (const pid_t child : children) {
    int status = 0;
    pid_t done = 0;
    while ((done = waitpid(child, &status, WNOHANG)) == 0 && Clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    if (done != child) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ++round.failed;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      ++round.sawTheCamera;
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 3) {
      ++round.sawNoCamera;
    } else {
      ++round.failed;
    }
  }
  round.failed += processes - static_cast<int>(children.size());
  return round;
}

TEST(ManyAttachersTest, ProcessesAttachingAtTheSameMomentAllSeeTheCamera) {
  const std::string scope = "test_bus_attachers." + std::to_string(getpid());
  constexpr int kProcesses = 12;
  constexpr int kRounds = 10;
  int sawTheCamera = 0;
  int sawNoCamera = 0;
  int failed = 0;
  for (int r = 0; r < kRounds; ++r) {
    const Round round = RunRound(scope, kProcesses);
    sawTheCamera += round.sawTheCamera;
    sawNoCamera += round.sawNoCamera;
    failed += round.failed;
  }
  EXPECT_EQ(sawTheCamera, kProcesses * kRounds);
  EXPECT_EQ(sawNoCamera, 0) << "processes that found an empty or wrong device list";
  EXPECT_EQ(failed, 0);
  // The last one out removed the table.
  EXPECT_EQ(ObjectsNamed("lumoxa-" + std::to_string(geteuid()) + "-test_5Fbus_5Fattachers." +
                         std::to_string(getpid()) + "-"),
            0);
}

}  // namespace
}  // namespace lumoxa::bustest
