// Cost of the live histogram per frame (HistogramBuilder::Compute: the
// conversion in cached bands and the four channels counted) against a memcpy
// of the same raw frame and against the conversion alone, at 640 x 480 and
// 1600 x 1200 YUV 4:2:2 and 1600 x 1200 Mono 8.
//
// The frames come from a pool larger than the last-level cache, as a ring
// frame does. Every case runs 7 repetitions in random interleaving with the
// others, so the ratios printed at the end come from one run with the
// machine's load spread alike. LUMOXA_BENCH_POOL_MIB sets the pool in MiB.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "image/color_converter.h"
#include "image/frame_histogram.h"

namespace {

using lumoxa::ColorConverter;
using lumoxa::FrameView;
using lumoxa::Histogram;
using lumoxa::HistogramBuilder;

// One input that every kind of case is measured on. The name does double duty: it ends the
// benchmark's name, as in "Memcpy/mono8/1600x1200", and keys the pool map, so two entries with the
// same name would share one pool.
struct Case {
  const char* name;
  int32_t code;
  int32_t width;
  int32_t height;
};

constexpr Case kCases[] = {{"yuv422/640x480", lumoxa::kColorYuv422, 640, 480},
                           {"yuv422/1600x1200", lumoxa::kColorYuv422, 1600, 1200},
                           {"mono8/1600x1200", lumoxa::kColorMono8, 1600, 1200}};

size_t PoolBytes() {
  // Unset, non-numeric, zero and negative values all fall back to 128 MiB; the shift by 20 turns
  // MiB into bytes.
  const char* env = std::getenv("LUMOXA_BENCH_POOL_MIB");
  const long mib = env != nullptr ? std::atol(env) : 0;
  return static_cast<size_t>(mib > 0 ? mib : 128) << 20;
}

// Frames one after the other in one pool, filled with a varied picture.
class FramePool {
 public:
  explicit FramePool(size_t frameBytes) : m_frameBytes(frameBytes) {
    // Only whole frames fit: at 128 MiB, frames of 1,920,000 bytes give 134217728 / 1920000 = 69
    // slots and the remainder is dropped. The minimum of two keeps successive calls of Next on
    // different memory even when a frame exceeds the pool size.
    const size_t count = std::max<size_t>(2, PoolBytes() / frameBytes);
    m_bytes.resize(count * frameBytes);
    uint32_t x = 12345;
    for (uint8_t& b : m_bytes) {
      // The unsigned product wraps modulo 2^32, and the top byte is taken because the low bits of
      // such a generator repeat after short periods. The fixed seed gives the same bytes in every
      // run.
      x = x * 1103515245u + 12345u;
      b = static_cast<uint8_t>(x >> 24);
    }
  }
  const uint8_t* Next() {
    const uint8_t* p = m_bytes.data() + m_next * m_frameBytes;
    m_next = (m_next + 1) % (m_bytes.size() / m_frameBytes);
    return p;
  }

 private:
  size_t m_frameBytes;
  std::vector<uint8_t> m_bytes;
  size_t m_next = 0;
};

size_t FrameBytes(const Case& c) {
  return ColorConverter::SourceRowBytes(c.code, c.width) * static_cast<size_t>(c.height);
}

// The pools are static, so each is filled once, before the timed loop of the first case that asks
// for it, and its position carries on through later repetitions and the other kinds of case.
// References stay valid because std::map doesn't move its elements on insertion.
FramePool& PoolFor(const Case& c) {
  static std::map<std::string, FramePool> pools;
  auto it = pools.find(c.name);
  if (it == pools.end()) it = pools.emplace(c.name, FramePool(FrameBytes(c))).first;
  return it->second;
}

void HistogramCase(benchmark::State& state, Case c) {
  ColorConverter converter;
  HistogramBuilder builder;
  Histogram h;
  FramePool& pool = PoolFor(c);
  const size_t bytes = FrameBytes(c);
  for (auto _ : state) {
    const FrameView view{c.code, c.width, c.height, pool.Next(), bytes};
    builder.Compute(converter, view, &h);
    benchmark::DoNotOptimize(h.counts[0][0]);
  }
}

void ConvertCase(benchmark::State& state, Case c) {
  ColorConverter converter;
  FramePool& pool = PoolFor(c);
  // One destination serves every iteration, so only the source walks through the pool.
  std::vector<uint8_t> bgr(ColorConverter::BgrStride(c.width) * static_cast<size_t>(c.height));
  for (auto _ : state) {
    converter.ConvertToBgr(c.code, bgr.data(), pool.Next(), c.width, c.height);
    benchmark::DoNotOptimize(bgr.data());
    // Together with the escaped pointer above, this makes the compiler treat the written image as
    // observed, so it can't drop the stores.
    benchmark::ClobberMemory();
  }
}

void MemcpyCase(benchmark::State& state, Case c) {
  FramePool& pool = PoolFor(c);
  const size_t bytes = FrameBytes(c);
  std::vector<uint8_t> copy(bytes);
  for (auto _ : state) {
    std::memcpy(copy.data(), pool.Next(), bytes);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
}

class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration) {
        // Times are in microseconds, the unit every case is registered with, and gather one entry
        // per repetition under the same name.
        m_times[run.run_name.str()].push_back(run.GetAdjustedRealTime());
        // A single repetition yields no median aggregate, so the run itself is shown instead.
        if (run.repetitions <= 1) shown.push_back(run);
      } else if (run.aggregate_name == "median") {
        shown.push_back(run);
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void Finalize() override {
    GetOutputStream().flush();
    std::printf("\nSummary (median ratios over one run; spread over repetitions)\n");
    for (const Case& c : kCases) {
      const double memcpy = Median(std::string("Memcpy/") + c.name);
      // Zero means no memcpy time was recorded, for instance when a filter left that case out, so
      // there is nothing to divide by.
      if (memcpy <= 0) continue;
      for (const char* kind : {"Histogram/", "Convert/"}) {
        const std::string name = std::string(kind) + c.name;
        const auto it = m_times.find(name);
        if (it == m_times.end()) continue;
        // Both ends are divided by the memcpy median, so the spread shows the case's own
        // variation: 190 to 220 us against 100 us prints 1.90-2.20.
        auto [low, high] = std::minmax_element(it->second.begin(), it->second.end());
        std::printf("%-28s %8.1f us  %5.2f x memcpy of the frame (%.2f-%.2f)\n", name.c_str(),
                    Median(name), Median(name) / memcpy, *low / memcpy, *high / memcpy);
      }
    }
    std::fflush(stdout);
    ConsoleReporter::Finalize();
  }

 private:
  // Sorts a copy, leaving the stored times in order of arrival. An even count averages the middle
  // two, so 1, 2, 3, 4 gives 2.5.
  double Median(const std::string& name) const {
    const auto it = m_times.find(name);
    if (it == m_times.end() || it->second.empty()) return 0;
    std::vector<double> t = it->second;
    std::sort(t.begin(), t.end());
    const size_t n = t.size();
    return n % 2 == 1 ? t[n / 2] : (t[n / 2 - 1] + t[n / 2]) / 2;
  }

  std::map<std::string, std::vector<double>> m_times;
};

bool HasFlag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    // Comparing only the flag's length lets "--benchmark_repetitions=3" match
    // "--benchmark_repetitions".
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  // These strings must outlive Initialize, since args holds pointers into them.
  std::string repetitions = "--benchmark_repetitions=7";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string minTime = "--benchmark_min_time=0.05";
  if (!HasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) {
    args.push_back(interleave.data());
  }
  if (!HasFlag(argc, argv, "--benchmark_min_time")) args.push_back(minTime.data());
  int count = static_cast<int>(args.size());
  // Added after the count is taken, so the list ends in a null pointer that isn't counted, as argv
  // does.
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  // Initialize has removed the flags it knows and lowered count, so whatever remains is unknown
  // and ends the program.
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  for (const Case& c : kCases) {
    // The three name prefixes here must match those Finalize looks up, or the summary skips the
    // case.
    benchmark::RegisterBenchmark((std::string("Memcpy/") + c.name).c_str(), MemcpyCase, c)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("Convert/") + c.name).c_str(), ConvertCase, c)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((std::string("Histogram/") + c.name).c_str(), HistogramCase, c)
        ->Unit(benchmark::kMicrosecond);
  }
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
