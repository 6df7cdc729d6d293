#pragma once
// Runs a scenario that could deadlock on a thread of its own and waits for it
// with a bound, so a broken build fails the test instead of hanging it. The
// scenario must keep everything it uses on its own stack or in shared_ptrs:
// on a time-out it is abandoned, still blocked.

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/event.h"

namespace lumoxa::test {

inline bool FinishesWithin(uint32_t timeoutMs, std::function<void()> scenario) {
  auto done = std::make_shared<Event>(true, false);
  std::thread runner([done, scenario = std::move(scenario)] {
    scenario();
    done->Set();
  });
  if (done->Wait(timeoutMs) != kWaitObject0) {
    runner.detach();
    return false;
  }
  runner.join();
  return true;
}

}  // namespace lumoxa::test

namespace lumoxa::test {

// Polls pred until it is true or timeoutMs passes; returns pred().
inline bool Eventually(const std::function<bool()>& pred, uint32_t timeoutMs = 5000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= deadline) return pred();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace lumoxa::test
