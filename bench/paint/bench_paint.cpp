// What one paint of a 1600 x 1200 picture costs, side by side with a memcpy
// of the picture's bits: the viewer's path (its display buffer, top-down
// RGB32, filled once per frame and painted as a plain copy) and the choices
// around it (a QImage straight over the display loop's bottom-up BGR rows,
// drawn mirrored or, for the flip's cost, top-down), and what filling the
// display buffer costs once per new frame.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <cstring>
#include <vector>

#include "app/picture_buffer.h"

namespace {

constexpr int kWidth = 1600;
constexpr int kHeight = 1200;
constexpr int kStride = kWidth * 3;  // a multiple of 4 already
constexpr size_t kBits = static_cast<size_t>(kStride) * kHeight;

// A picture with content (a gradient), so no path can shortcut a flat image.
std::vector<uint8_t> MakeBits() {
  std::vector<uint8_t> bits(kBits);
  for (size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<uint8_t>(i * 7 + (i >> 11));
  return bits;
}

// A QImage over the bottom-up BGR rows, drawn mirrored: no copy of ours, but
// Qt converts the whole image on every paint.
void PaintMirrored(QPainter& painter, const uint8_t* bits) {
  const QImage rows(bits, kWidth, kHeight, kStride, QImage::Format_BGR888);
  painter.translate(0, kHeight);
  painter.scale(1, -1);
  painter.drawImage(QPoint(0, 0), rows);
}

// The window's backing store on X11 and offscreen.
QImage MakeTarget() { return QImage(kWidth, kHeight, QImage::Format_RGB32); }

void BM_MemcpyOfTheBits(benchmark::State& state) {
  const std::vector<uint8_t> bits = MakeBits();
  std::vector<uint8_t> copy(kBits);
  for (auto _ : state) {
    std::memcpy(copy.data(), bits.data(), kBits);
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBits));
}
BENCHMARK(BM_MemcpyOfTheBits)->Unit(benchmark::kMillisecond);

// The picture in the window's layout, as the display loop writes it.
std::vector<uint32_t> MakeDisplayPixels(const std::vector<uint8_t>& bits) {
  std::vector<uint32_t> pixels(static_cast<size_t>(kWidth) * kHeight);
  for (size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = 0xFF000000u | static_cast<uint32_t>(bits[3 * i + 2]) << 16 |
                static_cast<uint32_t>(bits[3 * i + 1]) << 8 | bits[3 * i];
  }
  return pixels;
}

// The viewer's paint: its display buffer, the whole picture exposed.
void BM_PaintViewerDisplayBuffer(benchmark::State& state) {
  const std::vector<uint8_t> bits = MakeBits();
  const std::vector<uint32_t> pixels = MakeDisplayPixels(bits);
  QImage target = MakeTarget();
  for (auto _ : state) {
    QPainter painter(&target);
    lumoxa::PictureBuffer::PaintRgb32(painter, pixels.data(), kWidth, kHeight, kWidth * 4,
                                      QPoint(0, 0), QRect(0, 0, kWidth, kHeight));
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBits));
}
BENCHMARK(BM_PaintViewerDisplayBuffer)->Unit(benchmark::kMillisecond);

// The alternative: a QImage over the BGR rows, drawn mirrored at every paint.
void BM_PaintBottomUpBgrMirrored(benchmark::State& state) {
  const std::vector<uint8_t> bits = MakeBits();
  QImage target = MakeTarget();
  for (auto _ : state) {
    QPainter painter(&target);
    PaintMirrored(painter, bits.data());
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBits));
}
BENCHMARK(BM_PaintBottomUpBgrMirrored)->Unit(benchmark::kMillisecond);

// The same rows drawn without the mirror: what the flip itself costs.
void BM_PaintTopDownBgr(benchmark::State& state) {
  const std::vector<uint8_t> bits = MakeBits();
  const QImage picture(bits.data(), kWidth, kHeight, kStride, QImage::Format_BGR888);
  QImage target = MakeTarget();
  for (auto _ : state) {
    QPainter painter(&target);
    painter.drawImage(QPoint(0, 0), picture);
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBits));
}
BENCHMARK(BM_PaintTopDownBgr)->Unit(benchmark::kMillisecond);

// A paint of a scrolled view: 640 x 480 of the picture exposed.
void BM_PaintScrolledPart(benchmark::State& state) {
  const std::vector<uint8_t> bits = MakeBits();
  const std::vector<uint32_t> pixels = MakeDisplayPixels(bits);
  QImage target(640, 480, QImage::Format_RGB32);
  for (auto _ : state) {
    QPainter painter(&target);
    lumoxa::PictureBuffer::PaintRgb32(painter, pixels.data(), kWidth, kHeight, kWidth * 4,
                                      QPoint(400, 300), QRect(0, 0, 640, 480));
    painter.end();
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(BM_PaintScrolledPart)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
