/*
 * Exercises WorkerThread from Create to the end of its thread. Create prepares a thread whose
 * routine waits for Resume, and Join or the destructor waits for a resumed routine to end. Several
 * tests add a message window owned by the test thread, because a Join there has to serve sends
 * from other threads while it blocks, yet leave posts queued until Pump. State shared with a
 * routine is atomic, or is read only after a join or an event has ordered the accesses.
 */
#include "platform/worker_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <atomic>
#include <memory>

#include "platform/event.h"
#include "platform/message_window.h"
#include "tests/platform/bounded.h"

namespace lumoxa {
namespace {

// Limit for the event waits here, so a routine whose release never comes still ends and can be
// joined.
constexpr uint32_t kBound = 10000;

TEST(WorkerThread, RoutineWaitsForResumeAndJoinWaitsForItsEnd) {
  std::atomic<bool> ran{false};
  // Manual reset and initially unset. It is declared before the worker, so it is destroyed after
  // the worker's destructor has joined the routine that refers to it.
  Event release(true, false);
  WorkerThread worker([&] {
    ran = true;
    // Holds the routine open. Without this wait the thread could end before the HasEnded check
    // below expects it to be running.
    release.Wait(kBound);
  });
  ASSERT_TRUE(worker.Create(ThreadPriority::kNormal));
  // Gives a routine that wrongly starts early the time to show itself. A correct worker passes
  // however long this takes.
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
  // The routine holds its own reference to the flag, so even a thread that outlived this test
  // would write to live memory.
  auto ran = std::make_shared<std::atomic<bool>>(false);
  {
    WorkerThread worker([ran] { *ran = true; });
    ASSERT_TRUE(worker.Create(ThreadPriority::kNormal));
    worker.Join();  // nothing to wait for
  }
  // Read after the destructor, so the check covers both the Join and the release of the thread.
  EXPECT_FALSE(ran->load());
}

TEST(WorkerThread, DestructorJoinsAResumedThread) {
  std::atomic<bool> finished{false};
  {
    WorkerThread worker([&] {
      // The delay makes a destructor that does not wait return while the flag is still false.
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
  // The granted priority is known before Resume. Either value passes, since a system may refuse
  // real-time scheduling to an ordinary process.
  const ThreadPriority granted = worker.GrantedPriority();
  EXPECT_TRUE(granted == ThreadPriority::kTimeCritical || granted == ThreadPriority::kNormal);
  worker.Resume();
  worker.Join();
  EXPECT_TRUE(ran.load());
}

TEST(WorkerThread, TheRoutineRunsAtThePriorityReportedAsGranted) {
  for (const ThreadPriority asked : {ThreadPriority::kNormal, ThreadPriority::kTimeCritical}) {
    // Matches neither scheduling policy, so a routine that never ran or could not read its policy
    // fails the comparison below.
    std::atomic<int> policy{-1};
    WorkerThread worker([&policy] {
      sched_param param{};
      int p = -1;
      if (pthread_getschedparam(pthread_self(), &p, &param) == 0) policy = p;
    });
    ASSERT_TRUE(worker.Create(asked));
    worker.Resume();
    worker.Join();
    const bool critical = worker.GrantedPriority() == ThreadPriority::kTimeCritical;
    // A request for normal priority must not be raised, while a time-critical one may fall back to
    // normal.
    if (asked == ThreadPriority::kNormal) {
      EXPECT_FALSE(critical);
    }
    EXPECT_EQ(policy.load(), critical ? SCHED_RR : SCHED_OTHER);
  }
}

TEST(WorkerThread, JoinServesSendsFromTheWorkerItWaitsFor) {
  // The joiner owns a window; each worker sends to it, some right before it
  // ends, while the joiner is already inside Join.
  const bool finished = test::FinishesWithin(30000, [] {
    // A plain int is enough: the handler runs on this thread, inside Join.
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
        // Each Send blocks until the handler has answered. The third comes right before the
        // routine ends, when the joiner may be waiting for nothing but that end.
        for (int k = 0; k < 3; ++k) answer = MessageWindows::Send(window, kMsgUser, i, 0);
      });
      ASSERT_TRUE(worker.Create(i % 2 ? ThreadPriority::kTimeCritical : ThreadPriority::kNormal));
      worker.Resume();
      worker.Join();
      // The handler adds 100 to the value sent, so iteration 7 must read 107. Join orders the
      // worker's write before this read.
      ASSERT_EQ(answer, i + 100);
    }
    EXPECT_EQ(served, kIterations * 3);
    MessageWindows::Destroy(window);
  });
  EXPECT_TRUE(finished) << "Join deadlocked against a worker sending to the joiner";
}

TEST(WorkerThread, AJoinRepeatedFromASendServedDuringJoinReturnsOnceTheThreadEnds) {
  // While the owner joins, a send it serves ends the worker and joins it
  // again from inside the handler; both joins return.
  Event release(true, false);
  WorkerThread worker([&release] { release.Wait(kBound); });
  bool innerJoined = false;
  const WindowHandle window =
      MessageWindows::Create([&](WindowHandle, uint32_t msg, WParam, LParam) {
        if (msg != kMsgUser) return intptr_t{0};
        // Must come before the inner Join, which would otherwise wait for a routine that is itself
        // still waiting for this event.
        release.Set();
        worker.Join();
        innerJoined = worker.HasEnded();
        return intptr_t{1};
      });
  ASSERT_TRUE(worker.Create(ThreadPriority::kNormal));
  worker.Resume();
  std::atomic<intptr_t> answer{0};
  std::thread sender([&] { answer = MessageWindows::Send(window, kMsgUser, 0, 0); });
  // The send can only be served inside the Join below.
  worker.Join();
  // The answer is stored only after Send returns, so the sender has to be joined before it is
  // read.
  sender.join();
  EXPECT_EQ(answer.load(), 1);
  EXPECT_TRUE(innerJoined);
  EXPECT_TRUE(worker.HasEnded());
  MessageWindows::Destroy(window);
}

// Sets its event when the thread that touched it has run out completely.
struct ThreadEndWitness {
  std::shared_ptr<Event> gone;
  ~ThreadEndWitness() {
    if (gone) gone->Set();
  }
};
thread_local ThreadEndWitness t_witness;

TEST(WorkerThread, ARoutineMayDestroyItsOwnWorker) {
  auto gone = std::make_shared<Event>(true, false);
  auto routineDone = std::make_shared<Event>(true, false);
  // The extra level lets the routine hold the place where its worker will be stored before that
  // worker exists.
  auto worker = std::make_shared<std::unique_ptr<WorkerThread>>();
  auto owned = std::make_unique<WorkerThread>([worker, gone, routineDone] {
    // The first use in this thread constructs its t_witness, whose destructor then runs at thread
    // exit, after the routine has returned.
    t_witness.gone = gone;
    worker->reset();  // as a worker that deletes itself when its work is done
    routineDone->Set();
  });
  // Valid only until Resume: from then on the routine may already have deleted the worker, so the
  // test goes on with the events alone.
  WorkerThread* raw = owned.get();
  *worker = std::move(owned);
  ASSERT_TRUE(raw->Create(ThreadPriority::kNormal));
  raw->Resume();
  EXPECT_EQ(routineDone->Wait(kBound), kWaitObject0);
  // The thread's own end (after the routine) must not touch the freed object.
  EXPECT_EQ(gone->Wait(kBound), kWaitObject0);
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
  // The worker has ended, so its post is already queued. Join has left it there, and the Pump
  // below delivers it.
  EXPECT_EQ(posts, 0);
  EXPECT_EQ(MessageWindows::Pump(), 1);
  EXPECT_EQ(posts, 1);
  MessageWindows::Destroy(window);
}

}  // namespace
}  // namespace lumoxa
