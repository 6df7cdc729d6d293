// What the simulated camera's test scene costs per frame, against a memcpy of
// the same bytes: the share of a core that the isochronous engine spends
// drawing a stream.

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "driver/sim/test_scene.h"

namespace {

using lumoxa::sim::SceneSettings;
using lumoxa::sim::TestScene;

struct Coding {
  const char* name;
  int colorCode;
  uint32_t bytesPerPixelTimes2;  // bytes per pixel, doubled (YUV 4:1:1 has 1.5)
};

constexpr Coding kCodings[] = {{"mono8", 0, 2},  {"yuv411", 1, 3}, {"yuv422", 2, 4},
                               {"yuv444", 3, 6}, {"rgb8", 4, 6},   {"mono16", 5, 4},
                               {"rgb16", 6, 12}};

uint32_t FrameBytes(const Coding& c, uint32_t width, uint32_t height) {
  return width * height * c.bytesPerPixelTimes2 / 2;
}

// A frame under unchanged settings: what a steady stream costs.
void RenderFrame(benchmark::State& state, Coding coding, uint32_t width, uint32_t height) {
  SceneSettings settings;
  settings.colorCode = coding.colorCode;
  settings.width = width;
  settings.height = height;
  std::vector<uint8_t> frame(FrameBytes(coding, width, height));
  TestScene scene;
  uint64_t number = 0;
  scene.Render(settings, number++, frame.data(), static_cast<uint32_t>(frame.size()));
  for (auto _ : state) {
    scene.Render(settings, number++, frame.data(), static_cast<uint32_t>(frame.size()));
    benchmark::DoNotOptimize(frame.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * frame.size());
}

void Memcpy(benchmark::State& state, Coding coding, uint32_t width, uint32_t height) {
  std::vector<uint8_t> from(FrameBytes(coding, width, height), 0x5A);
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * from.size());
}

const bool kRegistered = [] {
  for (const Coding& c : kCodings) {
    benchmark::RegisterBenchmark((std::string("Scene/") + c.name + "/1600x1200").c_str(),
                                 RenderFrame, c, 1600u, 1200u);
  }
  benchmark::RegisterBenchmark("Memcpy/yuv422/1600x1200", Memcpy, kCodings[2], 1600u, 1200u);
  benchmark::RegisterBenchmark("Memcpy/rgb16/1600x1200", Memcpy, kCodings[6], 1600u, 1200u);
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
