// Per-frame cost of the ring: storing a completed read into the next slot,
// copying a slot out, and reading one in place as the display does, each
// against a plain memcpy of the same bytes between buffers as far apart.
// Sizes: 640 x 480 and 1600 x 1200 YUV 4:2:2 (2 bytes per pixel).
//
// The ring is as large as the viewer's is against the caches: at least twice
// the last-level cache (and 64 MiB, at most 600 MiB), so a slot comes round only after the
// cache has been flushed through, as in the live viewer, where a frame is
// stored into memory that has not been near the cache for seconds. Its pages
// are all touched first, except in the first-pass case, which stores into a
// fresh ring as a stream's first seconds do (the ring's huge pages keep the
// faults to one per 2 MiB; the kernel's zeroing of each page remains).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "stream/frame_ring.h"

namespace lumoxa {
namespace {

// Slots of frameBytes that make a ring at least twice the last-level cache,
// and never more than the viewer's largest ring (600 MiB; some virtual
// machines report a last-level cache of hundreds of MiB).
int32_t SlotsFor(size_t frameBytes) {
  const long llc = sysconf(_SC_LEVEL3_CACHE_SIZE);
  const size_t cache = llc > 0 ? static_cast<size_t>(llc) : 0;
  const size_t ringBytes =
      std::min<size_t>(std::max<size_t>(2 * cache, size_t{64} << 20), size_t{600} << 20);
  return static_cast<int32_t>((ringBytes + frameBytes - 1) / frameBytes);
}

// A read buffer holding one frame, as the transfer thread owns it.
std::vector<uint8_t> ReadBuffer(int32_t frameBytes) {
  std::vector<uint8_t> read(static_cast<size_t>(frameBytes) + 16, 0x5A);
  read[4] = read[5] = read[6] = read[7] = 0;  // status 0
  return read;
}

// A ring whose pages are all touched, so that first-touch faults stay out of
// the steady cases.
struct Setup {
  explicit Setup(int32_t frameBytes) : read(ReadBuffer(frameBytes)), slots(SlotsFor(frameBytes)) {
    ring.AllocateRing(frameBytes, slots);
    for (int32_t i = 0; i < slots; ++i) Store();
  }
  void Store() {
    ring.StoreFrame(read.data(), read.size(), static_cast<uint32_t>(read.size() - 16), nullptr);
  }
  FrameRing ring;
  std::vector<uint8_t> read;
  int32_t slots;
};

void SetCounters(benchmark::State& state, int32_t slots) {
  state.SetBytesProcessed(state.iterations() * state.range(0));
  state.counters["ring_MiB"] =
      static_cast<double>(state.range(0)) * slots / static_cast<double>(1 << 20);
}

void BM_StoreFrame(benchmark::State& state) {
  Setup setup(static_cast<int32_t>(state.range(0)));
  for (auto _ : state) {
    setup.Store();
    benchmark::ClobberMemory();
  }
  SetCounters(state, setup.slots);
}

// Stores into fresh rings: the first pass over each page. Making and freeing
// the rings is not timed.
void BM_StoreFrameFirstPass(benchmark::State& state) {
  const auto frameBytes = static_cast<int32_t>(state.range(0));
  const std::vector<uint8_t> read = ReadBuffer(frameBytes);
  const int32_t slots = SlotsFor(static_cast<size_t>(frameBytes));
  auto ring = std::make_unique<FrameRing>();
  ring->AllocateRing(frameBytes, slots);
  int32_t stored = 0;
  for (auto _ : state) {
    if (stored == slots) {
      state.PauseTiming();
      ring = std::make_unique<FrameRing>();
      ring->AllocateRing(frameBytes, slots);
      stored = 0;
      state.ResumeTiming();
    }
    ring->StoreFrame(read.data(), read.size(), static_cast<uint32_t>(read.size() - 16), nullptr);
    ++stored;
    benchmark::ClobberMemory();
  }
  SetCounters(state, slots);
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
  SetCounters(state, setup.slots);
}

// The display's access: the slot read where it lies (here summed, as a
// conversion reads it once), with no copy.
void BM_ReadSlotInPlace(benchmark::State& state) {
  Setup setup(static_cast<int32_t>(state.range(0)));
  int32_t slot = 0;
  for (auto _ : state) {
    uint64_t sum = 0;
    setup.ring.ReadSlot(slot++, [&sum](const uint8_t* bytes, size_t size) {
      for (size_t i = 0; i + 8 <= size; i += 8) {
        uint64_t word;
        std::memcpy(&word, bytes + i, 8);
        sum += word;
      }
    });
    benchmark::DoNotOptimize(sum);
  }
  SetCounters(state, setup.slots);
}

// The same bytes moved between the same kind of buffers: a read buffer into
// the slots of a block as large as the ring.
void BM_Memcpy(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0));
  const int32_t slotCount = SlotsFor(bytes);
  std::vector<uint8_t> source(bytes, 0x5A);
  std::vector<uint8_t> slots(bytes * static_cast<size_t>(slotCount), 1);
  size_t slot = 0;
  for (auto _ : state) {
    std::memcpy(slots.data() + (slot++ % static_cast<size_t>(slotCount)) * bytes, source.data(),
                bytes);
    benchmark::ClobberMemory();
  }
  SetCounters(state, slotCount);
}

BENCHMARK(BM_StoreFrame)->Arg(614400)->Arg(3840000);
BENCHMARK(BM_StoreFrameFirstPass)->Arg(614400)->Arg(3840000);
BENCHMARK(BM_CopyFrame)->Arg(614400)->Arg(3840000);
BENCHMARK(BM_ReadSlotInPlace)->Arg(614400)->Arg(3840000);
BENCHMARK(BM_Memcpy)->Arg(614400)->Arg(3840000);

}  // namespace
}  // namespace lumoxa

BENCHMARK_MAIN();
