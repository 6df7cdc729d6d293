#include "platform/shared_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "tests/platform/bounded.h"

namespace lumoxa {
namespace {

constexpr size_t kSize = 2632;

// One holder's rounds of open, check and close; returns the faults seen.
// Whoever finds the block new finds it zeroed; whoever finds it existing
// finds the mark of the holder that made it; nobody's block is recreated
// while they hold it.
int ChurnRounds(int rounds) {
  int faults = 0;
  for (int i = 0; i < rounds; ++i) {
    bool existed = false;
    auto block = SharedMemory::CreateOrOpen("Churn", kSize, &existed);
    uint8_t* p = block ? block->Map() : nullptr;
    if (p == nullptr) {
      ++faults;
      continue;
    }
    std::atomic_ref<uint8_t> mark(p[0]);
    if (!existed) {
      if (mark.load() != 0) ++faults;
      for (size_t k = 1; k < kSize; ++k) {
        if (p[k] != 0) {
          ++faults;
          break;
        }
      }
      mark.store(0xC3);
    } else if (!test::Eventually([&] { return mark.load() == 0xC3; })) {
      ++faults;  // its maker holds it until the mark is there
    }
    // A holder that wrongly thought itself alone would have zeroed it.
    if (mark.load() != 0xC3) ++faults;
  }
  return faults;
}

// Each run gets its own scope, and removes what it leaves in /dev/shm.
class SharedMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_scope = "platformtest" + std::to_string(getpid());
    SharedMemory::SetScope(m_scope);
  }
  void TearDown() override {
    const std::string prefix = "lumoxa-" + std::to_string(geteuid()) + "-" + m_scope + "-";
    if (DIR* dir = opendir("/dev/shm")) {
      while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) {
          shm_unlink(("/" + std::string(entry->d_name)).c_str());
        }
      }
      closedir(dir);
    }
    SharedMemory::SetScope("");
  }

  // Names of this run's objects now present in /dev/shm.
  int ObjectsLeft() const {
    const std::string prefix = "lumoxa-" + std::to_string(geteuid()) + "-" + m_scope + "-";
    int count = 0;
    if (DIR* dir = opendir("/dev/shm")) {
      while (dirent* entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, prefix.c_str(), prefix.size()) == 0) ++count;
      }
      closedir(dir);
    }
    return count;
  }

  static bool AllZero(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) {
      if (p[i] != 0) return false;
    }
    return true;
  }

  std::string m_scope;
};

TEST_F(SharedMemoryTest, FirstHolderCreatesAZeroedBlockLaterHoldersOpenIt) {
  bool existed = true;
  auto first = SharedMemory::CreateOrOpen("NodeTable", kSize, &existed);
  ASSERT_NE(first, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_EQ(first->Size(), kSize);
  uint8_t* a = first->Map();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(first->Map(), a) << "mapping twice must give the same view";
  EXPECT_TRUE(AllZero(a, kSize));
  a[0] = 0x11;
  a[kSize - 1] = 0x22;

  // A second holder in the same process counts as another process would.
  auto second = SharedMemory::CreateOrOpen("NodeTable", kSize, &existed);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(existed);
  uint8_t* b = second->Map();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b[0], 0x11);
  EXPECT_EQ(b[kSize - 1], 0x22);
  b[100] = 0x33;
  EXPECT_EQ(a[100], 0x33);

  // The block lives while any holder has it open.
  first.reset();
  auto third = SharedMemory::CreateOrOpen("NodeTable", kSize, &existed);
  ASSERT_NE(third, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_EQ(third->Map()[100], 0x33);
}

TEST_F(SharedMemoryTest, BlockIsCreatedAfreshAfterTheLastHolderCloses) {
  bool existed = true;
  {
    auto a = SharedMemory::CreateOrOpen("NodeTable", kSize, &existed);
    auto b = SharedMemory::CreateOrOpen("NodeTable", kSize, &existed);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    std::memset(a->Map(), 0xAB, kSize);
  }
  auto fresh = SharedMemory::CreateOrOpen("NodeTable", kSize, &existed);
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(existed);
  EXPECT_TRUE(AllZero(fresh->Map(), kSize));
}

TEST_F(SharedMemoryTest, BlockOfAHolderProcessThatDiedIsCreatedAfresh) {
  for (const bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "holder killed" : "holder exited without closing");
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      bool existed = true;
      auto block = SharedMemory::CreateOrOpen("NodeTable", kSize, &existed);
      char status = (block != nullptr && !existed) ? 'y' : 'n';
      if (block != nullptr) std::memset(block->Map(), 0x5A, kSize);
      if (write(ready[1], &status, 1) != 1) _exit(2);
      if (killed) pause();
      _exit(0);  // no destructors: the block is still "open" when the process goes
    }
    close(ready[1]);
    char status = 0;
    ASSERT_EQ(read(ready[0], &status, 1), 1);
    close(ready[0]);
    EXPECT_EQ(status, 'y');
    if (killed) kill(child, SIGKILL);
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);

    bool existed = true;
    auto block = SharedMemory::CreateOrOpen("NodeTable", kSize, &existed);
    ASSERT_NE(block, nullptr);
    EXPECT_FALSE(existed) << "a dead holder left its block behind";
    EXPECT_TRUE(AllZero(block->Map(), kSize));
  }
}

TEST_F(SharedMemoryTest, BlockHeldByAnotherProcessIsShared) {
  int ready[2], done[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    bool existed = true;
    auto block = SharedMemory::CreateOrOpen("NodeTable", kSize, &existed);
    if (block != nullptr) block->Map()[7] = 0x77;
    char c = block != nullptr ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) _exit(2);
    if (read(done[0], &c, 1) != 1) _exit(3);  // hold until the parent has looked
    _exit(0);
  }
  close(ready[1]);
  close(done[0]);
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  EXPECT_EQ(c, 'y');
  bool existed = false;
  auto block = SharedMemory::CreateOrOpen("NodeTable", kSize, &existed);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_EQ(block->Map()[7], 0x77);
  ASSERT_EQ(write(done[1], &c, 1), 1);
  close(done[1]);
  close(ready[0]);
  waitpid(child, nullptr, 0);
}

TEST_F(SharedMemoryTest, TwoLastHoldersClosingAtOnceLeaveNoNamesBehind) {
  constexpr int kRounds = 300;
  int roundsLeavingNames = 0;
  for (int i = 0; i < kRounds; ++i) {
    bool existed = false;
    auto a = SharedMemory::CreateOrOpen("Pair", kSize, &existed);
    auto b = SharedMemory::CreateOrOpen("Pair", kSize, &existed);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    Event go(true, false);
    std::thread closer([&] {
      go.Wait(kInfinite);
      a.reset();
    });
    go.Set();
    b.reset();
    closer.join();
    if (ObjectsLeft() != 0) ++roundsLeavingNames;
    TearDown();
    SetUp();
  }
  EXPECT_EQ(roundsLeavingNames, 0);
}

TEST_F(SharedMemoryTest, ScopesAndNamesKeepBlocksApart) {
  bool existed = true;
  auto a = SharedMemory::CreateOrOpen("a-b", kSize, &existed);
  ASSERT_NE(a, nullptr);
  a->Map()[0] = 1;
  // Names that could clash once written as one file name, or reach out of
  // the directory, are separate blocks.
  for (const char* other : {"a_2Db", "a/b", "../a-b", "A-b"}) {
    auto b = SharedMemory::CreateOrOpen(other, kSize, &existed);
    ASSERT_NE(b, nullptr) << other;
    EXPECT_FALSE(existed) << other;
  }
  SharedMemory::SetScope(m_scope + "x");
  auto c = SharedMemory::CreateOrOpen("a-b", kSize, &existed);
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(existed);
  SharedMemory::SetScope(m_scope);
}

TEST_F(SharedMemoryTest, BlockIsPrivateToTheUser) {
  bool existed = true;
  auto a = SharedMemory::CreateOrOpen("NodeTable", kSize, &existed);
  ASSERT_NE(a, nullptr);
  const std::string path =
      "/dev/shm/lumoxa-" + std::to_string(geteuid()) + "-" + m_scope + "-NodeTable.shm";
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SharedMemoryTest, ObjectsNotOursOrNotPlainFilesAreRefused) {
  const std::string base = "/dev/shm/lumoxa-" + std::to_string(geteuid()) + "-" + m_scope;
  // The planted object is refused. (A test program running beside this one
  // may sweep the half-made block's names away first, planted object and
  // all; then a new private block stands in its place, which is as safe.)
  const auto refusedOrReplaced = [&](const char* name) {
    bool existed = true;
    auto block = SharedMemory::CreateOrOpen(name, kSize, &existed);
    if (block == nullptr) return true;
    struct stat st {};
    const std::string path = base + "-" + name + ".shm";
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) == 0600 &&
           !existed;
  };
  // A symbolic link planted under the block's name is not followed.
  ASSERT_EQ(symlink("/dev/null", (base + "-Planted.shm").c_str()), 0);
  EXPECT_TRUE(refusedOrReplaced("Planted"));
  // Nor is an object others may read.
  const int fd = open((base + "-Loose.shm").c_str(), O_CREAT | O_RDWR, 0644);
  ASSERT_GE(fd, 0);
  fchmod(fd, 0644);
  close(fd);
  EXPECT_TRUE(refusedOrReplaced("Loose"));
}

TEST_F(SharedMemoryTest, ExistingBlockSmallerThanAskedIsRefused) {
  bool existed = true;
  auto small = SharedMemory::CreateOrOpen("NodeTable", 64, &existed);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(SharedMemory::CreateOrOpen("NodeTable", 4096, &existed), nullptr);
  auto same = SharedMemory::CreateOrOpen("NodeTable", 64, &existed);
  ASSERT_NE(same, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_EQ(SharedMemory::CreateOrOpen("NodeTable", 0, &existed), nullptr);
}

TEST_F(SharedMemoryTest, HoldersComingAndGoingOnManyThreadsAgreeOnTheBlock) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 150;
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] { faults += ChurnRounds(kRounds); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(faults.load(), 0);
}

TEST_F(SharedMemoryTest, HoldersComingAndGoingInManyProcessesAgreeOnTheBlock) {
  constexpr int kChildren = 4;
  constexpr int kRounds = 150;
  std::vector<pid_t> children;
  for (int c = 0; c < kChildren; ++c) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(std::min(ChurnRounds(kRounds), 100));
    children.push_back(child);
  }
  EXPECT_EQ(ChurnRounds(kRounds), 0);
  for (const pid_t child : children) {
    int status = -1;
    const bool ended =
        test::Eventually([&] { return waitpid(child, &status, WNOHANG) == child; }, 60000);
    if (!ended) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
    }
    EXPECT_TRUE(ended) << "a holder process hung";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "a holder process saw faults: " << status;
  }
}

// A holder killed while it changes the block cannot leave the update lock
// taken: the kernel lets go of it with the holder's descriptors.
TEST_F(SharedMemoryTest, AnUpdateLockHeldByAKilledHolderIsFreeAtOnce) {
  bool existed = false;
  auto block = SharedMemory::CreateOrOpen("Locked", kSize, &existed);
  ASSERT_NE(block, nullptr);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto mine = SharedMemory::CreateOrOpen("Locked", kSize, &existed);
    SharedMemory::UpdateLock lock(*mine, 1000);
    const char held = lock.Held() ? 'y' : 'n';
    if (write(ready[1], &held, 1) != 1) _exit(1);
    pause();  // killed here, the lock still held
    _exit(0);
  }
  close(ready[1]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  EXPECT_EQ(held, 'y');
  {
    // Taken by the child: a short wait gives up.
    SharedMemory::UpdateLock busy(*block, 50);
    EXPECT_FALSE(busy.Held());
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  SharedMemory::UpdateLock lock(*block, 1000);
  EXPECT_TRUE(lock.Held());
}

// A killed holder leaves its names in /dev/shm; the next CreateOrOpen of any
// block removes those of blocks nobody holds, and only those.
TEST_F(SharedMemoryTest, BlocksLeftByKilledHoldersAreReclaimedAndHeldOnesKept) {
  bool existed = false;
  auto kept = SharedMemory::CreateOrOpen("Kept", kSize, &existed);
  ASSERT_NE(kept, nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto mine = SharedMemory::CreateOrOpen("Abandoned", kSize, &existed);
    if (mine == nullptr || mine->Map() == nullptr) _exit(1);
    raise(SIGKILL);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  // Opening a block sweeps the killed holder's pair away. (A test program
  // running beside this one may be in the middle of sweeping it itself, so
  // look again for a moment, as the next opener would.)
  auto other = SharedMemory::CreateOrOpen("Other", kSize, &existed);
  ASSERT_NE(other, nullptr);
  for (int look = 0; look < 200 && ObjectsLeft() != 4; ++look) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    SharedMemory::ReclaimAbandoned();
  }
  EXPECT_EQ(ObjectsLeft(), 4) << "the kept pair and the new one";
  const std::string base = "/dev/shm/lumoxa-" + std::to_string(geteuid()) + "-" + m_scope;
  EXPECT_NE(access((base + "-Kept.shm").c_str(), F_OK), -1);
  EXPECT_EQ(access((base + "-Abandoned.shm").c_str(), F_OK), -1);
  EXPECT_EQ(access((base + "-Abandoned.lck").c_str(), F_OK), -1);
  kept->Map()[0] = 0x5A;
  SharedMemory::ReclaimAbandoned();  // its count may include other programs' leftovers
  auto again = SharedMemory::CreateOrOpen("Kept", kSize, &existed);
  ASSERT_NE(again, nullptr);
  EXPECT_TRUE(existed);
  EXPECT_EQ(again->Map()[0], 0x5A);
}

}  // namespace
}  // namespace lumoxa
