// What streaming 640 x 480 YUV 4:2:2 at 30 fps costs the process: lumoxasrc
// into a fakesink, lumoxa-grab receiving the same frames without saving
// them, and videotestsrc into a fakesink with the same caps. Each case runs
// kFrames frames of the live stream (3 s); its CPU time (all threads of the
// process, the simulated camera's included for the first two) is given per
// frame, so the cases compare side by side within one run. Run with
// --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <sstream>
#include <string>

#include "gst/pipeline_run.h"
#include "gst/static_element.h"
#include "tools/lumoxa-grab/grab_options.h"
#include "tools/lumoxa-grab/grab_session.h"

namespace {

constexpr int kFrames = 90;
constexpr const char* kCaps = "video/x-raw,format=UYVY,width=640,height=480,framerate=30/1";

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

constexpr int kPipelineTimeoutSeconds = 60;

// Frame copies per frame, by the code each case runs (not measured): the
// transfer thread stores the driver's buffer into a ring slot; lumoxasrc
// copies the slot into a pooled GstBuffer; lumoxa-grab without outputs
// copies nothing more; videotestsrc draws into its buffer.
void Report(benchmark::State& state, double cpuSeconds, int runs) {
  state.counters["cpu_us_per_frame"] = cpuSeconds * 1e6 / (static_cast<double>(runs) * kFrames);
}

// range(0): 1 = the element's own ring (ring-slots 32), 0 = the viewer's
// ring as lumoxa-grab has it (ring-slots=0 buffer-rate=0: 10 % of the free
// memory, at most 600 MiB), whose fresh pages the stream touches one after
// the other.
void BM_LumoxasrcToFakesink(benchmark::State& state) {
  const std::string ring = state.range(0) != 0 ? "" : " ring-slots=0 buffer-rate=0";
  const std::string pipeline =
      "lumoxasrc num-buffers=" + std::to_string(kFrames) + ring + " ! " + kCaps + " ! fakesink";
  double cpu = 0;
  int runs = 0;
  for (auto _ : state) {
    const double before = ProcessCpuSeconds();
    if (!lumoxa::PipelineRun::ToEnd(pipeline, kPipelineTimeoutSeconds)) {
      state.SkipWithError("the pipeline failed");
    }
    cpu += ProcessCpuSeconds() - before;
    ++runs;
  }
  Report(state, cpu, runs);
}

void BM_LumoxaGrabReceiving(benchmark::State& state) {
  lumoxa::GrabOptions options;
  options.frames = kFrames;
  options.bufferRate = 0;
  options.quiet = true;
  options.simOptionsGiven = true;  // the default camera
  double cpu = 0;
  int runs = 0;
  for (auto _ : state) {
    std::ostringstream out, err;
    const double before = ProcessCpuSeconds();
    if (lumoxa::GrabSession(options, out, err).Run() != 0) {
      state.SkipWithError(err.str().c_str());
    }
    cpu += ProcessCpuSeconds() - before;
    ++runs;
  }
  Report(state, cpu, runs);
}

void BM_VideotestsrcToFakesink(benchmark::State& state) {
  const std::string pipeline = "videotestsrc is-live=true num-buffers=" + std::to_string(kFrames) +
                               " ! " + kCaps + " ! fakesink";
  double cpu = 0;
  int runs = 0;
  for (auto _ : state) {
    const double before = ProcessCpuSeconds();
    if (!lumoxa::PipelineRun::ToEnd(pipeline, kPipelineTimeoutSeconds)) {
      state.SkipWithError("the pipeline failed");
    }
    cpu += ProcessCpuSeconds() - before;
    ++runs;
  }
  Report(state, cpu, runs);
}

BENCHMARK(BM_LumoxasrcToFakesink)
    ->ArgName("own_ring")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_LumoxaGrabReceiving)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_VideotestsrcToFakesink)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (!lumoxa::StaticElement::Register("lumoxasrc of the benchmark")) {
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
