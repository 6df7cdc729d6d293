#include "platform/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/event.h"
#include "platform/message_window.h"
#include "tests/platform/bounded.h"

namespace lumoxa {
namespace {

constexpr uint32_t kBound = 10000;

TEST(WorkerThread, RoutineWaitsForResumeAndJoinWaitsForItsEnd) {
  std::atomic<bool> ran{false};
  Event release(true, false);
  WorkerThread worker([&] {
    ran = true;
    release.Wait(kBound);
  });
  ASSERT_TRUE(worker.Create(ThreadPriority::kNormal));
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(ran.load()) << "the routine started before Resume";
  worker.Resume();
  EXPECT_TRUE(test::Eventually([&] { return ran.load(); }));
  EXPECT_FALSE(worker.HasEnded());
  release.Set();
  worker.Join();
  EXPECT_TRUE(worker.HasEnded());
}

TEST(WorkerThread, CreateTwiceFails) {
  WorkerThread worker([] {});
  ASSERT_TRUE(worker.Create(ThreadPriority::kNormal));
  EXPECT_FALSE(worker.Create(ThreadPriority::kNormal));
  worker.Resume();
}

TEST(WorkerThread, ANeverResumedThreadIsReleasedWithoutRunningItsRoutine) {
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    WorkerThread worker([ran] { *ran = true; });
    ASSERT_TRUE(worker.Create(ThreadPriority::kNormal));
    worker.Join();  // nothing to wait for
  }
  EXPECT_FALSE(ran->load());
}

TEST(WorkerThread, DestructorJoinsAResumedThread) {
  std::atomic<bool> finished{false};
  {
    WorkerThread worker([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      finished = true;
    });
    ASSERT_TRUE(worker.Create(ThreadPriority::kNormal));
    worker.Resume();
  }
  EXPECT_TRUE(finished.load());
}

TEST(WorkerThread, TimeCriticalRunsEvenWhenTheSystemRefusesThePriority) {
  std::atomic<bool> ran{false};
  WorkerThread worker([&] { ran = true; });
  ASSERT_TRUE(worker.Create(ThreadPriority::kTimeCritical));
  const ThreadPriority granted = worker.GrantedPriority();
  EXPECT_TRUE(granted == ThreadPriority::kTimeCritical || granted == ThreadPriority::kNormal);
  worker.Resume();
  worker.Join();
  EXPECT_TRUE(ran.load());
}

TEST(WorkerThread, JoinServesSendsFromTheWorkerItWaitsFor) {
  // The joiner owns a window; each worker sends to it, some right before it
  // ends, while the joiner is already inside Join.
  const bool finished = test::FinishesWithin(30000, [] {
    int served = 0;
    const WindowHandle window =
        MessageWindows::Create([&served](WindowHandle, uint32_t msg, WParam w, LParam) {
          if (msg != kMsgUser) return intptr_t{0};
          ++served;
          return static_cast<intptr_t>(w + 100);
        });
    constexpr int kIterations = 500;
    for (int i = 0; i < kIterations; ++i) {
      intptr_t answer = 0;
      WorkerThread worker([&, i] {
        for (int k = 0; k < 3; ++k) answer = MessageWindows::Send(window, kMsgUser, i, 0);
      });
      ASSERT_TRUE(worker.Create(i % 2 ? ThreadPriority::kTimeCritical : ThreadPriority::kNormal));
      worker.Resume();
      worker.Join();
      ASSERT_EQ(answer, i + 100);
    }
    EXPECT_EQ(served, kIterations * 3);
    MessageWindows::Destroy(window);
  });
  EXPECT_TRUE(finished) << "Join deadlocked against a worker sending to the joiner";
}

TEST(WorkerThread, JoinDoesNotDeliverPosts) {
  int posts = 0;
  const WindowHandle window =
      MessageWindows::Create([&posts](WindowHandle, uint32_t msg, WParam, LParam) {
        if (msg == kMsgUser) ++posts;
        return intptr_t{0};
      });
  WorkerThread worker([window] { MessageWindows::Post(window, kMsgUser, 0, 0); });
  ASSERT_TRUE(worker.Create(ThreadPriority::kNormal));
  worker.Resume();
  worker.Join();
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(MessageWindows::Pump(), 1);
  EXPECT_EQ(posts, 1);
  MessageWindows::Destroy(window);
}

}  // namespace
}  // namespace lumoxa
