// The texts the viewer builds from numbers, as tables: status panes and the
// title suffix, under a decimal-comma locale too.

#include <gtest/gtest.h>

#include <QLocale>
#include <clocale>

#include "app/viewer_texts.h"

namespace lumoxa::apptest {
namespace {

// Compares the texts of three ViewerTexts functions with expected literals; no window, camera or
// driver takes part. Two tables drive parameterized tests: a PaneCase row gives both status panes,
// a TitleCase row gives the title suffix. The lambda that ends each instantiation turns a row's
// name into part of the test name, so names must be unique within a table and hold only letters,
// digits or underscores. A separate test changes the locales, which belong to the whole process,
// and therefore sets them again before it ends.
struct PaneCase {
  const char* name;
  // When false, both panes show dashes whatever the numbers are: the NotConnected row passes index
  // 3 and rate 29.97 to prove it.
  bool connected;
  int32_t currentIndex;
  // The pane shows the last index, not the count: 20 gives 0019.
  int32_t frameCount;
  // A negative rate gives dashes, while 0.0 counts as a rate and is shown as 0.000.
  float viewRate;
  const char* bufferPane;
  const char* ratePane;
};

class StatusPaneTest : public ::testing::TestWithParam<PaneCase> {};

TEST_P(StatusPaneTest, ShowsTheViewsState) {
  const PaneCase& c = GetParam();
  EXPECT_EQ(ViewerTexts::BufferIndexPane(c.connected, c.currentIndex, c.frameCount), c.bufferPane);
  EXPECT_EQ(ViewerTexts::ViewRatePane(c.connected, c.viewRate), c.ratePane);
}

// Four digits are a minimum width, not a limit: 10000 of 20000 gives 10000/19999. Rates are
// rounded to three decimals, 123.4567 to 123.457.
INSTANTIATE_TEST_SUITE_P(
    Panes, StatusPaneTest,
    ::testing::Values(PaneCase{"NotConnected", false, 3, 20, 29.97f, " Buffer Index ----/---- ",
                               " View Rate ---.--- fps "},
                      PaneCase{"ConnectedBeforeTheFirstFrame", true, -1, 20, -1.0f,
                               " Buffer Index ----/0019 ", " View Rate ---.--- fps "},
                      PaneCase{"Streaming", true, 7, 20, 29.97f, " Buffer Index 0007/0019 ",
                               " View Rate 29.970 fps "},
                      PaneCase{"FirstWindowNotYetOver", true, 0, 5, 0.0f,
                               " Buffer Index 0000/0004 ", " View Rate 0.000 fps "},
                      PaneCase{"LargeRing", true, 1234, 10000, 123.4567f,
                               " Buffer Index 1234/9999 ", " View Rate 123.457 fps "},
                      PaneCase{"BeyondTheTemplate", true, 10000, 20000, 1000.0f,
                               " Buffer Index 10000/19999 ", " View Rate 1000.000 fps "}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(StatusPaneLocaleTest, TheRateKeepsItsDecimalPointUnderACommaLocale) {
  // Copied into a string, because a later setlocale call may overwrite what the returned pointer
  // refers to.
  const std::string previous = std::setlocale(LC_ALL, nullptr);
  // Where the C library has no such locale, the Qt locale still changes.
  std::setlocale(LC_ALL, "de_DE.UTF-8");
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  EXPECT_EQ(ViewerTexts::ViewRatePane(true, 29.97f), " View Rate 29.970 fps ");
  // The check above is an EXPECT, so these two lines run even when the text is wrong.
  QLocale::setDefault(QLocale::c());
  std::setlocale(LC_ALL, previous.c_str());
}

struct TitleCase {
  const char* name;
  int32_t videoMode;
  int32_t colorCode;
  // From 0 to 5 each step doubles the rate, 1.875 up to 60; 6 has no name and gives "?". Modes 24
  // and 27 show no rate at all.
  int32_t frameRate;
  int32_t width;
  int32_t height;
  const char* suffix;
};

class TitleSuffixTest : public ::testing::TestWithParam<TitleCase> {};

TEST_P(TitleSuffixTest, NamesTheConnection) {
  const TitleCase& c = GetParam();
  EXPECT_EQ(ViewerTexts::ConnectionSuffix(c.videoMode, c.colorCode, c.frameRate, c.width, c.height),
            c.suffix);
}

INSTANTIATE_TEST_SUITE_P(
    Titles, TitleSuffixTest,
    ::testing::Values(TitleCase{"Yuv422At30", 3, 2, 4, 640, 480, " [640x480/YUV4:2:2/30fps]"},
                      TitleCase{"RgbAt15", 4, 4, 3, 640, 480, " [640x480/RGB/15fps]"},
                      TitleCase{"Format7Rgb16", 24, 6, 4, 320, 240, " [320x240/RGB16]"},
                      TitleCase{"Format7Rgb16Large", 27, 6, 1, 1024, 768, " [1024x768/RGB16]"},
                      TitleCase{"RgbAt7_5", 12, 4, 2, 1024, 768, " [1024x768/RGB/7.5fps]"},
                      TitleCase{"Yuv422At3_75", 8, 2, 1, 800, 600, " [800x600/YUV4:2:2/3.75fps]"},
                      TitleCase{"SlowestRate", 3, 2, 0, 640, 480, " [640x480/YUV4:2:2/1.875fps]"},
                      TitleCase{"Mono8ByItsName", 5, 0, 4, 640, 480, " [640x480/Mono8/30fps]"},
                      TitleCase{"Mono16ByItsName", 6, 5, 4, 640, 480, " [640x480/Mono16/30fps]"},
                      TitleCase{"Yuv411ByItsName", 2, 1, 3, 640, 480, " [640x480/YUV4:1:1/15fps]"},
                      TitleCase{"Format7Mono8WithoutRate", 24, 0, 4, 320, 240, " [320x240/Mono8]"},
                      TitleCase{"Mono8At60", 5, 0, 5, 640, 480, " [640x480/Mono8/60fps]"},
                      TitleCase{"RateOutsideTheNames", 3, 2, 6, 640, 480,
                                " [640x480/YUV4:2:2/?fps]"}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace lumoxa::apptest
