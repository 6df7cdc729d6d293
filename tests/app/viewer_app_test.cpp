// The program's start as CViewerApp runs it: the first start shows the frame
// on the embedded simulated bus; a later start makes no window and brings
// the first to the front only while its title is exactly "LumoxaView".

#include "app/viewer_app.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QApplication>
#include <QTemporaryDir>
#include <memory>

#include "app/main_frame.h"
#include "app/modal_seam.h"
#include "platform/shared_memory.h"
#include "tests/app/viewer_fixture.h"

namespace lumoxa::apptest {
namespace {

class ViewerAppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settings.path());
    ModalSeam::SetRunner([](QDialog&) { return static_cast<int>(QDialog::Rejected); });
  }
  void TearDown() override { ModalSeam::SetRunner(nullptr); }

  // Brings another window to the front, so that activation is seen.
  void ActivateOther() {
    m_other.show();
    QApplication::setActiveWindow(&m_other);
    WaitFor([&] { return QApplication::activeWindow() == &m_other; }, 1000);
  }

  QTemporaryDir m_settings;
  QTemporaryDir m_runtime;
  QWidget m_other;
};

TEST_F(ViewerAppTest, ASecondStartRaisesTheFirstOnlyWhileItsTitleIsThePlainName) {
  const char* argv[] = {"lumoxa-view", "--sim", "cameras=1"};
  std::string error;
  CViewerApp first(m_runtime.path());
  ASSERT_EQ(first.InitInstance(3, argv, &error), CViewerApp::Start::kRunning) << error;
  ASSERT_NE(first.Frame(), nullptr);
  EXPECT_TRUE(first.Frame()->isVisible());
  EXPECT_EQ(first.Frame()->windowTitle(), "LumoxaView");

  ActivateOther();
  {
    CViewerApp second(m_runtime.path());
    EXPECT_EQ(second.InitInstance(3, argv, &error), CViewerApp::Start::kOtherInstance);
    EXPECT_EQ(second.Frame(), nullptr) << "a second start makes no window";
  }
  EXPECT_TRUE(WaitFor([&] { return QApplication::activeWindow() == first.Frame(); }, 2000));

  // A title with a connection appended is not the one a second start looks for.
  first.Frame()->setWindowTitle("LumoxaView [640x480/YUV4:2:2/30fps]");
  ActivateOther();
  {
    CViewerApp third(m_runtime.path());
    EXPECT_EQ(third.InitInstance(3, argv, &error), CViewerApp::Start::kOtherInstance);
  }
  WaitFor([] { return false; }, 300);
  EXPECT_EQ(QApplication::activeWindow(), &m_other);
}

TEST_F(ViewerAppTest, BadSimulatorOptionsAreRefusedWithTheirReason) {
  const char* argv[] = {"lumoxa-view", "--sim", "cameras=99"};
  std::string error;
  CViewerApp app(m_runtime.path());
  EXPECT_EQ(app.InitInstance(3, argv, &error), CViewerApp::Start::kBadOptions);
  EXPECT_NE(error.find("cameras"), std::string::npos) << error;
  EXPECT_EQ(app.Frame(), nullptr);
}

}  // namespace
}  // namespace lumoxa::apptest
