// One picture of each parameter dialog, written to the build folder (kept as
// CI artefacts). Run by its own CTest entry on a real X server (Xvfb) of a
// 1280 x 720 screen; the offscreen run of the suite skips it.

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <map>

#include "tests/dialogs/dialog_fixture.h"

namespace lumoxa::dlgtest {
namespace {

TEST_F(DialogTest, DISABLED_ScreenshotOfEachDialog) {
  Connect();
  ASSERT_TRUE(QDir().mkpath(QStringLiteral(LUMOXA_SCREENSHOT_DIR)));
  for (int which = 1; which <= kParameterDialogCount; ++which) {
    SCOPED_TRACE(which);
    Open(which);
    QApplication::processEvents();
    const QImage image = m_dialog->grab().toImage();
    EXPECT_EQ(image.size(), m_dialog->size() * m_dialog->devicePixelRatio());
    EXPECT_GT(image.width(), 300);
    EXPECT_GT(image.height(), 150);
    // The virtual screen is 1280 x 720: the whole dialog is on it.
    const QRect screen = m_dialog->screen()->availableGeometry();
    EXPECT_LE(m_dialog->frameGeometry().width(), screen.width());
    EXPECT_LE(m_dialog->frameGeometry().height(), screen.height());
    // Not blank: more than a background colour, which covers most but not all.
    std::map<QRgb, int> colours;
    for (int y = 0; y < image.height(); ++y) {
      for (int x = 0; x < image.width(); ++x) {
        ++colours[image.pixel(x, y)];
      }
    }
    int most = 0;
    for (const auto& [colour, count] : colours) {
      most = std::max(most, count);
    }
    EXPECT_GE(colours.size(), 3u);
    EXPECT_LT(most, image.width() * image.height() * 98 / 100);
    const QString path = QStringLiteral(LUMOXA_SCREENSHOT_DIR "/parameters%1.png").arg(which);
    EXPECT_TRUE(image.save(path)) << path.toStdString();
  }
}

}  // namespace
}  // namespace lumoxa::dlgtest
