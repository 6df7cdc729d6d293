// Every dialog of the viewer fits a 1280 x 720 screen: the four parameter
// dialogs, VIDEO SETTING and the about box, each with its window frame and
// beside a desktop panel. Their least size, their preferred size and the
// size they open at all stay within that.

#include <QApplication>
#include <QDialog>
#include <functional>
#include <memory>

#include "app/about_dlg.h"
#include "app/video_setting_dlg.h"
#include "tests/dialogs/dialog_fixture.h"

namespace lumoxa::dlgtest {
namespace {

// A 1280 x 720 screen less a window frame (borders and title bar) and a
// desktop panel.
constexpr int kScreenWidth = 1280 - 16;
constexpr int kScreenHeight = 720 - 64;

struct FitCase {
  const char* name;
  int parameters;  // 1 to 4, or 0 for an application dialog made by `make`
  std::function<QDialog*()> make;
};
void PrintTo(const FitCase& c, std::ostream* out) { *out << c.name; }

class DialogFitTest : public DialogTest, public ::testing::WithParamInterface<FitCase> {
 protected:
  static void ExpectFits(const char* what, QSize size) {
    EXPECT_LE(size.width(), kScreenWidth) << what;
    EXPECT_LE(size.height(), kScreenHeight) << what;
  }
};

TEST_P(DialogFitTest, FitsASmallScreen) {
  const FitCase& c = GetParam();
  std::unique_ptr<QDialog> own;
  QDialog* dialog = nullptr;
  if (c.parameters != 0) {
    Connect();
    dialog = &Open(c.parameters);
  } else {
    own.reset(c.make());
    dialog = own.get();
    dialog->show();
  }
  QApplication::processEvents();
  ASSERT_GT(dialog->width(), 100);
  ExpectFits("minimum size", dialog->minimumSize());
  ExpectFits("minimum size hint", dialog->minimumSizeHint());
  ExpectFits("size hint", dialog->sizeHint());
  ExpectFits("size", dialog->size());
  // Nothing inside is cut off: the dialog is at least as large as its
  // layout needs.
  EXPECT_GE(dialog->width(), dialog->minimumSizeHint().width());
  EXPECT_GE(dialog->height(), dialog->minimumSizeHint().height());
}

INSTANTIATE_TEST_SUITE_P(
    AllDialogs, DialogFitTest,
    ::testing::Values(FitCase{"Parameters1", 1, nullptr}, FitCase{"Parameters2", 2, nullptr},
                      FitCase{"Parameters3", 3, nullptr}, FitCase{"Parameters4", 4, nullptr},
                      FitCase{"VideoSetting", 0, [] { return new CVideoSettingDlg; }},
                      FitCase{"About", 0, [] { return new CAboutDlg; }}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace lumoxa::dlgtest
