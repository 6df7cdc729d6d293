// Speed of ConvertToBgr (stills) and ConvertToRgb32 (the viewer's picture)
// per coding and path, each against a memcpy of its own destination size
// (Memcpy and Memcpy32) and, where installed, libyuv's public routes from
// UYVY to full-range BGR24 bottom-up. The AVX2 cases run the AVX2 path on
// this processor whatever else it has (ColorConverter::SetPath), so a
// processor with AVX-512 reports both.
//
// Frames come from memory, as in the viewer, whose ring is far larger than
// the caches: every case walks its source frames and destination images
// through two pools at least as large as the last-level cache, and its next
// frame is the one after the last it converted, in the next repetition too.
// By default every case runs 7 repetitions in random interleaving with all
// the others, so the ratios printed at the end come from one run with the
// machine's load spread over every case alike. The summary line of a case
// gives its median time over the median of the memcpy of the same size, the
// spread of that ratio over its repetitions, and for YUV 4:2:2 how much
// faster it is than the fastest libyuv route.
//
// LUMOXA_BENCH_POOL_MIB sets the size of each pool in MiB;
// LUMOXA_BENCH_STREAMING_BYTES moves the converters' streaming threshold for
// the ConvertToBgr and ConvertToRgb32 cases (0 streams every image, a huge
// number none).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "image/color_converter.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#if defined(LUMOXA_HAVE_LIBYUV)
#include <libyuv.h>
#endif

namespace {

using lumoxa::ColorConverter;
using lumoxa::ConvertPath;

struct Size {
  int32_t width;
  int32_t height;
};

constexpr Size kSizes[] = {{640, 480}, {1600, 1200}};

// Sizes at which streaming stores are weighed against cached ones.
constexpr Size kStoreSizes[] = {{320, 240}, {400, 300},  {512, 384},  {640, 480},
                                {800, 600}, {1024, 768}, {1280, 960}, {1600, 1200}};

struct Coding {
  const char* name;
  int32_t code;
};

constexpr Coding kCodings[] = {
    {"mono8", lumoxa::kColorMono8},   {"yuv411", lumoxa::kColorYuv411},
    {"yuv422", lumoxa::kColorYuv422}, {"yuv444", lumoxa::kColorYuv444},
    {"rgb8", lumoxa::kColorRgb8},     {"mono16", lumoxa::kColorMono16},
    {"rgb16", lumoxa::kColorRgb16},
};

std::string SizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

std::string PathName(ConvertPath p) {
  switch (p) {
    case ConvertPath::kPlain:
      return "plain";
    case ConvertPath::kSse2:
      return "sse2";
    case ConvertPath::kAvx2:
      return "avx2";
    case ConvertPath::kAvx512:
      return "avx512";
    default:
      return "path" + std::to_string(static_cast<int>(p));
  }
}

// The paths this processor runs, plain first.
std::vector<ConvertPath> PathsHere() {
  std::vector<ConvertPath> paths;
  for (int32_t p = 0; p <= static_cast<int32_t>(ColorConverter::BestPath()); ++p) {
    paths.push_back(static_cast<ConvertPath>(p));
  }
  return paths;
}

// Two pools, one for sources and one for destinations, each at least as
// large as the last-level cache, filled once. They start on 2 MiB
// boundaries: a std::vector of this size comes from mmap and starts 16 bytes
// past a page, which put every slot, the memcpy's and the converters' alike,
// 16 bytes off its cache line. LUMOXA_BENCH_DST_OFFSET moves every
// destination by that many bytes (16 measures where such a vector puts
// them).
class Pools {
 public:
  static Pools& Get() {
    static Pools pools;
    return pools;
  }

  size_t Bytes() const { return m_bytes; }
  size_t DestinationOffset() const { return m_offset; }
  const uint8_t* Source() const { return m_source.get(); }
  uint8_t* Destination() { return m_destination.get() + m_offset; }

 private:
  static constexpr size_t kAlign = size_t{2} << 20;
  struct Free {
    void operator()(uint8_t* p) const { std::free(p); }
  };
  using Block = std::unique_ptr<uint8_t, Free>;

  Pools()
      : m_bytes(PoolBytes()),
        m_offset(DestinationOffsetFromEnv()),
        m_source(Allocate(m_bytes)),
        m_destination(Allocate(m_bytes + kAlign)) {
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (size_t i = 0; i < m_bytes; ++i) {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      m_source.get()[i] = static_cast<uint8_t>(s >> 24);
    }
    std::memset(m_destination.get(), 0, m_bytes + kAlign);
  }

  static Block Allocate(size_t bytes) {
    Block block(
        static_cast<uint8_t*>(std::aligned_alloc(kAlign, (bytes + kAlign - 1) / kAlign * kAlign)));
    if (!block) std::abort();
    return block;
  }

  static size_t DestinationOffsetFromEnv() {
    if (const char* env = std::getenv("LUMOXA_BENCH_DST_OFFSET")) {
      return static_cast<size_t>(std::strtoul(env, nullptr, 10)) % 4096;
    }
    return 0;
  }

  static size_t PoolBytes() {
    constexpr size_t kMiB = 1024 * 1024;
    if (const char* env = std::getenv("LUMOXA_BENCH_POOL_MIB")) {
      const long mib = std::strtol(env, nullptr, 10);
      if (mib > 0) return static_cast<size_t>(mib) * kMiB;
    }
    const long llc = sysconf(_SC_LEVEL3_CACHE_SIZE);
    const size_t cache = llc > 0 ? static_cast<size_t>(llc) : 0;
    return std::max<size_t>(cache + 16 * kMiB, 128 * kMiB);
  }

  size_t m_bytes;
  size_t m_offset;
  Block m_source;
  Block m_destination;
};

// Where a case takes its next source frame and destination image: slots laid
// one after the other through the pools, kept from one repetition of the case
// to the next so that a slot comes round again only after both pools have
// been walked through.
class FrameCursor {
 public:
  FrameCursor(const std::string& name, size_t srcBytes, size_t dstBytes)
      : m_next(Positions()[name]),
        m_srcPitch(Pitch(srcBytes)),
        m_dstPitch(Pitch(dstBytes)),
        m_slots(std::min(Pools::Get().Bytes() / m_srcPitch, Pools::Get().Bytes() / m_dstPitch)) {}

  const uint8_t* Source() const { return Pools::Get().Source() + m_next * m_srcPitch; }
  uint8_t* Destination() const { return Pools::Get().Destination() + m_next * m_dstPitch; }
  void Advance() { m_next = (m_next + 1) % m_slots; }

 private:
  static std::map<std::string, size_t>& Positions() {
    static std::map<std::string, size_t> positions;
    return positions;
  }
  // Slots start on cache lines, as the ring's buffers do.
  static size_t Pitch(size_t bytes) { return (bytes + 63) / 64 * 64; }

  size_t& m_next;
  size_t m_srcPitch;
  size_t m_dstPitch;
  size_t m_slots;
};

void SetRates(benchmark::State& state, size_t dstBytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dstBytes));
}

void ConvertCase(benchmark::State& state, std::string name, Coding coding, ConvertPath path,
                 Size size, bool rgb32) {
  ColorConverter conv;
  conv.BuildColorTables(0, 10);
  conv.SetPath(path);
  if (const char* env = std::getenv("LUMOXA_BENCH_STREAMING_BYTES")) {
    conv.SetStreamingBytes(static_cast<size_t>(std::strtoull(env, nullptr, 10)));
  }
  const size_t srcBytes = ColorConverter::SourceRowBytes(coding.code, size.width) * size.height;
  const size_t stride32 = 4 * static_cast<size_t>(size.width);
  const size_t dstBytes =
      rgb32 ? stride32 * size.height : ColorConverter::BgrStride(size.width) * size.height;
  FrameCursor frames(name, srcBytes, dstBytes);
  for (auto _ : state) {
    if (rgb32) {
      conv.ConvertToRgb32(coding.code, frames.Destination(), stride32, frames.Source(), size.width,
                          size.height);
    } else {
      conv.ConvertToBgr(coding.code, frames.Destination(), frames.Source(), size.width,
                        size.height);
    }
    benchmark::ClobberMemory();
    frames.Advance();
  }
  SetRates(state, dstBytes);
  state.SetLabel(PathName(conv.Path()));
}

// YUV 4:2:2 on the best path with streaming stores forced on or off; with
// `paint` every image is then read once more, as painting it does, which
// finds it in the cache only when it was written through the cache.
void StoresCase(benchmark::State& state, std::string name, Size size, bool stream, bool paint) {
  ColorConverter conv;
  conv.SetStreamingBytes(stream ? 0 : SIZE_MAX);
  const int32_t code = lumoxa::kColorYuv422;
  const size_t srcBytes = ColorConverter::SourceRowBytes(code, size.width) * size.height;
  const size_t dstBytes = ColorConverter::BgrStride(size.width) * size.height;
  FrameCursor frames(name, srcBytes, dstBytes);
  for (auto _ : state) {
    uint8_t* dst = frames.Destination();
    conv.ConvertToBgr(code, dst, frames.Source(), size.width, size.height);
    benchmark::ClobberMemory();
    if (paint) {
      uint64_t sum = 0;
      for (size_t i = 0; i + 8 <= dstBytes; i += 8) {
        uint64_t word;
        std::memcpy(&word, dst + i, 8);
        sum += word;
      }
      benchmark::DoNotOptimize(sum);
    }
    frames.Advance();
  }
  SetRates(state, dstBytes);
}

void MemcpyCase(benchmark::State& state, std::string name, Size size, size_t pixelBytes) {
  const size_t bytes = pixelBytes == 4 ? 4 * static_cast<size_t>(size.width) * size.height
                                       : ColorConverter::BgrStride(size.width) * size.height;
  FrameCursor frames(name, bytes, bytes);
  for (auto _ : state) {
    std::memcpy(frames.Destination(), frames.Source(), bytes);
    benchmark::ClobberMemory();
    frames.Advance();
  }
  SetRates(state, bytes);
}

#if defined(__x86_64__)
// What a plain AVX2 copy loop does with the same bytes, 32-byte loads and
// stores, cached or streaming: the floor for an AVX2 converter, beside
// glibc's memcpy (which may take the processor's string copy instead).
__attribute__((target("avx2"))) void CopyAvx2(uint8_t* dst, const uint8_t* src, size_t bytes,
                                              bool stream) {
  // Streaming stores start at the destination's first 32-byte boundary.
  size_t i = (32 - reinterpret_cast<uintptr_t>(dst) % 32) % 32;
  std::memcpy(dst, src, i);
  if (stream) {
    for (; i + 128 <= bytes; i += 128) {
      for (size_t k = 0; k < 128; k += 32) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i + k),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + k)));
      }
    }
    _mm_sfence();
  } else {
    for (; i + 128 <= bytes; i += 128) {
      for (size_t k = 0; k < 128; k += 32) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i + k),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + k)));
      }
    }
  }
  std::memcpy(dst + i, src + i, bytes - i);
}

void CopyAvx2Case(benchmark::State& state, std::string name, Size size, bool stream) {
  const size_t bytes = ColorConverter::BgrStride(size.width) * size.height;
  FrameCursor frames(name, bytes, bytes);
  for (auto _ : state) {
    CopyAvx2(frames.Destination(), frames.Source(), bytes, stream);
    benchmark::ClobberMemory();
    frames.Advance();
  }
  SetRates(state, bytes);
}
#endif

#if defined(LUMOXA_HAVE_LIBYUV)
// Routes from UYVY to the viewer's image: full-range BT.601 (libyuv's JPEG
// matrix) to RGB24, which libyuv stores as B G R bytes, bottom-up through a
// negative height. UYVYToARGB and UYVYToNV12 are left out: the first is
// limited range only, the second drops chroma rows, so neither gives the
// same image.
enum class LibyuvRoute {
  kI422Frame,    // UYVYToI422 over the frame, then I422ToRGB24Matrix over it
  kI422Strip16,  // the same two calls on strips of 16 rows
  kI422Row,      // the same two calls row by row
  kArgbStrip16,  // UYVYToI422, I422ToARGBMatrix and ARGBToRGB24 on strips
};

const char* RouteName(LibyuvRoute r) {
  switch (r) {
    case LibyuvRoute::kI422Frame:
      return "i422-frame";
    case LibyuvRoute::kI422Strip16:
      return "i422-strip16";
    case LibyuvRoute::kI422Row:
      return "i422-row";
    case LibyuvRoute::kArgbStrip16:
      return "argb-strip16";
  }
  return "?";
}

constexpr LibyuvRoute kRoutes[] = {LibyuvRoute::kI422Frame, LibyuvRoute::kI422Strip16,
                                   LibyuvRoute::kI422Row, LibyuvRoute::kArgbStrip16};

void LibyuvCase(benchmark::State& state, std::string name, LibyuvRoute route, Size size) {
  const int w = size.width;
  const int h = size.height;
  const int halfW = (w + 1) / 2;
  const int stride = static_cast<int>(ColorConverter::BgrStride(w));
  const size_t srcBytes = static_cast<size_t>(halfW) * 4 * h;
  const size_t dstBytes = static_cast<size_t>(stride) * h;
  FrameCursor frames(name, srcBytes, dstBytes);
  const int strip = route == LibyuvRoute::kI422Frame ? h : route == LibyuvRoute::kI422Row ? 1 : 16;
  std::vector<uint8_t> y(static_cast<size_t>(w) * strip);
  std::vector<uint8_t> u(static_cast<size_t>(halfW) * strip);
  std::vector<uint8_t> v(static_cast<size_t>(halfW) * strip);
  std::vector<uint8_t> argb(static_cast<size_t>(w) * 4 * strip);
  for (auto _ : state) {
    const uint8_t* src = frames.Source();
    uint8_t* dst = frames.Destination();
    for (int top = 0; top < h; top += strip) {
      const int rows = std::min(strip, h - top);
      // Source rows top .. top + rows - 1 land on destination rows
      // h - top - rows .. h - top - 1, the first of them at the higher one.
      uint8_t* block = dst + static_cast<size_t>(h - top - rows) * stride;
      libyuv::UYVYToI422(src + static_cast<size_t>(top) * halfW * 4, halfW * 4, y.data(), w,
                         u.data(), halfW, v.data(), halfW, w, rows);
      if (route == LibyuvRoute::kArgbStrip16) {
        libyuv::I422ToARGBMatrix(y.data(), w, u.data(), halfW, v.data(), halfW, argb.data(), w * 4,
                                 &libyuv::kYuvJPEGConstants, w, rows);
        libyuv::ARGBToRGB24(argb.data(), w * 4, block, stride, w, -rows);
      } else {
        libyuv::I422ToRGB24Matrix(y.data(), w, u.data(), halfW, v.data(), halfW, block, stride,
                                  &libyuv::kYuvJPEGConstants, w, -rows);
      }
    }
    benchmark::ClobberMemory();
    frames.Advance();
  }
  SetRates(state, dstBytes);
}
#endif

// Prints the runs' medians as they come and, at the end, one summary line
// per case with the ratios the speed goals are stated in.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  bool ReportContext(const Context& context) override {
    GetOutputStream() << "Pools: " << Pools::Get().Bytes() / (1024 * 1024)
                      << " MiB each for sources and destinations, destinations "
                      << Pools::Get().DestinationOffset() << " bytes past a cache line\n";
    return ConsoleReporter::ReportContext(context);
  }

  void ReportRuns(const std::vector<Run>& runs) override {
    std::vector<Run> shown;
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration) {
        m_times[run.run_name.str()].push_back(run.GetAdjustedRealTime());
        if (run.repetitions <= 1) shown.push_back(run);
      } else if (run.aggregate_name == "median" || run.aggregate_name == "cv") {
        shown.push_back(run);
      }
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void Finalize() override {
    std::FILE* out = stdout;
    std::fflush(out);
    GetOutputStream().flush();
    std::fprintf(out, "\nSummary (median ratios over one run; spread over repetitions)\n");
    for (const Size size : kSizes) {
      const std::string sz = SizeName(size);
      const double memcpy = Median("Memcpy/" + sz);
      const double memcpy32 = Median("Memcpy32/" + sz);
      std::string fastestRoute;
      double fastest = 0;
      for (const auto& [name, times] : m_times) {
        if (name.rfind("Libyuv/yuv422/", 0) != 0 || !EndsWith(name, "/" + sz)) continue;
        if (name == "Libyuv/yuv422/" + sz) continue;
        const double t = Median(name);
        if (fastest == 0 || t < fastest) {
          fastest = t;
          fastestRoute = name;
        }
      }
      for (const auto& [name, times] : m_times) {
        if (!EndsWith(name, "/" + sz) || memcpy <= 0) continue;
        if (name.rfind("Memcpy", 0) == 0 || name.rfind("Stores/", 0) == 0) continue;
        // The copy loops are measured against memcpy of BGR's size.
        // Each case against a memcpy of its own destination's size.
        const double base = name.rfind("ConvertToRgb32/", 0) == 0 ? memcpy32 : memcpy;
        if (base <= 0) continue;
        const double t = Median(name);
        auto [low, high] = std::minmax_element(times.begin(), times.end());
        std::fprintf(out, "%-44s %8.1f us  %5.2f x memcpy (%.2f-%.2f)", name.c_str(), t, t / base,
                     *low / base, *high / base);
        if (name.rfind("ConvertToBgr/yuv422/", 0) == 0 && fastest > 0) {
          std::fprintf(out, "  %4.2f x faster than %s (%.2f-%.2f)", fastest / t,
                       fastestRoute.c_str(), fastest / *high, fastest / *low);
        }
        std::fprintf(out, "\n");
      }
    }
    std::fprintf(out, "\nStreaming stores against cached stores (YUV 4:2:2, best path)\n");
    for (const Size size : kStoreSizes) {
      const std::string sz = SizeName(size);
      for (const char* use : {"convert", "convert+paint"}) {
        const double streaming = Median(std::string("Stores/") + use + "/streaming/" + sz);
        const double cached = Median(std::string("Stores/") + use + "/cached/" + sz);
        if (streaming <= 0 || cached <= 0) continue;
        std::fprintf(out, "Stores/%-14s %-10s streaming %8.1f us  cached %8.1f us  %4.2f x\n", use,
                     sz.c_str(), streaming, cached, streaming / cached);
      }
    }
    std::fflush(out);
    ConsoleReporter::Finalize();
  }

 private:
  static bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
  }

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

// Registers a case under `name`, which it also gets to find its place in
// the pools.
template <typename Case, typename... Args>
void Register(const std::string& name, Case fn, Args... args) {
  benchmark::RegisterBenchmark(name.c_str(), fn, name, args...)->Unit(benchmark::kMicrosecond);
}

void RegisterAll() {
  for (const Size size : kSizes) {
    const std::string sz = SizeName(size);
    Register("Memcpy/" + sz, MemcpyCase, size, size_t{3});
    Register("Memcpy32/" + sz, MemcpyCase, size, size_t{4});
#if defined(__x86_64__)
    if (ColorConverter::BestPath() >= ConvertPath::kAvx2) {
      Register("CopyAvx2/cached/" + sz, CopyAvx2Case, size, false);
      Register("CopyAvx2/streaming/" + sz, CopyAvx2Case, size, true);
    }
#endif
    for (const Coding& c : kCodings) {
      const std::string prefix = "ConvertToBgr/" + std::string(c.name) + "/";
      for (const ConvertPath path : PathsHere()) {
        Register(prefix + PathName(path) + "/" + sz, ConvertCase, c, path, size, false);
      }
      // The path the stills take on this processor.
      Register(prefix + "packed/" + sz, ConvertCase, c, ColorConverter::BestPath(), size, false);
      // The viewer's picture, on the vector paths.
      const std::string prefix32 = "ConvertToRgb32/" + std::string(c.name) + "/";
      for (const ConvertPath path : PathsHere()) {
        if (path < ConvertPath::kAvx2) continue;
        Register(prefix32 + PathName(path) + "/" + sz, ConvertCase, c, path, size, true);
      }
    }
#if defined(LUMOXA_HAVE_LIBYUV)
    // The name the first libyuv case had: the two calls on the whole frame.
    Register("Libyuv/yuv422/" + sz, LibyuvCase, LibyuvRoute::kI422Frame, size);
    for (const LibyuvRoute route : kRoutes) {
      Register("Libyuv/yuv422/" + std::string(RouteName(route)) + "/" + sz, LibyuvCase, route,
               size);
    }
#endif
  }
  for (const Size size : kStoreSizes) {
    for (const bool paint : {false, true}) {
      for (const bool stream : {true, false}) {
        Register(std::string("Stores/") + (paint ? "convert+paint/" : "convert/") +
                     (stream ? "streaming/" : "cached/") + SizeName(size),
                 StoresCase, size, stream, paint);
      }
    }
  }
}

bool HasFlag(int argc, char** argv, const char* flag) {
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], flag, std::strlen(flag)) == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  // Defaults that make one run give fair ratios; any of them given on the
  // command line wins.
  std::vector<char*> args(argv, argv + argc);
  std::string repetitions = "--benchmark_repetitions=7";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string minTime = "--benchmark_min_time=0.05";
  if (!HasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) {
    args.push_back(interleave.data());
  }
  if (!HasFlag(argc, argv, "--benchmark_min_time")) args.push_back(minTime.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RegisterAll();
  SummaryReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
