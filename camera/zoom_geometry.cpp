/*
 * Keeps the image and window sizes, the scale and the scroll position, and converts coordinates
 * between window and image. While fitting, the scale is derived from the two sizes on demand, so
 * the calculations ask CurrentScale instead of reading m_scale. The zoom methods end in SetScale,
 * which leaves fit mode and moves the scroll position to hold the anchor. Changes to the sizes,
 * the scale or the scroll position finish with ClampScroll, which keeps the position within the
 * range of the scale then in use.
 */
#include "camera/zoom_geometry.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

namespace lumoxa {

namespace {

// Sizes are kept below 2^20 so that every product of a coordinate and a
// scale's terms stays far inside 64 bits.
constexpr int64_t kMaxSize = int64_t{1} << 20;

// Must stay in ascending order: StepAbove and StepBelow take the first match from either end, and
// Smallest and Largest are the two end entries.
constexpr ZoomGeometry::Scale kSteps[ZoomGeometry::kStepCount] = {
    {1, 8}, {1, 6}, {1, 4}, {1, 3}, {1, 2}, {2, 3}, {1, 1},
    {3, 2}, {2, 1}, {3, 1}, {4, 1}, {6, 1}, {8, 1}};

int64_t ClampSize(int32_t size) { return size < 1 ? 0 : std::min<int64_t>(size, kMaxSize); }

// a < b for two scales.
bool Less(const ZoomGeometry::Scale& a, const ZoomGeometry::Scale& b) {
  // Cross-multiplying avoids rounding but needs positive denominators: 1/3 < 1/2 because 1 x 2 < 1
  // x 3.
  return a.numerator * b.denominator < b.numerator * a.denominator;
}

ZoomGeometry::Scale Reduced(ZoomGeometry::Scale s) {
  // Keeps the terms small for later products: a fit of 800/1600 is stored as 1/2.
  const int64_t g = std::gcd(s.numerator, s.denominator);
  return g > 1 ? ZoomGeometry::Scale{s.numerator / g, s.denominator / g} : s;
}

ZoomGeometry::Scale Clamped(ZoomGeometry::Scale s) {
  // Checked first because the comparisons below are valid only for positive terms. It also
  // guarantees ScaleDown a nonzero numerator to divide by.
  if (s.numerator <= 0 || s.denominator <= 0) {
    return {1, 1};
  }
  if (Less(s, ZoomGeometry::Smallest())) {
    return ZoomGeometry::Smallest();
  }
  if (Less(ZoomGeometry::Largest(), s)) {
    return ZoomGeometry::Largest();
  }
  return Reduced(s);
}

// Integer division truncates towards zero, so negative values need their own branch: -7 / 2 gives
// -3 rounded up and -4 rounded down. The divisor must be positive.
int64_t CeilDiv(int64_t a, int64_t b) { return a >= 0 ? (a + b - 1) / b : -((-a) / b); }
int64_t FloorDiv(int64_t a, int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

}  // namespace

ZoomGeometry::Scale ZoomGeometry::Step(int32_t index) {
  return kSteps[std::clamp(index, 0, kStepCount - 1)];
}

void ZoomGeometry::SetImageSize(int32_t width, int32_t height) {
  m_imageWidth = ClampSize(width);
  m_imageHeight = ClampSize(height);
  ClampScroll();
}

void ZoomGeometry::SetViewportSize(int32_t width, int32_t height) {
  m_viewWidth = ClampSize(width);
  m_viewHeight = ClampSize(height);
  ClampScroll();
}

void ZoomGeometry::FitToWindow() {
  // A fitted image usually leaves no scroll range, so the position returns to 0. An image over
  // eight times the window's size stops at 1/8 and can still be scrolled.
  m_fit = true;
  ClampScroll();
}

void ZoomGeometry::ActualSize() { SetScale({1, 1}, {0, 0}); }

ZoomGeometry::Scale ZoomGeometry::CurrentScale() const {
  if (!m_fit) {
    return m_scale;
  }
  // An empty image would put a zero into a denominator, and an empty window would give a scale of
  // zero.
  if (m_imageWidth == 0 || m_imageHeight == 0 || m_viewWidth == 0 || m_viewHeight == 0) {
    return {1, 1};
  }
  // The tighter of the two directions.
  const Scale byWidth{m_viewWidth, m_imageWidth};
  const Scale byHeight{m_viewHeight, m_imageHeight};
  // For a 1600 x 900 image in an 800 x 600 window, 1/2 is less than 2/3, so the width decides and
  // the whole image fits.
  return Clamped(Less(byWidth, byHeight) ? byWidth : byHeight);
}

// The comparison is strict, so a scale that is itself a step moves on to the next one. A fit scale
// of 5/8 lies between steps: 2/3 is above it, 1/2 below.
int32_t ZoomGeometry::StepAbove(const Scale& scale) const {
  for (int32_t i = 0; i < kStepCount; ++i) {
    if (Less(scale, kSteps[i])) {
      return i;
    }
  }
  return -1;
}

int32_t ZoomGeometry::StepBelow(const Scale& scale) const {
  for (int32_t i = kStepCount - 1; i >= 0; --i) {
    if (Less(kSteps[i], scale)) {
      return i;
    }
  }
  return -1;
}

bool ZoomGeometry::ZoomIn(Point anchor) {
  const int32_t step = StepAbove(CurrentScale());
  if (step < 0) {
    return false;
  }
  SetScale(kSteps[step], anchor);
  return true;
}

bool ZoomGeometry::ZoomOut(Point anchor) {
  const int32_t step = StepBelow(CurrentScale());
  if (step < 0) {
    return false;
  }
  SetScale(kSteps[step], anchor);
  return true;
}

bool ZoomGeometry::ZoomIn() { return ZoomIn({m_viewWidth / 2, m_viewHeight / 2}); }
bool ZoomGeometry::ZoomOut() { return ZoomOut({m_viewWidth / 2, m_viewHeight / 2}); }

void ZoomGeometry::SetScale(Scale scale, Point anchor) {
  // Read before m_fit and m_scale change, because the present scroll position is measured in this
  // scale.
  const Scale before = CurrentScale();
  const Scale after = Clamped(scale);
  // The image point under the anchor, (anchor + scroll) / before, lands at
  // the anchor again: scroll' = point x after - anchor.
  auto moved = [&](int64_t a, int64_t scroll) {
    // Going from 1:1 to 2:1 with the anchor at 100 and scroll 50, the point is 150 and the new
    // scroll is 300 - 100 = 200.
    const double point = static_cast<double>(a + scroll) * static_cast<double>(before.denominator) /
                         static_cast<double>(before.numerator);
    return static_cast<int64_t>(std::llround(point * after.Value())) - a;
  };
  m_scroll = {moved(anchor.x, m_scroll.x), moved(anchor.y, m_scroll.y)};
  m_fit = false;
  m_scale = after;
  // Near an edge the clamp wins over the anchor, and the point may shift.
  ClampScroll();
}

std::string ZoomGeometry::PercentText() const {
  const Scale s = CurrentScale();
  // Rounds to tenths of a percent: 2/3 gives 666.7, rounded to 667, and so 66.7.
  const double percent =
      std::round(1000.0 * static_cast<double>(s.numerator) / static_cast<double>(s.denominator)) /
      10.0;
  char digits[32];
  const bool whole = percent == std::floor(percent);
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, percent, std::chars_format::fixed,
                                 whole ? 0 : 1);
  return std::string(digits, end) + "%";
}

int64_t ZoomGeometry::ScaleUp(int64_t value) const {
  const Scale s = CurrentScale();
  return CeilDiv(value * s.numerator, s.denominator);
}

int64_t ZoomGeometry::ScaleDown(int64_t value) const {
  const Scale s = CurrentScale();
  return FloorDiv(value * s.denominator, s.numerator);
}

int64_t ZoomGeometry::ScaledWidth() const { return ScaleUp(m_imageWidth); }
int64_t ZoomGeometry::ScaledHeight() const { return ScaleUp(m_imageHeight); }

ZoomGeometry::Point ZoomGeometry::ScrollRange() const {
  return {std::max<int64_t>(0, ScaledWidth() - m_viewWidth),
          std::max<int64_t>(0, ScaledHeight() - m_viewHeight)};
}

void ZoomGeometry::ScrollTo(Point position) {
  m_scroll = position;
  ClampScroll();
}

// Dragging right by 10 lowers the scroll position by 10, which moves the picture right.
void ZoomGeometry::DragBy(Point delta) { ScrollTo({m_scroll.x - delta.x, m_scroll.y - delta.y}); }

void ZoomGeometry::ClampScroll() {
  const Point range = ScrollRange();
  m_scroll.x = std::clamp<int64_t>(m_scroll.x, 0, range.x);
  m_scroll.y = std::clamp<int64_t>(m_scroll.y, 0, range.y);
}

bool ZoomGeometry::WindowToImage(Point window, Point* image) const {
  const int64_t x = window.x + m_scroll.x;
  const int64_t y = window.y + m_scroll.y;
  if (x < 0 || y < 0) {
    return false;
  }
  const Point p{ScaleDown(x), ScaleDown(y)};
  // The scaled size is rounded up, yet its last window pixel still maps inside: 100 pixels at 1/3
  // cover 34, and window pixel 33 maps to 99.
  if (p.x >= m_imageWidth || p.y >= m_imageHeight) {
    return false;
  }
  // The output may be null when just the hit test is wanted.
  if (image != nullptr) {
    *image = p;
  }
  return true;
}

ZoomGeometry::Point ZoomGeometry::ImageToWindow(Point image) const {
  return {ScaleUp(image.x) - m_scroll.x, ScaleUp(image.y) - m_scroll.y};
}

ZoomGeometry::Rect ZoomGeometry::ImageRectOf(Rect window) const {
  if (window.width <= 0 || window.height <= 0 || m_imageWidth == 0 || m_imageHeight == 0) {
    return {};
  }
  // Cut at 0 so that a rectangle starting left of or above the image covers only the part that
  // lies on it.
  const int64_t x0 = std::max<int64_t>(0, window.x + m_scroll.x);
  const int64_t y0 = std::max<int64_t>(0, window.y + m_scroll.y);
  const int64_t x1 = window.x + window.width + m_scroll.x;  // exclusive
  const int64_t y1 = window.y + window.height + m_scroll.y;
  if (x1 <= x0 || y1 <= y0) {
    return {};
  }
  const int64_t left = std::min(ScaleDown(x0), m_imageWidth);
  const int64_t top = std::min(ScaleDown(y0), m_imageHeight);
  const Scale s = CurrentScale();
  // The exclusive end rounds up and the start rounds down, so partly covered pixels are included.
  // At 3/2 without scrolling, window pixels 1 and 2 give 0 to 2, which is image pixels 0 and 1.
  const int64_t right = std::min(CeilDiv(x1 * s.denominator, s.numerator), m_imageWidth);
  const int64_t bottom = std::min(CeilDiv(y1 * s.denominator, s.numerator), m_imageHeight);
  // A rectangle wholly beyond the image has both ends clipped to the same edge and comes out
  // empty.
  if (right <= left || bottom <= top) {
    return {};
  }
  return {left, top, right - left, bottom - top};
}

ZoomGeometry::Rect ZoomGeometry::ImageArea() const {
  // ClampScroll keeps the scroll position from passing the scaled size, so neither extent is
  // negative.
  return {0, 0, std::min(ScaledWidth() - m_scroll.x, m_viewWidth),
          std::min(ScaledHeight() - m_scroll.y, m_viewHeight)};
}

}  // namespace lumoxa
