#pragma once
// How the viewer's picture is scaled and scrolled, without widgets: fit to
// the window, 1:1, and zoom steps from 1/8 to 8; the scroll position and its
// ranges; and the mapping between window pixels and image pixels (for the
// pixel under the cursor, drag panning and the part of the image a paint
// needs). Scales are exact fractions, so window pixel 3 at 1/3 is image
// pixel 9, never 8 by a rounding error.
//
// The scaled image lies at the top-left of the window when it is smaller
// than the window; otherwise the scroll position says which part shows.

#include <cstdint>
#include <string>

namespace lumoxa {

class ZoomGeometry {
 public:
  // A scale as window pixels per image pixel: numerator / denominator.
  struct Scale {
    int64_t numerator = 1;
    int64_t denominator = 1;
    double Value() const {
      return static_cast<double>(numerator) / static_cast<double>(denominator);
    }
    bool operator==(const Scale& other) const {
      return numerator * other.denominator == other.numerator * denominator;
    }
  };
  struct Point {
    int64_t x = 0;
    int64_t y = 0;
    bool operator==(const Point&) const = default;
  };
  // Left, top, width, height.
  struct Rect {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool operator==(const Rect&) const = default;
  };

  // The zoom steps, smallest first: 1/8, 1/6, 1/4, 1/3, 1/2, 2/3, 1, 3/2, 2,
  // 3, 4, 6, 8.
  static constexpr int32_t kStepCount = 13;
  static Scale Step(int32_t index);
  static Scale Smallest() { return Step(0); }
  static Scale Largest() { return Step(kStepCount - 1); }

  // Sizes below 1 count as empty: no image pixel under any window pixel.
  void SetImageSize(int32_t width, int32_t height);
  void SetViewportSize(int32_t width, int32_t height);

  // Fit: the whole image in the window, aspect kept (also above 1:1, up to
  // 8); it follows later size changes until another zoom is chosen.
  void FitToWindow();
  // 1:1.
  void ActualSize();
  // The next step above or below the scale in use (from a fit scale too);
  // the image point under the anchor (window pixels) stays under it. False
  // when already at the end of the steps.
  bool ZoomIn(Point anchor);
  bool ZoomOut(Point anchor);
  // The anchor at the window's centre.
  bool ZoomIn();
  bool ZoomOut();
  // Any scale within Smallest()..Largest() (clamped); the anchor as above.
  void SetScale(Scale scale, Point anchor);

  bool Fitting() const { return m_fit; }
  Scale CurrentScale() const;
  // "100%", "12.5%", "66.7%", "800%": at most one decimal, without the locale.
  std::string PercentText() const;

  // The image as scaled, in window pixels (rounded up, so its last pixel
  // shows).
  int64_t ScaledWidth() const;
  int64_t ScaledHeight() const;
  // The largest scroll position (0 when the scaled image fits the window).
  Point ScrollRange() const;
  Point ScrollPosition() const { return m_scroll; }
  // Clamped into 0..ScrollRange().
  void ScrollTo(Point position);
  // A drag by delta window pixels moves the image with the cursor.
  void DragBy(Point delta);

  // The image pixel under a window pixel; false outside the image.
  bool WindowToImage(Point window, Point* image) const;
  // The window pixel where an image pixel's top-left corner lies (may be
  // outside the window).
  Point ImageToWindow(Point image) const;
  // The image pixels whose scaled squares cover a window rectangle (rounded
  // outwards, clipped to the image; empty when it shows none): the source
  // rectangle a paint of that part of the window draws from.
  Rect ImageRectOf(Rect window) const;
  // The window pixels the image covers (clipped to the window).
  Rect ImageArea() const;

 private:
  int64_t ScaleUp(int64_t value) const;    // image pixels to window pixels, rounded up
  int64_t ScaleDown(int64_t value) const;  // window pixels to image pixels, rounded down
  void ClampScroll();
  int32_t StepAbove(const Scale& scale) const;
  int32_t StepBelow(const Scale& scale) const;

  int64_t m_imageWidth = 0;
  int64_t m_imageHeight = 0;
  int64_t m_viewWidth = 0;
  int64_t m_viewHeight = 0;
  bool m_fit = false;
  Scale m_scale;  // when not fitting
  Point m_scroll;
};

}  // namespace lumoxa
