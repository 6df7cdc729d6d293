// The frame's size across connections: it takes each new picture's size,
// shrinking and growing back, within the screen's free area.

#include <QScreen>

#include "tests/app/viewer_fixture.h"

namespace lumoxa::apptest {
namespace {

using namespace command;

// Ties a radio button of the video setting dialog to the picture size it must lead to; the number
// is also the button's object name, by which ConnectWith finds it.
struct SizeChoice {
  int sizeRadio;  // 1077 320 x 240, 1078 640 x 480, 1080 1024 x 768
  QSize picture;
};

constexpr SizeChoice k320{1077, {320, 240}};
constexpr SizeChoice k640{1078, {640, 480}};
constexpr SizeChoice k1024{1080, {1024, 768}};

struct GrowCase {
  // Becomes the last part of the test's name, so it must be unique and hold only letters and
  // digits.
  const char* name;
  SizeChoice first;
  SizeChoice second;
};

class FrameSizeTest : public ViewerTest, public ::testing::WithParamInterface<GrowCase> {
 protected:
  void ConnectWith(const SizeChoice& choice) {
    // Queued before the command, which opens the dialog and runs this answer while choice is still
    // in scope.
    ThenVideoSetting([&choice](CVideoSettingDlg& dialog) {
      dialog.findChild<QRadioButton*>(QString::number(choice.sizeRadio))->click();
    });
    Command(kConnectNew);
    ASSERT_TRUE(Controller().IsConnected()) << Boxes();
    ASSERT_EQ(QSize(Controller().ImageWidth(), Controller().ImageHeight()), choice.picture);
  }
};

TEST_P(FrameSizeTest, EachConnectFitsTheFrameToItsPictureWithinTheScreen) {
  const GrowCase& c = GetParam();
  ConnectWith(c.first);
  Command(kRelease);
  ConnectWith(c.second);

  const QRect area = m_frame->screen()->availableGeometry();
  // The window manager's title bar and edges, which lie outside size() but take up screen space
  // too. The border below is what the frame itself puts around the viewport.
  const QSize decorations = m_frame->frameGeometry().size() - m_frame->size();
  const QSize border = m_frame->size() - View().viewport()->size();
  const QSize wanted = border + c.second.picture;
  // Width and height are capped separately. With a free area of 800 x 600, no decorations and a
  // border of 20 x 80, a 1024 x 768 picture wants 1044 x 848 and gets 800 x 600, while 320 x 240
  // gets its full 340 x 320.
  const QSize expected = wanted.boundedTo(area.size() - decorations);
  EXPECT_EQ(m_frame->size(), expected) << "wanted " << wanted.width() << "x" << wanted.height()
                                       << ", screen " << area.width() << "x" << area.height();
  EXPECT_TRUE(area.contains(m_frame->frameGeometry())) << "the frame lies on the free area";
  if (wanted == expected) {
    EXPECT_EQ(View().viewport()->size(), c.second.picture) << "the picture shows whole";
  }
}

INSTANTIATE_TEST_SUITE_P(Connections, FrameSizeTest,
                         ::testing::Values(GrowCase{"SmallThenLargeGrowsToTheScreen", k320, k1024},
                                           GrowCase{"SmallThenMediumGrowsBack", k320, k640},
                                           GrowCase{"LargeThenSmallShrinks", k1024, k320},
                                           GrowCase{"MediumThenMediumStays", k640, k640}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace lumoxa::apptest
