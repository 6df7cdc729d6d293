/*
 * Checks MessageWindows, where a window is a handler owned by the thread that created it. A sent
 * message makes the sender wait for the handler's result, while a posted one stays queued until
 * the owner pumps. A send from another thread needs the owner to take part, so helper threads send
 * while the owner runs Pump, PumpUntil or ServeSendsUntil, and are joined afterwards. Other tests
 * follow a window through refusal, destruction and the end of its thread, after which Send must
 * return 0 instead of blocking.
 */
#include "platform/message_window.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/event.h"
#include "tests/platform/bounded.h"

namespace lumoxa {
namespace {

constexpr uint32_t kBound = 10000;

struct Received {
  uint32_t message;
  WParam wparam;
  std::thread::id thread;
};

// A window that records what it receives and answers wparam + 1.
class RecordingWindow {
 public:
  // The handler keeps this, so the object must stay at one address until its destructor has
  // destroyed the window.
  RecordingWindow()
      : m_handle(MessageWindows::Create([this](WindowHandle, uint32_t msg, WParam w, LParam) {
          m_received.push_back({msg, w, std::this_thread::get_id()});
          // Adding one makes the answer depend on wparam and, for wparam 0, differ from the 0 that
          // Send returns when no window answers.
          return static_cast<intptr_t>(w + 1);
        })) {}
  // Must run on the creating thread, because Destroy refuses any other.
  ~RecordingWindow() { MessageWindows::Destroy(m_handle); }
  WindowHandle Handle() const { return m_handle; }
  const std::vector<Received>& ReceivedMessages() const { return m_received; }

 private:
  // Declared before m_handle because Create already calls the handler with kMsgCreate while
  // m_handle is being initialised. In the other order the handler would append to a vector not yet
  // constructed.
  std::vector<Received> m_received;  // touched only on the owner thread
  WindowHandle m_handle;
};

TEST(MessageWindows, CreateDeliversCreateFirstAndGivesDistinctHandlesOfThisProcess) {
  RecordingWindow a, b;
  ASSERT_NE(a.Handle(), 0u);
  ASSERT_NE(b.Handle(), 0u);
  EXPECT_NE(a.Handle(), b.Handle());
  // The low 10 bits tell windows of one process apart and the upper 22 hold the process id, hence
  // the mask. Process 5000 gets handles from 5120000 to 5121023.
  EXPECT_EQ(a.Handle() >> 10, static_cast<uint32_t>(getpid()) & 0x3FFFFFu);
  ASSERT_EQ(a.ReceivedMessages().size(), 1u);
  EXPECT_EQ(a.ReceivedMessages()[0].message, kMsgCreate);
  EXPECT_TRUE(MessageWindows::IsWindow(a.Handle()));
}

// Handles end up in shared memory that other processes read: a handle made by
// another process must never name one of ours.
TEST(MessageWindows, HandleOfAnotherProcessNamesNoWindowHere) {
  RecordingWindow mine;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const WindowHandle theirs =
        MessageWindows::Create([](WindowHandle, uint32_t, WParam, LParam) { return intptr_t{0}; });
    const ssize_t written = write(fds[1], &theirs, sizeof theirs);
    // _exit skips the exit handlers and destructors copied from the parent, so the child does not
    // run the parent's cleanup.
    _exit(written == sizeof theirs ? 0 : 1);
  }
  WindowHandle theirs = 0;
  ASSERT_EQ(read(fds[0], &theirs, sizeof theirs), static_cast<ssize_t>(sizeof theirs));
  int status = 0;
  waitpid(child, &status, 0);
  close(fds[0]);
  close(fds[1]);
  ASSERT_NE(theirs, 0u);
  EXPECT_NE(theirs, mine.Handle());
  EXPECT_FALSE(MessageWindows::IsWindow(theirs));
  EXPECT_EQ(MessageWindows::Send(theirs, kMsgUser, 0, 0), 0);
}

TEST(MessageWindows, CreateFailsWhenTheHandlerRefusesCreate) {
  std::vector<uint32_t> seen;
  const WindowHandle w = MessageWindows::Create([&](WindowHandle, uint32_t msg, WParam, LParam) {
    seen.push_back(msg);
    // Answering -1 to kMsgCreate refuses the window. Create then returns 0, yet the handler still
    // gets kMsgDestroy.
    return msg == kMsgCreate ? intptr_t{-1} : intptr_t{0};
  });
  EXPECT_EQ(w, 0u);
  EXPECT_EQ(seen, (std::vector<uint32_t>{kMsgCreate, kMsgDestroy}));
}

TEST(MessageWindows, DestroySendsDestroyThenForgetsTheWindow) {
  std::vector<uint32_t> seen;
  const WindowHandle w = MessageWindows::Create([&](WindowHandle, uint32_t msg, WParam, LParam) {
    seen.push_back(msg);
    return 0;
  });
  ASSERT_TRUE(MessageWindows::Post(w, kMsgUser, 0, 0));
  EXPECT_TRUE(MessageWindows::Destroy(w));
  EXPECT_FALSE(MessageWindows::IsWindow(w));
  EXPECT_FALSE(MessageWindows::Destroy(w));
  EXPECT_EQ(MessageWindows::Pump(), 0) << "a message queued for a destroyed window was delivered";
  EXPECT_EQ(seen, (std::vector<uint32_t>{kMsgCreate, kMsgDestroy}));
  EXPECT_EQ(MessageWindows::Send(w, kMsgUser, 0, 0), 0);
  EXPECT_FALSE(MessageWindows::Post(w, kMsgUser, 0, 0));
}

TEST(MessageWindows, OnlyTheOwnerThreadMayDestroyAWindow) {
  RecordingWindow window;
  // Starts true so that the false expected below can only come from Destroy's answer.
  bool destroyed = true;
  std::thread other([&] { destroyed = MessageWindows::Destroy(window.Handle()); });
  other.join();
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(MessageWindows::IsWindow(window.Handle()));
}

TEST(MessageWindows, SendOnTheOwnerThreadCallsTheHandlerDirectly) {
  RecordingWindow window;
  EXPECT_EQ(MessageWindows::Send(window.Handle(), kMsgUser, 41, 0), 42);
  // Entry 0 is the kMsgCreate from construction, so the sent message is entry 1.
  ASSERT_EQ(window.ReceivedMessages().size(), 2u);
  EXPECT_EQ(window.ReceivedMessages()[1].thread, std::this_thread::get_id());
}

TEST(MessageWindows, SendFromAnotherThreadRunsOnTheOwnerAndReturnsItsResult) {
  RecordingWindow window;
  std::atomic<intptr_t> result{0};
  std::thread sender([&] { result = MessageWindows::Send(window.Handle(), kMsgUser, 6, 0); });
  // The sender stays blocked until this thread runs the handler. The initial 0 means no answer
  // yet, which works because wparam 6 is answered with 7.
  EXPECT_TRUE(MessageWindows::PumpUntil([&] { return result.load() != 0; }, kBound));
  sender.join();
  EXPECT_EQ(result.load(), 7);
  ASSERT_EQ(window.ReceivedMessages().size(), 2u);
  EXPECT_EQ(window.ReceivedMessages()[1].thread, std::this_thread::get_id());
}

TEST(MessageWindows, PumpHandlesSendsAndPostsInTheOrderTheyCame) {
  RecordingWindow window;
  MessageWindows::Post(window.Handle(), kMsgUser, 1, 0);
  Event sendQueued(true, false);
  // Installed after the first post, so the event can only report the send from the other thread.
  MessageWindows::SetWakeHook([&] { sendQueued.Set(); });
  std::thread sender([&] { MessageWindows::Send(window.Handle(), kMsgUser, 2, 0); });
  // Once the hook has run, message 2 is in the queue, which fixes its place before the post of 3.
  ASSERT_EQ(sendQueued.Wait(kBound), kWaitObject0);
  MessageWindows::SetWakeHook(nullptr);
  MessageWindows::Post(window.Handle(), kMsgUser, 3, 0);
  // The count covers the send as well as both posts. Handling the send also releases the sender,
  // so the join below can return.
  EXPECT_EQ(MessageWindows::Pump(), 3);
  sender.join();
  std::vector<WParam> order;
  for (const Received& r : window.ReceivedMessages()) {
    if (r.message == kMsgUser) order.push_back(r.wparam);
  }
  EXPECT_EQ(order, (std::vector<WParam>{1, 2, 3}));
}

TEST(MessageWindows, ServeSendsLeavesPostsQueued) {
  RecordingWindow window;
  MessageWindows::Post(window.Handle(), kMsgUser, 1, 0);
  std::thread sender([&] { MessageWindows::Send(window.Handle(), kMsgUser, 2, 0); });
  // Two entries mean kMsgCreate and the send. The post was queued earlier but must be passed over,
  // and Pump delivers it afterwards.
  EXPECT_TRUE(MessageWindows::ServeSendsUntil([&] { return window.ReceivedMessages().size() == 2; },
                                              kBound));
  sender.join();
  ASSERT_EQ(window.ReceivedMessages().size(), 2u);
  EXPECT_EQ(window.ReceivedMessages()[1].wparam, 2u);
  EXPECT_EQ(MessageWindows::Pump(), 1);
  EXPECT_EQ(window.ReceivedMessages().back().wparam, 1u);
}

TEST(MessageWindows, WakeHookRunsWhenAnotherThreadQueuesAMessage) {
  RecordingWindow window;
  std::atomic<int> wakes{0};
  MessageWindows::SetWakeHook([&] { ++wakes; });
  std::thread poster([&] { MessageWindows::Post(window.Handle(), kMsgUser, 0, 0); });
  poster.join();
  MessageWindows::SetWakeHook(nullptr);
  EXPECT_EQ(wakes.load(), 1);
  // Waiting reports the queued message without taking it, so Pump still finds it; after that the
  // wait times out.
  EXPECT_TRUE(MessageWindows::WaitForMessages(0));
  EXPECT_EQ(MessageWindows::Pump(), 1);
  EXPECT_FALSE(MessageWindows::WaitForMessages(10));
}

TEST(MessageWindows, TwoThreadsSendingToEachOtherDoNotDeadlock) {
  // Both threads send at the same time; the peer's handler even sends back to
  // the main thread's window from inside a send it is serving.
  const bool finished = test::FinishesWithin(kBound, [] {
    constexpr int kRounds = 200;
    struct Shared {
      std::atomic<WindowHandle> peerWindow{0};
      Event peerReady{true, false};
      std::atomic<bool> peerDone{false};
      std::atomic<bool> mainDone{false};
      std::atomic<MessageWindows::ThreadToken> peerThread{0};
    };
    auto shared = std::make_shared<Shared>();
    // The thread running this body owns the window mine and must be woken by token when the peer
    // finishes.
    const MessageWindows::ThreadToken mainThread = MessageWindows::CurrentThread();
    const WindowHandle mine =
        MessageWindows::Create([](WindowHandle, uint32_t msg, WParam w, LParam) {
          return msg == kMsgUser ? static_cast<intptr_t>(w * 2) : intptr_t{0};
        });
    std::thread peer([=] {
      const WindowHandle own =
          MessageWindows::Create([=](WindowHandle, uint32_t msg, WParam w, LParam) {
            if (msg != kMsgUser) return intptr_t{0};
            // Runs while the main thread is itself blocked in Send, so that thread must serve this
            // nested send while it waits. For 3 the inner send gives 6 and the main thread gets 7.
            return MessageWindows::Send(mine, kMsgUser, w, 0) + 1;
          });
      shared->peerThread = MessageWindows::CurrentThread();
      shared->peerWindow = own;
      // Set last, so the main thread finds the peer's window and thread token stored when its wait
      // returns.
      shared->peerReady.Set();
      for (int i = 0; i < kRounds; ++i) {
        EXPECT_EQ(MessageWindows::Send(mine, kMsgUser, i, 0), i * 2);
      }
      shared->peerDone = true;
      // The flag is stored before the wake, so the woken thread sees it. ServeSendsUntil over
      // there has no time limit of its own.
      MessageWindows::WakeThread(mainThread);
      // Finishing its own sends is not enough: the peer must keep serving until the main thread's
      // sends are done, or those would lose their window.
      MessageWindows::ServeSendsUntil([=] { return shared->mainDone.load(); }, kInfinite);
      MessageWindows::Destroy(own);
    });
    shared->peerReady.Wait(kInfinite);
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_EQ(MessageWindows::Send(shared->peerWindow, kMsgUser, i, 0), i * 2 + 1);
    }
    shared->mainDone = true;
    MessageWindows::WakeThread(shared->peerThread);
    MessageWindows::ServeSendsUntil([=] { return shared->peerDone.load(); }, kInfinite);
    peer.join();
    MessageWindows::Destroy(mine);
  });
  EXPECT_TRUE(finished) << "cross sends deadlocked";
}

TEST(MessageWindows, SendToAWindowWhoseThreadEndedReturnsZero) {
  WindowHandle orphan = 0;
  std::thread owner([&] {
    // The thread ends without destroying its window. The answer 5 would show that the handler had
    // run, so it cannot be mistaken for the expected 0.
    orphan = MessageWindows::Create([](WindowHandle, uint32_t, WParam, LParam) { return 5; });
  });
  owner.join();
  ASSERT_NE(orphan, 0u);
  EXPECT_TRUE(test::FinishesWithin(
      kBound, [orphan] { EXPECT_EQ(MessageWindows::Send(orphan, kMsgUser, 0, 0), 0); }));
  EXPECT_FALSE(MessageWindows::IsWindow(orphan));
}

TEST(MessageWindows, PendingSendsAreReleasedWithZeroWhenTheOwnerEndsOrDestroys) {
  // The owner never pumps: it destroys its window (or ends) with the send queued.
  for (const bool destroy : {true, false}) {
    SCOPED_TRACE(destroy ? "window destroyed" : "owner thread ended");
    auto window = std::make_shared<std::atomic<WindowHandle>>(0);
    auto created = std::make_shared<Event>(true, false);
    auto release = std::make_shared<Event>(true, false);
    std::thread owner([=] {
      window->store(
          MessageWindows::Create([](WindowHandle, uint32_t, WParam, LParam) { return 9; }));
      created->Set();
      release->Wait(kBound);
      if (destroy) MessageWindows::Destroy(window->load());
    });
    created->Wait(kBound);
    MessageWindows::SetWakeHook(nullptr);
    // Marks a send that has not returned, since 0 is the expected result and 9 would mean the
    // handler ran.
    std::atomic<intptr_t> result{-1};
    std::thread sender([&] { result = MessageWindows::Send(window->load(), kMsgUser, 0, 0); });
    // The owner thread's queue is what the sender lands in; let it get there.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Should the sender still be late, Send finds no window and also gives 0, so a slow start
    // cannot fail the test.
    release->Set();
    owner.join();
    EXPECT_TRUE(test::Eventually([&] { return result.load() != -1; }, kBound));
    EXPECT_EQ(result.load(), 0);
    if (result.load() != -1)
      sender.join();
    else
      sender.detach();
  }
}

TEST(MessageWindows, AllWindowsListsTheWindowsThatExist) {
  RecordingWindow a;
  std::vector<WindowHandle> all = MessageWindows::AllWindows();
  EXPECT_NE(std::find(all.begin(), all.end(), a.Handle()), all.end());
  WindowHandle b;
  {
    RecordingWindow gone;
    // The handle is kept past the block, where the destructor removes the window it names.
    b = gone.Handle();
  }
  all = MessageWindows::AllWindows();
  EXPECT_EQ(std::find(all.begin(), all.end(), b), all.end());
}

TEST(MessageWindows, PumpUntilGivesUpAfterTheTimeOut) {
  EXPECT_FALSE(MessageWindows::PumpUntil([] { return false; }, 20));
  std::atomic<bool> flag{false};
  // The setter neither queues a message nor calls WakeThread, so PumpUntil has to notice the
  // change by checking the condition again.
  std::thread setter([&] { flag = true; });
  EXPECT_TRUE(MessageWindows::PumpUntil([&] { return flag.load(); }, kBound));
  setter.join();
}

}  // namespace
}  // namespace lumoxa
