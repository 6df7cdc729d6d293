// A camera without a vendor register block: every vendor control keeps its
// initial value and sends nothing past BASIC_FUNC_INQ; the feature controls
// of the standard command dialog work as usual.

#include <QAbstractButton>
#include <QSlider>
#include <set>

#include "tests/dialogs/dialog_fixture.h"

namespace lumoxa::dlgtest {
namespace {

constexpr uint32_t kBasicFuncInq = 0x400;

// The vendor controls of the standard command dialog: FLASH and AUTO SHADING.
const std::set<int> kStandardVendorControls = {1096, 1098, 1099, 1100, 1081,
                                               1082, 1083, 1084, 1055};

class NoVendorBlockTest : public DialogTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    sim::CameraConfig config;
    config.hasVendorBlock = false;
    Connect(config);
  }

  bool IsVendorControl(int which, QObject* control) const {
    bool number = false;
    const int id = control->objectName().toInt(&number);
    if (!number || id == ParameterDialog::kReadId || id == ParameterDialog::kCloseId) {
      return false;
    }
    return which != 1 || kStandardVendorControls.count(id) != 0;
  }
};

TEST_P(NoVendorBlockTest, VendorControlsStopAtTheInquiry) {
  const int which = GetParam();
  Open(which);
  int moved = 0;
  for (QSlider* slider : m_dialog->findChildren<QSlider*>()) {
    if (!IsVendorControl(which, slider)) {
      continue;
    }
    slider->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    slider->triggerAction(QAbstractSlider::SliderMove);
    ++moved;
  }
  for (QAbstractButton* button : m_dialog->findChildren<QAbstractButton*>()) {
    if (!IsVendorControl(which, button)) {
      continue;
    }
    button->click();
    ++moved;
  }
  EXPECT_GT(moved, 0);
  EXPECT_EQ(RegisterWrites(), WriteList{});
  for (uint32_t reg : RegisterReads()) {
    EXPECT_EQ(reg, kBasicFuncInq);
  }
}

INSTANTIATE_TEST_SUITE_P(Dialogs, NoVendorBlockTest, ::testing::Values(1, 2, 3, 4),
                         [](const auto& paramInfo) {
                           return "Parameters" + std::to_string(paramInfo.param);
                         });

TEST_F(NoVendorBlockTest, FeatureControlsStillWrite) {
  Open(1);
  Slider(1037)->triggerAction(QAbstractSlider::SliderSingleStepSub);
  Button(1013)->click();
  EXPECT_EQ(RegisterWrites(), (WriteList{{0x800, 0x8200007F}, {0x81C, 0x83000000}}));
  EXPECT_EQ(LabelText(1060), "127");
}

}  // namespace
}  // namespace lumoxa::dlgtest
