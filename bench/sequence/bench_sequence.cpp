// What the sequence writer (camera/) spends on one 640 x 480 YUV 4:2:2 frame
// written as a BMP (conversion to BGR, the file through a temporary name and
// a rename), against a memcpy of the frame. At 30 fps a frame is due every
// 33 ms: the writer keeps up while its cost per frame stays well below that.
//
// Files go to a scratch folder in the temporary directory (put TMPDIR on the
// disk that a sequence would go to) and are removed afterwards.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "camera/c1394_dcam.h"
#include "camera/frame_sequence_writer.h"
#include "camera/still_output.h"

namespace {

constexpr int32_t kWidth = 640;
constexpr int32_t kHeight = 480;
constexpr int32_t kYuv422 = 2;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 2;

std::vector<uint8_t> Frame() {
  std::vector<uint8_t> frame(kFrameBytes);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
  return frame;
}

struct Scratch {
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "bench-seq-XXXXXX").string();
    path = mkdtemp(pattern.data()) != nullptr ? pattern : std::string(".");
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

void BM_MemcpyFrame(benchmark::State& state) {
  const std::vector<uint8_t> frame = Frame();
  std::vector<uint8_t> copy(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(copy.data(), frame.data(), kFrameBytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_MemcpyFrame);

// One frame converted and written as a BMP file, as the writer thread does.
void BM_WriteBmpFrame(benchmark::State& state) {
  Scratch scratch;
  lumoxa::C1394Dcam camera;
  camera.BuildColorTables(0, 10);
  const std::vector<uint8_t> frame = Frame();
  lumoxa::StillOutput output(camera, lumoxa::FrameFormat{kYuv422, kWidth, kHeight, kFrameBytes},
                             lumoxa::JpegSettings{});
  int64_t n = 0;
  for (auto _ : state) {
    const std::string path = scratch.path + "/f-" + std::to_string(n++ % 64) + ".bmp";
    if (!output.Write(path, lumoxa::StillType::kBmp, frame.data()).empty()) {
      state.SkipWithError("write failed");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}
BENCHMARK(BM_WriteBmpFrame)->Unit(benchmark::kMillisecond);

// The whole hand-over: 90 frames (3 s at 30 fps) offered to the writer as
// fast as they come; the counter reports how many it had to skip.
void BM_SequenceOf90Frames(benchmark::State& state) {
  Scratch scratch;
  lumoxa::C1394Dcam camera;
  camera.BuildColorTables(0, 10);
  const std::vector<uint8_t> frame = Frame();
  uint64_t skipped = 0;
  for (auto _ : state) {
    lumoxa::FrameSequenceWriter writer(camera,
                                       lumoxa::FrameFormat{kYuv422, kWidth, kHeight, kFrameBytes},
                                       lumoxa::JpegSettings{}, scratch.path + "/s-%03d.bmp");
    for (uint64_t k = 1; k <= 90; ++k) {
      uint8_t* buffer = writer.Acquire();
      if (buffer == nullptr) continue;
      std::memcpy(buffer, frame.data(), kFrameBytes);
      writer.Submit(k);
      // Frames of a 30 fps camera come 33 ms apart.
      usleep(33333);
    }
    writer.Finish();
    skipped += writer.Skipped();
  }
  state.counters["skipped"] = static_cast<double>(skipped);
}
BENCHMARK(BM_SequenceOf90Frames)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
