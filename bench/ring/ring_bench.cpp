// Per-frame cost of the ring: storing a completed read into the next slot and
// copying a slot out, each against a plain memcpy of the same bytes.
// Sizes: 640 x 480 and 1600 x 1200 YUV 4:2:2 (2 bytes per pixel).

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "stream/frame_ring.h"

namespace lumoxa {
namespace {

constexpr int32_t kSlots = 4;

// A ring whose pages are all touched, so that first-touch faults stay out of
// the measurement, and a read buffer holding one frame.
struct Setup {
  explicit Setup(int32_t frameBytes) : read(static_cast<size_t>(frameBytes) + 16, 0x5A) {
    read[4] = read[5] = read[6] = read[7] = 0;  // status 0
    ring.AllocateRing(frameBytes, kSlots);
    for (int32_t i = 0; i < kSlots; ++i) Store();
  }
  void Store() {
    ring.StoreFrame(read.data(), read.size(), static_cast<uint32_t>(read.size() - 16), nullptr);
  }
  FrameRing ring;
  std::vector<uint8_t> read;
};

void BM_StoreFrame(benchmark::State& state) {
  Setup setup(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    setup.Store();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_CopyFrame(benchmark::State& state) {
  Setup setup(static_cast<int32_t>(state.range(0)));
  std::vector<uint8_t> destination(static_cast<size_t>(state.range(0)));
  int32_t slot = 0;
  for (auto _ : state) {
    int32_t copied = 0;
    setup.ring.CopyRingFrame(destination.data(), slot++, &copied);
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// The same bytes moved between the same kind of buffers: a read buffer into
// one of kSlots frame-sized slots.
void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  std::vector<uint8_t> source(bytes, 0x5A);
  std::vector<uint8_t> slots(bytes * kSlots, 1);
  size_t slot = 0;
  for (auto _ : state) {
    std::memcpy(slots.data() + (slot++ % kSlots) * bytes, source.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_StoreFrame)->Arg(614400)->Arg(3840000);
BENCHMARK(BM_CopyFrame)->Arg(614400)->Arg(3840000);
BENCHMARK(BM_Memcpy)->Arg(614400)->Arg(3840000);

}  // namespace
}  // namespace lumoxa

BENCHMARK_MAIN();
