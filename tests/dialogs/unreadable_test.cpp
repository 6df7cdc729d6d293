// A register that cannot be read is told apart from one that reads 0: its
// controls keep what the dialog would show anyway (the specified values),
// and they and their row's caption say in a tool tip that the register
// could not be read and why, with the labels dimmed.

#include <QLabel>
#include <QPalette>
#include <QString>
#include <QTabBar>

#include "protocol/request_codes.h"
#include "tests/dialogs/dialog_fixture.h"

namespace lumoxa::dlgtest {
namespace {

class UnreadableTest : public DialogTest {
 protected:
  // The caption label with this text.
  QLabel* Caption(const char* text) const {
    for (QLabel* label : m_dialog->findChildren<QLabel*>()) {
      if (label->text() == QString::fromLatin1(text)) {
        return label;
      }
    }
    ADD_FAILURE() << "no caption " << text;
    return nullptr;
  }

  static bool Marked(const QWidget* control) {
    return control != nullptr && control->property("unreadable").toBool() &&
           control->toolTip().startsWith(QStringLiteral("Could not be read: "));
  }
  static bool Dimmed(const QLabel* label) {
    const QPalette& p = label->palette();
    return p.color(QPalette::Active, QPalette::WindowText) ==
           p.color(QPalette::Disabled, QPalette::WindowText);
  }
  static void ExpectClear(const QWidget* control) {
    ASSERT_NE(control, nullptr);
    EXPECT_FALSE(control->property("unreadable").toBool()) << control->objectName().toStdString();
    EXPECT_TRUE(control->toolTip().isEmpty()) << control->objectName().toStdString();
  }
};

TEST_F(UnreadableTest, AnUnreadableBrightnessIsMarkedAndSaysWhy) {
  sim::CameraConfig config;
  ASSERT_TRUE(sim::ApplyCameraOption(config, "fail_read", "0x800"));
  Connect(config);
  Open(1);
  // What the dialog specifies for a failed read stays: an empty label, the
  // slider at its minimum, the slider and label enabled.
  EXPECT_EQ(LabelText(1060), "");
  EXPECT_EQ(Slider(1037)->value(), 0);
  EXPECT_TRUE(Label(1060)->isEnabled());
  EXPECT_TRUE(Slider(1037)->isEnabled());
  for (QWidget* control : {static_cast<QWidget*>(Label(1060)), static_cast<QWidget*>(Slider(1037)),
                           static_cast<QWidget*>(Caption("BRIGHTNESS"))}) {
    EXPECT_TRUE(Marked(control)) << control->objectName().toStdString();
    EXPECT_TRUE(control->toolTip().contains(QStringLiteral("BRIGHTNESS (register 0x800)")))
        << control->toolTip().toStdString();
  }
  EXPECT_TRUE(Dimmed(Label(1060)));
  EXPECT_TRUE(Dimmed(Caption("BRIGHTNESS")));
  // The next feature read well and says nothing.
  ExpectClear(Label(1062));
  ExpectClear(Caption("SHARPNESS"));
  EXPECT_FALSE(Dimmed(Label(1062)));
}

TEST_F(UnreadableTest, ZeroIsShownPlainAndTheMarkGoesWhenTheRegisterReadsAgain) {
  Connect();
  Preset({{0x800, 0x82000000}});  // BRIGHTNESS on, value 0
  Open(1);
  EXPECT_EQ(LabelText(1060), "0");
  ExpectClear(Label(1060));
  ExpectClear(Slider(1037));
  // BRIGHTNESS is the first register Read reads.
  m_bus->FailNextRequests(BUSREQ_ASYNC_READ);
  Button(ParameterDialog::kReadId)->click();
  EXPECT_TRUE(Marked(Label(1060)));
  EXPECT_TRUE(Dimmed(Label(1060)));
  EXPECT_EQ(LabelText(1060), "0");  // as it was
  Button(ParameterDialog::kReadId)->click();
  ExpectClear(Label(1060));
  ExpectClear(Caption("BRIGHTNESS"));
  EXPECT_FALSE(Dimmed(Label(1060)));
}

TEST_F(UnreadableTest, VendorControlsWithoutAVendorBlockSayWhy) {
  sim::CameraConfig config;
  config.hasVendorBlock = false;
  Connect(config);
  Open(1);
  EXPECT_TRUE(Marked(Slider(1096)));
  EXPECT_TRUE(Slider(1096)->toolTip().contains(QStringLiteral("no vendor register block")));
  EXPECT_TRUE(Slider(1096)->toolTip().contains(QStringLiteral("FLASH (vendor register 0x18)")));
  EXPECT_TRUE(Marked(Button(1081)));  // AUTO SHADING
  EXPECT_TRUE(Marked(Caption("AUTO SHADING")));
  ExpectClear(Slider(1037));  // the features read as usual
}

TEST_F(UnreadableTest, TheColourDetailNamesTheChannelThatFailed) {
  Connect();
  Open(3);
  ExpectClear(Slider(1180));
  m_bus->FailNextRequests(BUSREQ_ASYNC_READ);  // the first read for COLOR_DTL_CH2
  Find<QTabBar>(1285)->setCurrentIndex(1);
  EXPECT_TRUE(Marked(Slider(1180)));
  EXPECT_TRUE(
      Slider(1180)->toolTip().contains(QStringLiteral("COLOR_DTL_CH2 (vendor register 0xC8)")))
      << Slider(1180)->toolTip().toStdString();
  EXPECT_TRUE(Marked(Slider(1182)));  // its level was not read either
  EXPECT_TRUE(Marked(Caption("On/Off")));
  Find<QTabBar>(1285)->setCurrentIndex(0);
  ExpectClear(Slider(1180));
  ExpectClear(Slider(1182));
}

TEST_F(UnreadableTest, AnUnreadableGateLeavesItsGridMarkedWithTheGate) {
  sim::CameraConfig config;
  // The vendor block lies 0x2000 above the command registers: AE_GATE.
  ASSERT_TRUE(sim::ApplyCameraOption(config, "fail_read", "0x2078"));
  Connect(config);
  Open(3);
  EXPECT_TRUE(Marked(Button(1120)));
  EXPECT_TRUE(Marked(Caption("GATE")));
  EXPECT_TRUE(Marked(Button(1204)));
  EXPECT_TRUE(Button(1275)->toolTip().contains(QStringLiteral("AE_GATE (vendor register 0x78)")));
  ExpectClear(Button(1114));  // SPEED
  ExpectClear(Caption("SPEED"));
}

}  // namespace
}  // namespace lumoxa::dlgtest
