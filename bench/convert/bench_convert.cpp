// Speed of ConvertToBgr per coding and path, against a memcpy of the
// destination size and, where installed, libyuv's full-range UYVY to RGB24.
// Every case cycles through 16 distinct source frames and 16 destination
// images, so large frames come from memory rather than cache.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image/color_converter.h"

#if defined(LUMOXA_HAVE_LIBYUV)
#include <libyuv.h>
#endif

namespace {

using lumoxa::ColorConverter;
using lumoxa::ConvertPath;

constexpr size_t kRing = 16;

struct Size {
  int32_t width;
  int32_t height;
};

constexpr Size kSizes[] = {{640, 480}, {1600, 1200}};

struct Coding {
  const char* name;
  int32_t code;
  bool packed;
};

constexpr Coding kCodings[] = {
    {"mono8", lumoxa::kColorMono8, true},   {"yuv411", lumoxa::kColorYuv411, true},
    {"yuv422", lumoxa::kColorYuv422, true}, {"yuv444", lumoxa::kColorYuv444, true},
    {"rgb8", lumoxa::kColorRgb8, true},     {"mono16", lumoxa::kColorMono16, false},
    {"rgb16", lumoxa::kColorRgb16, false},
};

// kRing frames of `bytes` each, distinct pseudo-random content.
std::vector<uint8_t> MakeRing(size_t bytes, uint64_t seed) {
  std::vector<uint8_t> ring(bytes * kRing);
  uint64_t s = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i < ring.size(); ++i) {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    ring[i] = static_cast<uint8_t>(s >> 24);
  }
  return ring;
}

std::string SizeName(Size s) { return std::to_string(s.width) + "x" + std::to_string(s.height); }

void SetRates(benchmark::State& state, size_t dstBytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * dstBytes));
}

void ConvertCase(benchmark::State& state, Coding coding, ConvertPath path, Size size) {
  ColorConverter conv;
  conv.BuildColorTables(0, 10);
  conv.SetPath(path);
  const size_t srcBytes = ColorConverter::SourceRowBytes(coding.code, size.width) * size.height;
  const size_t dstBytes = ColorConverter::BgrStride(size.width) * size.height;
  const std::vector<uint8_t> src = MakeRing(srcBytes, 1);
  std::vector<uint8_t> dst(dstBytes * kRing, 0);
  size_t i = 0;
  for (auto _ : state) {
    conv.ConvertToBgr(coding.code, dst.data() + i * dstBytes, src.data() + i * srcBytes, size.width,
                      size.height);
    benchmark::ClobberMemory();
    i = (i + 1) % kRing;
  }
  SetRates(state, dstBytes);
  if (conv.Path() == ConvertPath::kAvx2) state.SetLabel("avx2");
  if (conv.Path() == ConvertPath::kSse2) state.SetLabel("sse2");
}

void MemcpyCase(benchmark::State& state, Size size) {
  const size_t bytes = ColorConverter::BgrStride(size.width) * size.height;
  const std::vector<uint8_t> src = MakeRing(bytes, 2);
  std::vector<uint8_t> dst(bytes * kRing, 0);
  size_t i = 0;
  for (auto _ : state) {
    std::memcpy(dst.data() + i * bytes, src.data() + i * bytes, bytes);
    benchmark::ClobberMemory();
    i = (i + 1) % kRing;
  }
  SetRates(state, bytes);
}

#if defined(LUMOXA_HAVE_LIBYUV)
// UYVY to I422 planes, then full-range BT.601 (the JPEG matrix) to RGB24,
// which libyuv stores as B G R bytes; a negative height writes bottom-up.
void LibyuvCase(benchmark::State& state, Size size) {
  const int w = size.width;
  const int h = size.height;
  const size_t srcBytes = static_cast<size_t>(w) * 2 * h;
  const int stride = static_cast<int>(ColorConverter::BgrStride(w));
  const size_t dstBytes = static_cast<size_t>(stride) * h;
  const std::vector<uint8_t> src = MakeRing(srcBytes, 1);
  std::vector<uint8_t> dst(dstBytes * kRing, 0);
  std::vector<uint8_t> y(static_cast<size_t>(w) * h);
  std::vector<uint8_t> u(static_cast<size_t>(w / 2) * h);
  std::vector<uint8_t> v(static_cast<size_t>(w / 2) * h);
  size_t i = 0;
  for (auto _ : state) {
    libyuv::UYVYToI422(src.data() + i * srcBytes, w * 2, y.data(), w, u.data(), w / 2, v.data(),
                       w / 2, w, h);
    libyuv::I422ToRGB24Matrix(y.data(), w, u.data(), w / 2, v.data(), w / 2,
                              dst.data() + i * dstBytes, stride, &libyuv::kYuvJPEGConstants, w, -h);
    benchmark::ClobberMemory();
    i = (i + 1) % kRing;
  }
  SetRates(state, dstBytes);
}
#endif

void RegisterAll() {
  for (const Size size : kSizes) {
    const std::string sz = SizeName(size);
    for (const Coding& c : kCodings) {
      benchmark::RegisterBenchmark(("ConvertToBgr/" + std::string(c.name) + "/plain/" + sz).c_str(),
                                   ConvertCase, c, ConvertPath::kPlain, size)
          ->Unit(benchmark::kMicrosecond);
      if (c.packed) {
        benchmark::RegisterBenchmark(
            ("ConvertToBgr/" + std::string(c.name) + "/packed/" + sz).c_str(), ConvertCase, c,
            ColorConverter::BestPath(), size)
            ->Unit(benchmark::kMicrosecond);
      }
      // Where AVX2 is the packed path, the SSE2 one is measured beside it.
      if (c.packed && c.code != lumoxa::kColorRgb8 &&
          ColorConverter::BestPath() == ConvertPath::kAvx2) {
        benchmark::RegisterBenchmark(
            ("ConvertToBgr/" + std::string(c.name) + "/sse2/" + sz).c_str(), ConvertCase, c,
            ConvertPath::kSse2, size)
            ->Unit(benchmark::kMicrosecond);
      }
    }
    benchmark::RegisterBenchmark(("Memcpy/" + sz).c_str(), MemcpyCase, size)
        ->Unit(benchmark::kMicrosecond);
#if defined(LUMOXA_HAVE_LIBYUV)
    benchmark::RegisterBenchmark(("Libyuv/yuv422/" + sz).c_str(), LibyuvCase, size)
        ->Unit(benchmark::kMicrosecond);
#endif
  }
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
