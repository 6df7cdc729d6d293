// The picture's zoom: fit, 1:1 and the steps, the scroll ranges, and the
// mapping between window and image pixels that the pixel inspector, drag
// panning and the paint rely on.

#include "camera/zoom_geometry.h"

#include <gtest/gtest.h>

#include <string>

namespace lumoxa {
namespace {

using Point = ZoomGeometry::Point;
using Rect = ZoomGeometry::Rect;
using Scale = ZoomGeometry::Scale;

// Sets the image first and the window second, and leaves the scale at its initial 1:1. Tests pick
// a zoom afterwards.
ZoomGeometry Make(int32_t imageW, int32_t imageH, int32_t viewW, int32_t viewH) {
  ZoomGeometry zoom;
  zoom.SetImageSize(imageW, imageH);
  zoom.SetViewportSize(viewW, viewH);
  return zoom;
}

// The range is the scaled image less the window: 640 - 300 is 340 and 480 - 200 is 280.
TEST(ZoomGeometryTest, StartsAtOneToOneWithNothingScrolled) {
  const ZoomGeometry zoom = Make(640, 480, 300, 200);
  EXPECT_EQ(zoom.CurrentScale(), (Scale{1, 1}));
  EXPECT_EQ(zoom.PercentText(), "100%");
  EXPECT_EQ(zoom.ScrollRange(), (Point{340, 280}));
  EXPECT_EQ(zoom.ScrollPosition(), (Point{0, 0}));
}

struct FitCase {
  const char* name;
  int32_t imageW, imageH, viewW, viewH;
  Scale scale;
  int64_t scaledW, scaledH;
  const char* percent;
};

// GoogleTest finds this by argument type and prints the case's name; without it a failure would
// show the struct's raw bytes.
void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class ZoomFitTest : public testing::TestWithParam<FitCase> {};

TEST_P(ZoomFitTest, TheWholeImageFitsWithItsAspect) {
  const FitCase& c = GetParam();
  ZoomGeometry zoom = Make(c.imageW, c.imageH, c.viewW, c.viewH);
  zoom.FitToWindow();
  EXPECT_TRUE(zoom.Fitting());
  EXPECT_EQ(zoom.CurrentScale(), c.scale);
  EXPECT_EQ(zoom.ScaledWidth(), c.scaledW);
  EXPECT_EQ(zoom.ScaledHeight(), c.scaledH);
  // Two cases cannot promise a fit: at the smallest scale a huge image may still exceed the
  // window, as 2000 pixels in 100 do, and without a window there is nothing to fit into. The stop
  // at 800% needs no exception, because the image is then smaller than the window.
  const bool clamped = c.scale == ZoomGeometry::Smallest() || c.viewW == 0;
  if (!clamped) {
    EXPECT_LE(zoom.ScaledWidth(), c.viewW);
    EXPECT_LE(zoom.ScaledHeight(), c.viewH);
    EXPECT_EQ(zoom.ScrollRange(), (Point{0, 0}));
  }
  EXPECT_EQ(zoom.PercentText(), c.percent);
}

INSTANTIATE_TEST_SUITE_P(
    Fits, ZoomFitTest,
    testing::Values(
        FitCase{"HalfByWidth", 1600, 1200, 800, 700, {1, 2}, 800, 600, "50%"},
        FitCase{"ByHeight", 1600, 1200, 1366, 600, {1, 2}, 800, 600, "50%"},
        FitCase{"OddRatio", 1024, 768, 1000, 700, {700, 768}, 934, 700, "91.1%"},
        FitCase{"SmallImageGrows", 320, 240, 1280, 720, {3, 1}, 960, 720, "300%"},
        FitCase{"TinyImageStopsAtEight", 10, 10, 1000, 1000, {8, 1}, 80, 80, "800%"},
        FitCase{"HugeImageStopsAtOneEighth", 16000, 100, 100, 100, {1, 8}, 2000, 13, "12.5%"},
        FitCase{"NoWindowIsOneToOne", 640, 480, 0, 0, {1, 1}, 640, 480, "100%"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// Fitting is a lasting state and not a one-time scale: a resize recomputes it, here from 1/2 to
// 1/4. Choosing 1:1 ends it, and later resizes leave the scale alone.
TEST(ZoomGeometryTest, FitFollowsTheWindowUntilAnotherZoomIsChosen) {
  ZoomGeometry zoom = Make(1600, 1200, 800, 600);
  zoom.FitToWindow();
  zoom.SetViewportSize(400, 300);
  EXPECT_EQ(zoom.CurrentScale(), (Scale{1, 4}));
  zoom.ActualSize();
  EXPECT_FALSE(zoom.Fitting());
  zoom.SetViewportSize(800, 600);
  EXPECT_EQ(zoom.CurrentScale(), (Scale{1, 1}));
}

TEST(ZoomGeometryTest, StepsRunFromOneEighthToEightAndStopThere) {
  ZoomGeometry zoom = Make(640, 480, 640, 480);
  // Collects the scale after each successful step. The loops end because a step returns false at
  // the limit, and 100% is missing from the first list because it is the starting point.
  std::string seen;
  while (zoom.ZoomIn()) seen += zoom.PercentText() + " ";
  EXPECT_EQ(seen, "150% 200% 300% 400% 600% 800% ");
  EXPECT_EQ(zoom.CurrentScale(), ZoomGeometry::Largest());
  seen.clear();
  while (zoom.ZoomOut()) seen += zoom.PercentText() + " ";
  EXPECT_EQ(seen, "600% 400% 300% 200% 150% 100% 66.7% 50% 33.3% 25% 16.7% 12.5% ");
  EXPECT_FALSE(zoom.ZoomOut());
  EXPECT_EQ(zoom.CurrentScale(), ZoomGeometry::Smallest());
}

// 700/768 is not one of the steps. Zooming in takes the next larger one, 1, and zooming out the
// next smaller, 2/3.
TEST(ZoomGeometryTest, ZoomingFromAFitGoesToTheNeighbouringSteps) {
  ZoomGeometry zoom = Make(1024, 768, 1000, 700);  // fit 700/768, about 91 %
  zoom.FitToWindow();
  ASSERT_TRUE(zoom.ZoomIn());
  EXPECT_EQ(zoom.CurrentScale(), (Scale{1, 1}));
  zoom.FitToWindow();
  ASSERT_TRUE(zoom.ZoomOut());
  EXPECT_EQ(zoom.CurrentScale(), (Scale{2, 3}));
}

TEST(ZoomGeometryTest, TheImagePointUnderTheAnchorStaysUnderIt) {
  ZoomGeometry zoom = Make(1600, 1200, 800, 600);
  zoom.ScrollTo({100, 50});
  Point before;
  ASSERT_TRUE(zoom.WindowToImage({200, 150}, &before));
  // Window position plus scroll gives the image pixel at 1:1: 200 + 100 and 150 + 50.
  EXPECT_EQ(before, (Point{300, 200}));
  // Pixel 300 now lies at 450, so the scroll must become 250 to keep it under window column 200.
  ASSERT_TRUE(zoom.ZoomIn({200, 150}));  // 150 %
  Point after;
  ASSERT_TRUE(zoom.WindowToImage({200, 150}, &after));
  EXPECT_EQ(after, before);
  ASSERT_TRUE(zoom.ZoomOut({200, 150}));
  ASSERT_TRUE(zoom.ZoomOut({200, 150}));  // 2/3: the image is near the window's size
  ASSERT_TRUE(zoom.WindowToImage({200, 150}, &after));
  // Two steps out from 150% lead to 2/3, where a window pixel spans 1.5 image pixels, hence the
  // tolerance. Only x is compared: row 200 lies at 133, above the anchor's 150, and the scroll
  // cannot go below 0 to hold it there.
  EXPECT_NEAR(static_cast<double>(after.x), 300.0, 2.0);
}

struct MapCase {
  const char* name;
  Scale scale;
  Point scroll;
  Point window;
  bool inside;
  Point image;
};

void PrintTo(const MapCase& c, std::ostream* os) { *os << c.name; }

class ZoomMappingTest : public testing::TestWithParam<MapCase> {};

TEST_P(ZoomMappingTest, WindowPixelsMapToImagePixels) {
  const MapCase& c = GetParam();
  ZoomGeometry zoom = Make(640, 480, 400, 300);
  zoom.SetScale(c.scale, {0, 0});
  zoom.ScrollTo(c.scroll);
  // A value that no expected pixel has, so an output left unwritten fails the comparison.
  Point image{-7, -7};
  EXPECT_EQ(zoom.WindowToImage(c.window, &image), c.inside);
  if (!c.inside) return;
  EXPECT_EQ(image, c.image);
  // Back: the window pixel of the image pixel's corner maps to that pixel,
  // and, enlarged, the one before it to the pixel before.
  const Point corner = zoom.ImageToWindow(image);
  Point again;
  ASSERT_TRUE(zoom.WindowToImage(corner, &again));
  // The corner must round up for this to hold. At 3/2 image row 1 starts at 1.5; window row 2 maps
  // back to 1, but window row 1 would give 0.
  EXPECT_EQ(again, image);
  // Shrunk images are left out, since neighbouring image pixels may share a window pixel there.
  // The image's first column has no pixel before it. With the view scrolled, the position tested
  // may be -1, left of the window, and still has to map to an image pixel.
  if (c.scale.numerator >= c.scale.denominator && corner.x + zoom.ScrollPosition().x > 0) {
    ASSERT_TRUE(zoom.WindowToImage({corner.x - 1, corner.y}, &again));
    EXPECT_EQ(again.x, image.x - 1);
  }
}

// Mapping rounds down: at 3/2, window column 4 is 2.67 and gives pixel 2. At 1/8 the image is 80
// columns wide, so column 79 is the last one inside (79 * 8 = 632) and 80 is outside. Scrolling to
// 999 stops at 240, and 240 + 399 reaches the last pixel, 639.
INSTANTIATE_TEST_SUITE_P(
    Mappings, ZoomMappingTest,
    testing::Values(
        MapCase{"OneToOne", {1, 1}, {0, 0}, {123, 45}, true, {123, 45}},
        MapCase{"OneToOneScrolled", {1, 1}, {240, 180}, {0, 0}, true, {240, 180}},
        MapCase{"ScrollIsClampedToTheRange", {1, 1}, {999, 999}, {399, 299}, true, {639, 479}},
        MapCase{"TwiceCoversTwoWindowPixels", {2, 1}, {0, 0}, {201, 101}, true, {100, 50}},
        MapCase{"TwiceScrolled", {2, 1}, {500, 300}, {1, 1}, true, {250, 150}},
        MapCase{"ThirdIsExact", {1, 3}, {0, 0}, {3, 2}, true, {9, 6}},
        MapCase{"ThreeHalves", {3, 2}, {0, 0}, {4, 2}, true, {2, 1}},
        MapCase{"EighthAtTheImagesEnd", {1, 8}, {0, 0}, {79, 59}, true, {632, 472}},
        MapCase{"BeyondTheShrunkImage", {1, 8}, {0, 0}, {80, 10}, false, {}},
        MapCase{"LeftOfTheWindow", {1, 1}, {0, 0}, {-1, 10}, false, {}}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// A drag is subtracted from the scroll position, then held within the range. At 2:1 that range is
// 1280 - 400 = 880 by 960 - 300 = 660.
TEST(ZoomGeometryTest, DraggingMovesTheImageWithTheCursorWithinTheRange) {
  ZoomGeometry zoom = Make(640, 480, 400, 300);
  zoom.SetScale({2, 1}, {0, 0});
  EXPECT_EQ(zoom.ScrollRange(), (Point{880, 660}));
  zoom.DragBy({-100, -40});  // the cursor moved left and up: the view moves right and down
  EXPECT_EQ(zoom.ScrollPosition(), (Point{100, 40}));
  zoom.DragBy({500, 500});
  EXPECT_EQ(zoom.ScrollPosition(), (Point{0, 0}));
  zoom.DragBy({-5000, -5000});
  EXPECT_EQ(zoom.ScrollPosition(), (Point{880, 660}));
  zoom.FitToWindow();
  EXPECT_EQ(zoom.ScrollPosition(), (Point{0, 0})) << "a fitted image has nothing to scroll";
}

struct RectCase {
  const char* name;
  Scale scale;
  Point scroll;
  Rect window;
  Rect image;
};

void PrintTo(const RectCase& c, std::ostream* os) { *os << c.name; }

class ZoomExposedTest : public testing::TestWithParam<RectCase> {};

TEST_P(ZoomExposedTest, APaintReadsOnlyTheImagePixelsItShows) {
  const RectCase& c = GetParam();
  ZoomGeometry zoom = Make(640, 480, 400, 300);
  zoom.SetScale(c.scale, {0, 0});
  zoom.ScrollTo(c.scroll);
  EXPECT_EQ(zoom.ImageRectOf(c.window), c.image);
}

// Rectangles are x, y, width, height, and partly covered pixels count as whole: at 2:1 scrolled by
// 1, two window pixels touch image pixels 0 and 1. At 1/2 the window part from 250 would read 500
// to 800, which is cut to 140 columns at the image's end. A rectangle with nothing to show comes
// back as all zeros.
INSTANTIATE_TEST_SUITE_P(
    Exposed, ZoomExposedTest,
    testing::Values(
        RectCase{"OneToOneIsTheSameRect", {1, 1}, {10, 20}, {0, 0, 400, 300}, {10, 20, 400, 300}},
        RectCase{"TwiceHalves", {2, 1}, {0, 0}, {0, 0, 400, 300}, {0, 0, 200, 150}},
        RectCase{"TwiceOddEdgesTakeTheWholePixel", {2, 1}, {1, 1}, {0, 0, 2, 2}, {0, 0, 2, 2}},
        RectCase{"HalfDoubles", {1, 2}, {0, 0}, {0, 0, 100, 100}, {0, 0, 200, 200}},
        RectCase{
            "ClippedAtTheImagesEnd", {1, 2}, {0, 0}, {250, 200, 150, 100}, {500, 400, 140, 80}},
        RectCase{"BeyondTheImageIsEmpty", {1, 4}, {0, 0}, {200, 200, 50, 50}, {0, 0, 0, 0}},
        RectCase{"EmptyRect", {1, 1}, {0, 0}, {5, 5, 0, 9}, {0, 0, 0, 0}}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// An image without pixels, or with a negative side, must not lead to a division by zero in the fit
// or to a pixel read. The mapping answers false, and the null output shows that no pixel is
// written then.
TEST(ZoomGeometryTest, AnEmptyImageHasNoPixelUnderAnyWindowPixel) {
  ZoomGeometry zoom = Make(0, 0, 400, 300);
  zoom.FitToWindow();
  EXPECT_FALSE(zoom.WindowToImage({0, 0}, nullptr));
  EXPECT_EQ(zoom.ScrollRange(), (Point{0, 0}));
  EXPECT_EQ(zoom.ImageRectOf({0, 0, 400, 300}), (Rect{}));
  zoom.SetImageSize(-5, 100);
  EXPECT_FALSE(zoom.WindowToImage({0, 0}, nullptr));
}

// The larger image fills the window and no more; at 1/4 it covers 160 x 120 of it, and the rest is
// background.
TEST(ZoomGeometryTest, TheImageAreaIsClippedToTheWindow) {
  ZoomGeometry zoom = Make(640, 480, 400, 300);
  EXPECT_EQ(zoom.ImageArea(), (Rect{0, 0, 400, 300}));
  zoom.SetScale({1, 4}, {0, 0});
  EXPECT_EQ(zoom.ImageArea(), (Rect{0, 0, 160, 120}));
}

}  // namespace
}  // namespace lumoxa
