// What a frame's hand-overs between threads cost, in CPU time, on this
// machine: the floor under the viewer's cost per frame.
//
// A live frame goes from thread to thread: the bus's completion wakes the
// transfer thread, which stores the frame and wakes the display thread,
// which converts it and wakes the user-interface thread, which puts it on
// the screen and so wakes the X server. Each hand-over costs its waker a
// wake-up call and its sleeper a return from sleep, whatever either does
// with the frame. Here the threads do nothing else: a camera thread sets the
// first event once a frame period, a chain of 1 to 3 threads each waits for
// its event (with a time-out, as the viewer's threads wait) and sets the
// next, and a last thread outside the count takes the final one, as the X
// server takes the viewer's last. The figure is the chain's threads' own CPU
// time per frame, so a chain of three is the viewer's three threads with
// nothing but their hand-overs.
//
// Frame periods: 33 ms (30 fps) and 14 ms (70 fps). Both leave the CPUs idle
// between frames, so every wake finds its thread asleep, as in the viewer.

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <thread>
#include <vector>

#include "platform/event.h"

namespace lumoxa {
namespace {

// The viewer's threads wait with a time-out too; a frame always comes long
// before it.
constexpr uint32_t kWaitTimeoutMs = 1000;
constexpr int kWarmUpFrames = 10;

int64_t ThreadCpuNs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

void BM_HandOversPerFrame(benchmark::State& state) {
  const auto threads = static_cast<int>(state.range(0));
  const auto period = std::chrono::milliseconds(state.range(1));
  // events[0] wakes the first thread of the chain, events[threads] the last
  // thread outside the count.
  std::vector<std::unique_ptr<Event>> events;
  for (int i = 0; i <= threads; ++i) {
    events.push_back(std::make_unique<Event>(/*manualReset=*/false, /*initiallySet=*/false));
  }
  Event frameDone(false, false);
  std::atomic<bool> running{true};
  // Each chain thread's CPU time as it hands a frame on (read before its
  // hand-over, so that a frame's interval holds one hand-over and one return
  // from sleep, and the frame that ends the count has written it before the
  // count is read).
  std::vector<std::atomic<int64_t>> cpuNs(static_cast<size_t>(threads));
  std::vector<std::thread> chain;
  for (int i = 0; i < threads; ++i) {
    chain.emplace_back([&, i] {
      while (running.load()) {
        if (events[i]->Wait(kWaitTimeoutMs) == kWaitObject0) {
          cpuNs[static_cast<size_t>(i)].store(ThreadCpuNs());
          events[i + 1]->Set();
        }
      }
    });
  }
  std::thread last([&] {
    while (running.load()) {
      if (events[threads]->Wait(kWaitTimeoutMs) == kWaitObject0) {
        frameDone.Set();
      }
    }
  });
  auto frame = [&] {
    std::this_thread::sleep_for(period);
    events[0]->Set();
    frameDone.Wait(kWaitTimeoutMs);
  };
  auto chainCpuNs = [&] {
    int64_t sum = 0;
    for (const auto& ns : cpuNs) {
      sum += ns.load();
    }
    return sum;
  };

  // The threads' starts (stacks, first calls) stay out of the count.
  for (int i = 0; i < kWarmUpFrames; ++i) {
    frame();
  }
  const int64_t before = chainCpuNs();
  int64_t frames = 0;
  for (auto _ : state) {
    frame();
    ++frames;
  }
  const int64_t spent = chainCpuNs() - before;
  running.store(false);
  for (std::thread& t : chain) {
    t.join();
  }
  last.join();

  const double perFrameUs =
      frames > 0 ? static_cast<double>(spent) / 1e3 / static_cast<double>(frames) : 0;
  state.counters["cpu_us_per_frame"] = perFrameUs;
}

// The time of an iteration is the frame period; the counters carry the
// figures. Every case sees the same number of frames.
BENCHMARK(BM_HandOversPerFrame)
    ->ArgNames({"threads", "period_ms"})
    ->ArgsProduct({{1, 2, 3}, {33, 14}})
    ->Iterations(120)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace lumoxa

BENCHMARK_MAIN();
