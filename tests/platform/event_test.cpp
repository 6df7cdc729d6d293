/*
 * Exercises Event in its auto-reset and manual-reset forms, with plain waits and through
 * Event::WaitAny. The first constructor argument selects manual reset and the second the initial
 * state. Waiter threads report through atomic counters, which the main thread polls between sets
 * and reads after joining. A wait of 0 probes an event without blocking, but on an auto-reset
 * event a successful probe also consumes the set.
 */
#include "platform/event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/platform/bounded.h"

namespace lumoxa {
namespace {

constexpr uint32_t kBound = 5000;  // ms: long enough never to be hit when things work

TEST(Event, AutoResetReleasesExactlyOneWaiterPerSet) {
  Event event(false, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(kBound) == kWaitObject0) ++released;
    });
  }
  // The next set comes only after the last was taken. Two sets on an event that is still set merge
  // into one, which would leave a waiter without its release.
  for (int set = 1; set <= 4; ++set) {
    event.Set();
    if (!test::Eventually([&] { return released.load() >= set; })) {
      ADD_FAILURE() << "set " << set << " released nobody";
      break;
    }
    // Give a wrongly released second waiter the chance to show.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(released.load(), set);
    EXPECT_FALSE(event.IsSetForTest());
  }
  // After a break some waiters are still blocked; the joins end because each wait is bounded by
  // kBound.
  for (auto& t : waiters) t.join();
}

TEST(Event, AutoResetClearsItselfWhenAWaitSucceeds) {
  Event event(false, true);
  EXPECT_EQ(event.Wait(0), kWaitObject0);
  EXPECT_EQ(event.Wait(0), kWaitTimeout);
  event.Set();
  event.Set();  // setting a set event changes nothing
  EXPECT_EQ(event.Wait(0), kWaitObject0);
  EXPECT_EQ(event.Wait(10), kWaitTimeout);
}

TEST(Event, ManualResetReleasesEveryWaiterAndStaysSetUntilReset) {
  Event event(true, false);
  std::atomic<int> released{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (event.Wait(kBound) == kWaitObject0) ++released;
    });
  }
  // No handshake is needed first: a thread that reaches Wait late still finds the event set.
  event.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(released.load(), 4);
  EXPECT_EQ(event.Wait(0), kWaitObject0);
  event.Reset();
  EXPECT_EQ(event.Wait(0), kWaitTimeout);
}

TEST(Event, WaitTimesOutAfterRoughlyTheGivenTime) {
  Event event(false, false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.Wait(30), kWaitTimeout);
  // Only the lower bound is checked, since a busy machine may wake the thread much later.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}

TEST(Event, WaitAnyReportsTheFirstSetEventAndConsumesOnlyThatOne) {
  Event a(false, false), b(false, true), c(false, true);
  Event* events[] = {&a, &b, &c};
  // Index 0 is unset, so b at index 1 wins and is cleared. The next call therefore reaches c at
  // index 2, and the third finds nothing.
  EXPECT_EQ(Event::WaitAny(events, 3, 0), kWaitObject0 + 1);
  EXPECT_FALSE(b.IsSetForTest());
  EXPECT_TRUE(c.IsSetForTest());
  EXPECT_EQ(Event::WaitAny(events, 3, 0), kWaitObject0 + 2);
  EXPECT_EQ(Event::WaitAny(events, 3, 0), kWaitTimeout);
}

TEST(Event, WaitAnyLeavesAManualResetEventSet) {
  Event stop(true, true), frame(false, false);
  Event* events[] = {&frame, &stop};
  EXPECT_EQ(Event::WaitAny(events, 2, 0), kWaitObject0 + 1);
  EXPECT_EQ(Event::WaitAny(events, 2, 0), kWaitObject0 + 1);
}

TEST(Event, WaitAnyWakesWhenAnotherThreadSetsOneEvent) {
  Event a(false, false), b(false, false);
  Event* events[] = {&a, &b};
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    b.Set();
  });
  EXPECT_EQ(Event::WaitAny(events, 2, kBound), kWaitObject0 + 1);
  setter.join();
  EXPECT_FALSE(a.IsSetForTest());
  EXPECT_FALSE(b.IsSetForTest());
  EXPECT_EQ(Event::WaitAny(events, 2, 20), kWaitTimeout);
}

TEST(Event, WaitAnyAndWaitTogetherLoseNoSetAndConsumeNoneTwice) {
  // A producer sets an auto-reset event many times, each time after the
  // previous one was taken; a plain waiter and a WaitAny waiter compete.
  constexpr int kRounds = 2000;
  Event item(false, false), stop(true, false);
  std::atomic<int> taken{0};
  auto consume = [&](bool any) {
    Event* events[] = {&item, &stop};
    for (;;) {
      // The plain waiter does not watch stop, so it wakes every 50 ms to look at it.
      const int r = any ? Event::WaitAny(events, 2, kBound) : item.Wait(50);
      if (r == kWaitObject0) {
        ++taken;
      } else if (stop.IsSetForTest()) {
        return;
      }
      if (any && r == kWaitObject0 + 1) return;
    }
  };
  std::thread plain(consume, false), any(consume, true);
  for (int i = 1; i <= kRounds; ++i) {
    item.Set();
    if (!test::Eventually([&] { return taken.load() >= i; })) {
      ADD_FAILURE() << "set " << i << " was lost";
      break;
    }
  }
  stop.Set();
  plain.join();
  any.join();
  // Fewer would mean a lost set, more that one set satisfied both waiters.
  EXPECT_EQ(taken.load(), kRounds);
}

TEST(Event, WaitAnyOnNoEventsTimesOut) {
  EXPECT_EQ(Event::WaitAny(nullptr, 0, kInfinite), kWaitTimeout);
}

}  // namespace
}  // namespace lumoxa
