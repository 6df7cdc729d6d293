// What one paint of a 1600 x 1200 picture costs, side by side with a memcpy
// of the picture's bits: the viewer's path (the display loop's top-down
// RGB32 picture painted as a plain copy), the zoomed view (fit, 1:1, 2x) in
// a 1280 x 720 viewport against a memcpy of the exposed area, and the
// choices around it (a QImage straight over bottom-up BGR rows, drawn
// mirrored or, for the flip's cost, top-down).
//
// Buffers are placed, not left to the allocator: pictures and targets come
// from two pools at least as large as the last-level cache (so each paint
// reads and writes memory, as the viewer's paint of a new frame does), each
// slot starting on a 2 MiB boundary plus a chosen offset. Where glibc put
// them, repetitions split into a fast and a slow group (0.3-0.55 ms against
// 3.0-4.7 ms) by how the picture and the target fell against each other
// within a page; the cases name that relative offset (/0, /64, /2048 bytes),
// so every run measures each placement. Repetitions run interleaved; each
// case reports its median, min and max. Qt converts the BGR paths on its
// thread pool, so those report wall time.
//
// LUMOXA_BENCH_POOL_MIB sets the size of each pool in MiB.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <QImage>
#include <QPainter>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/picture_buffer.h"

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1200;
constexpr int kBgrStride = kWidth * 3;  // a multiple of 4 already
constexpr size_t kBgrBits = static_cast<size_t>(kBgrStride) * kHeight;
constexpr int kStride32 = kWidth * 4;
constexpr size_t kBits32 = static_cast<size_t>(kStride32) * kHeight;
constexpr size_t kSlotAlign = size_t{2} << 20;
// Slots are kSlotAlign multiples, with room for the largest offset.
constexpr size_t kSlotPitch = (kBits32 + 4096 + kSlotAlign - 1) / kSlotAlign * kSlotAlign;

size_t PoolBytes() {
  constexpr size_t kMiB = size_t{1} << 20;
  if (const char* env = std::getenv("LUMOXA_BENCH_POOL_MIB")) {
    const long mib = std::strtol(env, nullptr, 10);
    if (mib > 0) return static_cast<size_t>(mib) * kMiB;
  }
  const long llc = sysconf(_SC_LEVEL3_CACHE_SIZE);
  const size_t cache = llc > 0 ? static_cast<size_t>(llc) : 0;
  // Some virtual machines report hundreds of MiB; two pools stay below 1 GiB.
  return std::min(std::max(cache + 16 * kMiB, 128 * kMiB), 480 * kMiB);
}

// A block of slots on 2 MiB boundaries, every byte written once (no page
// fault is left for a measurement), filled with a gradient so no path can
// shortcut a flat image.
class Pool {
 public:
  explicit Pool(size_t bytes)
      : m_slots(std::max<size_t>(bytes / kSlotPitch, 2)),
        m_bytes(m_slots * kSlotPitch),
        m_base(static_cast<uint8_t*>(std::aligned_alloc(kSlotAlign, m_bytes))) {
    for (size_t i = 0; i < m_bytes; ++i) m_base[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  }
  ~Pool() { std::free(m_base); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  uint8_t* Slot(size_t i, size_t offset) const {
    return m_base + (i % m_slots) * kSlotPitch + offset;
  }
  size_t Slots() const { return m_slots; }

 private:
  size_t m_slots;
  size_t m_bytes;
  uint8_t* m_base;
};

Pool& Pictures() {
  static Pool pool(PoolBytes());
  return pool;
}

Pool& Targets() {
  static Pool pool(PoolBytes());
  return pool;
}

// The window's backing store on X11 and offscreen, over a target slot.
QImage TargetAt(size_t i, size_t offset, int width = kWidth, int height = kHeight) {
  return QImage(Targets().Slot(i, offset), width, height, kStride32, QImage::Format_RGB32);
}

void SetRates(benchmark::State& state, size_t bytes) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Each case walks its own slots from where its last repetition stopped.
size_t& Next(const std::string& name) {
  static std::vector<std::pair<std::string, size_t>> positions;
  for (auto& [n, p] : positions) {
    if (n == name) return p;
  }
  positions.emplace_back(name, 0);
  return positions.back().second;
}

void MemcpyCase(benchmark::State& state, const std::string& name, size_t offset) {
  size_t& i = Next(name);
  for (auto _ : state) {
    std::memcpy(Targets().Slot(i, offset), Pictures().Slot(i, 0), kBits32);
    benchmark::ClobberMemory();
    ++i;
  }
  SetRates(state, kBits32);
}

// The viewer's paint: the display loop's picture, the whole of it exposed.
void PaintViewerPicture(benchmark::State& state, const std::string& name, size_t offset) {
  size_t& i = Next(name);
  for (auto _ : state) {
    QImage target = TargetAt(i, offset);
    QPainter painter(&target);
    lumoxa::PictureBuffer::PaintRgb32(
        painter, reinterpret_cast<const uint32_t*>(Pictures().Slot(i, 0)), kWidth, kHeight,
        kStride32, QPoint(0, 0), QRect(0, 0, kWidth, kHeight));
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
    ++i;
  }
  SetRates(state, kBits32);
}

// A paint of a scrolled view: 640 x 480 of the picture exposed.
void PaintScrolledPart(benchmark::State& state, const std::string& name, size_t offset) {
  size_t& i = Next(name);
  for (auto _ : state) {
    QImage target = TargetAt(i, offset, 640, 480);
    QPainter painter(&target);
    lumoxa::PictureBuffer::PaintRgb32(
        painter, reinterpret_cast<const uint32_t*>(Pictures().Slot(i, 0)), kWidth, kHeight,
        kStride32, QPoint(400, 300), QRect(0, 0, 640, 480));
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
    ++i;
  }
}

// The zoomed view of the picture in a 1280 x 720 viewport, as the view
// paints it: 1:1 through PaintRgb32, fitted (0.6, the whole picture in
// 960 x 720) and twice the size (640 x 360 of the picture) through
// PaintRgb32Scaled; each beside a row-by-row memcpy of the exposed area's
// bits (the window pixels the paint writes).
constexpr int kViewWidth = 1280;
constexpr int kViewHeight = 720;

struct ZoomCase {
  const char* name;
  QRect source;   // picture pixels drawn
  QRectF target;  // window pixels they cover
};

const ZoomCase kZoomCases[] = {
    {"fit", QRect(0, 0, kWidth, kHeight), QRectF(160, 0, 960, 720)},
    {"1to1", QRect(160, 240, kViewWidth, kViewHeight), QRectF(0, 0, kViewWidth, kViewHeight)},
    {"2x", QRect(480, 420, kViewWidth / 2, kViewHeight / 2), QRectF(0, 0, kViewWidth, kViewHeight)},
};

void PaintZoomed(benchmark::State& state, const std::string& name, size_t offset, ZoomCase zoom) {
  size_t& i = Next(name);
  const bool actual = zoom.target.size() == QSizeF(zoom.source.size());
  for (auto _ : state) {
    QImage target = TargetAt(i, offset, kViewWidth, kViewHeight);
    QPainter painter(&target);
    const auto* pixels = reinterpret_cast<const uint32_t*>(Pictures().Slot(i, 0));
    if (actual) {
      lumoxa::PictureBuffer::PaintRgb32(painter, pixels, kWidth, kHeight, kStride32,
                                        zoom.source.topLeft(),
                                        QRect(0, 0, kViewWidth, kViewHeight));
    } else {
      lumoxa::PictureBuffer::PaintRgb32Scaled(painter, pixels, kWidth, kHeight, kStride32,
                                              zoom.source, zoom.target);
    }
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
    ++i;
  }
  const QRect exposed = zoom.target.toAlignedRect();
  SetRates(state, static_cast<size_t>(exposed.width()) * exposed.height() * 4);
}

// The exposed area's bits copied row by row from the picture.
void MemcpyExposed(benchmark::State& state, const std::string& name, size_t offset, ZoomCase zoom) {
  size_t& i = Next(name);
  const QRect exposed = zoom.target.toAlignedRect();
  const size_t rowBytes = static_cast<size_t>(exposed.width()) * 4;
  for (auto _ : state) {
    uint8_t* to = Targets().Slot(i, offset);
    const uint8_t* from = Pictures().Slot(i, 0);
    for (int y = 0; y < exposed.height(); ++y) {
      std::memcpy(to + static_cast<size_t>(y + exposed.y()) * kStride32 + exposed.x() * 4,
                  from + static_cast<size_t>(y) * kStride32, rowBytes);
    }
    benchmark::ClobberMemory();
    ++i;
  }
  SetRates(state, rowBytes * exposed.height());
}

// The alternative: a QImage over bottom-up BGR rows, drawn mirrored at every
// paint (Qt converts the whole image each time).
void PaintBottomUpBgrMirrored(benchmark::State& state, const std::string& name, size_t offset) {
  size_t& i = Next(name);
  for (auto _ : state) {
    const QImage rows(Pictures().Slot(i, 0), kWidth, kHeight, kBgrStride, QImage::Format_BGR888);
    QImage target = TargetAt(i, offset);
    QPainter painter(&target);
    painter.translate(0, kHeight);
    painter.scale(1, -1);
    painter.drawImage(QPoint(0, 0), rows);
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
    ++i;
  }
  SetRates(state, kBgrBits);
}

// The same rows drawn without the mirror: what the flip itself costs.
void PaintTopDownBgr(benchmark::State& state, const std::string& name, size_t offset) {
  size_t& i = Next(name);
  for (auto _ : state) {
    const QImage picture(Pictures().Slot(i, 0), kWidth, kHeight, kBgrStride, QImage::Format_BGR888);
    QImage target = TargetAt(i, offset);
    QPainter painter(&target);
    painter.drawImage(QPoint(0, 0), picture);
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
    ++i;
  }
  SetRates(state, kBgrBits);
}

template <typename Case>
benchmark::internal::Benchmark* Register(const std::string& name, Case fn, size_t offset) {
  const std::string full = name + "/" + std::to_string(offset);
  return benchmark::RegisterBenchmark(full.c_str(), fn, full, offset)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", Min)
      ->ComputeStatistics("max", Max);
}

// Qt may scale on its thread pool: the zoom cases report wall time.
template <typename Case>
void RegisterZoom(const std::string& name, Case fn, size_t offset, ZoomCase zoom) {
  const std::string full = name + "/" + std::to_string(offset);
  benchmark::RegisterBenchmark(full.c_str(), fn, full, offset, zoom)
      ->Unit(benchmark::kMillisecond)
      ->ComputeStatistics("min", Min)
      ->ComputeStatistics("max", Max)
      ->UseRealTime();
}

void RegisterAll() {
  for (const size_t offset : {size_t{0}, size_t{64}, size_t{2048}}) {
    Register("MemcpyOfTheBits", MemcpyCase, offset);
    Register("PaintViewerPicture", PaintViewerPicture, offset);
    Register("PaintScrolledPart", PaintScrolledPart, offset);
    Register("PaintBottomUpBgrMirrored", PaintBottomUpBgrMirrored, offset)->UseRealTime();
    Register("PaintTopDownBgr", PaintTopDownBgr, offset)->UseRealTime();
  }
  for (const ZoomCase& zoom : kZoomCases) {
    const std::string n = zoom.name;
    for (const size_t offset : {size_t{0}, size_t{64}}) {
      RegisterZoom("PaintZoomed/" + n, PaintZoomed, offset, zoom);
      RegisterZoom("MemcpyExposed/" + n, MemcpyExposed, offset, zoom);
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
  std::string repetitions = "--benchmark_repetitions=9";
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  std::string aggregates = "--benchmark_report_aggregates_only=true";
  std::string minTime = "--benchmark_min_time=0.05";
  if (!HasFlag(argc, argv, "--benchmark_repetitions")) args.push_back(repetitions.data());
  if (!HasFlag(argc, argv, "--benchmark_enable_random_interleaving")) {
    args.push_back(interleave.data());
  }
  if (!HasFlag(argc, argv, "--benchmark_report_aggregates_only")) args.push_back(aggregates.data());
  if (!HasFlag(argc, argv, "--benchmark_min_time")) args.push_back(minTime.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RegisterAll();
  // The pools are made and filled before any timing, and Qt's first paint
  // in a process (which sets up its raster engine) is no paint's cost.
  Pictures();
  {
    QImage target = TargetAt(0, 0, 16, 16);
    QPainter painter(&target);
    painter.drawImage(QPoint(0, 0), target);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
