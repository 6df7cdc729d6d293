// What the Linux backend spends putting a frame together from received
// packets (the frame assembler, as the event thread feeds it from the mapped
// packet buffer), against a plain memcpy of the same bytes. Sizes: 640 x 480
// and 1600 x 1200 YUV 4:2:2 in packets of 2560 and 4096 bytes.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "driver/linux/frame_assembler.h"

namespace lumoxa::linux_fw {
namespace {

constexpr uint32_t kFrameStartSy = 1;

// One frame's packets laid out as slots of a packet buffer.
struct Packets {
  Packets(uint32_t frame, uint32_t packet)
      : frameBytes(frame),
        packetBytes(packet),
        count((frame + packet - 1) / packet),
        buffer(static_cast<size_t>(count) * packet, 0x5A) {}
  uint32_t frameBytes;
  uint32_t packetBytes;
  uint32_t count;
  std::vector<uint8_t> buffer;
};

void BM_AssembleFrame(benchmark::State& state) {
  Packets packets(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  FrameAssembler assembler;
  assembler.Reset(packets.count * packets.packetBytes, state.range(2) != 0, kFrameStartSy);
  for (auto _ : state) {
    int frames = 0;
    for (uint32_t i = 0; i < packets.count; ++i) {
      frames += assembler.Packet(i == 0 ? kFrameStartSy : 0,
                                 packets.buffer.data() + size_t{i} * packets.packetBytes,
                                 packets.packetBytes);
    }
    benchmark::DoNotOptimize(frames);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_MemcpyFrame(benchmark::State& state) {
  Packets packets(static_cast<uint32_t>(state.range(0)), static_cast<uint32_t>(state.range(1)));
  std::vector<uint8_t> frame(packets.buffer.size());
  for (auto _ : state) {
    std::memcpy(frame.data(), packets.buffer.data(), packets.buffer.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// {frame bytes, packet bytes, sync}
#define LUMOXA_FRAME_SIZES \
  Args({640 * 480 * 2, 2560, 1})->Args({640 * 480 * 2, 2560, 0})->Args({1600 * 1200 * 2, 4096, 1})

BENCHMARK(BM_AssembleFrame)->LUMOXA_FRAME_SIZES;
BENCHMARK(BM_MemcpyFrame)->LUMOXA_FRAME_SIZES;

}  // namespace
}  // namespace lumoxa::linux_fw

BENCHMARK_MAIN();
