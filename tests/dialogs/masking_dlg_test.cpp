// The MASKING dialog on the simulated camera.

#include <QTest>

#include "tests/dialogs/dialog_fixture.h"

namespace lumoxa::dlgtest {
namespace {

using A = QAbstractSlider;

// The fail_read option names this register as 0x2020 in the read cases below, so an offset from
// kVendor is written there as 0x2000 plus the offset.
constexpr uint32_t kMasking = kVendor + 0x20;
// Bit 0x02000000 is the on switch; MASKING off is the same word without it, 0x80000000.
constexpr uint32_t kMaskingOn = 0x82000000;

// Saturation R..M, hue R..M: slider, label, register.
struct MaskingValue {
  // Becomes the first part of the gtest case name, so it may hold letters, digits and underscores
  // only.
  const char* name;
  int slider;
  int label;
  // Offset from kVendor, not a full address; SliderRows adds the base.
  uint32_t reg;
};
// The registers follow each other in steps of 4 in row order. The label id is one below the slider
// id except for SaturationC (1117 and 1113), so the ids are listed and not computed.
constexpr MaskingValue kValues[] = {
    {"SaturationR", 1104, 1103, 0x24}, {"SaturationY", 1107, 1106, 0x28},
    {"SaturationG", 1112, 1111, 0x2C}, {"SaturationC", 1117, 1113, 0x30},
    {"SaturationB", 1119, 1118, 0x34}, {"SaturationM", 1123, 1122, 0x38},
    {"HueR", 1125, 1124, 0x3C},        {"HueY", 1127, 1126, 0x40},
    {"HueG", 1129, 1128, 0x44},        {"HueC", 1131, 1130, 0x48},
    {"HueB", 1133, 1132, 0x4C},        {"HueM", 1135, 1134, 0x50},
};

// Every value register from 128: a line step writes 129, a page step 144.
std::vector<SliderCase> SliderRows() {
  std::vector<SliderCase> rows;
  // Both rows start with MASKING on, because the dialog disables the value controls while it is
  // off. The registers themselves are not preset and start at 128.
  for (const MaskingValue& v : kValues) {
    // Down is the adding direction here: 128 + 1 = 129 = 0x81, written below the 0x82 top byte.
    rows.push_back({std::string(v.name) + "LineDown",
                    {{kMasking, kMaskingOn}},
                    v.slider,
                    A::SliderSingleStepAdd,
                    {},
                    {{kVendor + v.reg, 0x82000081}},
                    {Text(v.label, "129")}});
    // The page row goes the other way, by 16: 128 - 16 = 112 = 0x70. The suffixes keep the two
    // names of one value apart, as gtest refuses duplicate case names.
    rows.push_back({std::string(v.name) + "PageUp",
                    {{kMasking, kMaskingOn}},
                    v.slider,
                    A::SliderPageStepSub,
                    {},
                    {{kVendor + v.reg, 0x82000070}},
                    {Text(v.label, "112")}});
  }
  return rows;
}

// WithParamInterface adds only the parameter, since DialogTest already is the gtest fixture.
// Sliders, clicks and reads have a class each because a suite takes a single parameter type.
class MaskingSliderTest : public DialogTest, public ::testing::WithParamInterface<SliderCase> {};
// The 2 selects the MASKING dialog, the same number that Open takes in the tests further down.
TEST_P(MaskingSliderTest, WritesItsRegisterAndShowsTheNewValue) { RunSlider(2, GetParam()); }
INSTANTIATE_TEST_SUITE_P(Sliders, MaskingSliderTest, ::testing::ValuesIn(SliderRows()),
                         CaseName<SliderCase>);

class MaskingClickTest : public DialogTest, public ::testing::WithParamInterface<ClickCase> {};
TEST_P(MaskingClickTest, WritesTheTablesValue) { RunClick(2, GetParam()); }
// The enabled state is checked on the first and last rows of kValues (1104 with 1103, 1135 with
// 1134) to stand for the whole table. Switching on or off is expected to write the switch register
// alone, none of the twelve values.
INSTANTIATE_TEST_SUITE_P(
    Buttons, MaskingClickTest,
    ::testing::Values(ClickCase{"MaskingOnEnablesTheValues",
                                {},
                                1102,
                                {{kMasking, 0x82000000}},
                                {Enabled(1104), Enabled(1103), Enabled(1135), Enabled(1134)}},
                      ClickCase{"MaskingOffDisablesTheValues",
                                {{kMasking, kMaskingOn}},
                                1101,
                                {{kMasking, 0x80000000}},
                                {Disabled(1104), Disabled(1103), Disabled(1135), Disabled(1134)}}),
    CaseName<ClickCase>);

class MaskingReadTest : public DialogTest, public ::testing::WithParamInterface<ReadCase> {};
TEST_P(MaskingReadTest, ShowsTheRegisters) { RunRead(2, GetParam()); }
// The options column alters the camera, the next one its registers. 0x82000155 carries 0x155 =
// 341, but the low eight bits are 0x55 = 85, which label and slider must both show. A failed read
// of the switch counts as off while the values are still read (0x10 gives 16). A failed read of
// one value, 0x2030 for SaturationC, shows 0 and leaves its neighbour SaturationG at 128.
INSTANTIATE_TEST_SUITE_P(
    Reads, MaskingReadTest,
    ::testing::Values(ReadCase{"MaskingOffDisablesEveryValue",
                               {},
                               {},
                               {Checked(1101), Text(1103, "128"), Disabled(1104), Disabled(1103),
                                Disabled(1135), Disabled(1134)}},
                      ReadCase{"OnlyBits0To7Count",
                               {},
                               {{kMasking, kMaskingOn}, {kVendor + 0x48, 0x82000155}},
                               {Checked(1102), Text(1130, "85"), Pos(1131, 85), Enabled(1131)}},
                      ReadCase{"FailedMaskingReadShowsOff",
                               {{"fail_read", "0x2020"}},
                               {{kVendor + 0x24, 0x82000010}},
                               {Checked(1101), Text(1103, "16"), Disabled(1104)}},
                      ReadCase{"FailedValueReadShowsZero",
                               {{"fail_read", "0x2030"}},
                               {},
                               {Text(1113, "0"), Pos(1117, 0), Text(1111, "128")}},
                      ReadCase{"NoVendorBlockShowsOffAndZeros",
                               {{"vendor", "0"}},
                               {},
                               {Checked(1101), Text(1103, "0"), Text(1134, "0"), Pos(1135, 0),
                                Disabled(1135)}}),
    CaseName<ReadCase>);

TEST_F(DialogTest, MaskingOnNeedsNoFurtherTraffic) {
  Connect();
  Open(2);
  Button(1102)->click();
  // The lists are compared whole and in order, so an additional write of a value register would
  // fail here.
  EXPECT_EQ(RegisterWrites(), (WriteList{{kMasking, 0x82000000}}));
  // The write's own look-up of the vendor block, nothing re-read.
  EXPECT_EQ(RegisterReads(), (std::vector<uint32_t>{0x400, 0x480}));
}

TEST_F(DialogTest, DraggingTheHueOfCWritesEveryTrackingStep) {
  Connect();
  // Set before Open, so that the dialog comes up with the hue slider enabled.
  Preset({{kMasking, kMaskingOn}});
  Open(2);
  // Three tracked positions must give three writes, not one at release: 130 = 0x82, 140 = 0x8C,
  // 150 = 0x96.
  Act(1131, kDrag, {130, 140, 150});
  EXPECT_EQ(RegisterWrites(), (WriteList{{kVendor + 0x48, 0x82000082},
                                         {kVendor + 0x48, 0x8200008C},
                                         {kVendor + 0x48, 0x82000096}}));
  EXPECT_EQ(LabelText(1130), "150");
}

}  // namespace
}  // namespace lumoxa::dlgtest

namespace lumoxa::dlgtest {
namespace {

TEST_F(DialogTest, EnterEscapeAndTheCloseBoxOnlyHideTheDialog) {
  Connect();
  Open(2);
  // The key goes to a slider on purpose: on a button, Return presses that button instead, as the
  // next test shows.
  QTest::keyClick(Slider(1104), Qt::Key_Return);  // OK
  EXPECT_FALSE(m_dialog->isVisible());
  // Without showing the dialog again, the next check for a hidden dialog would pass whatever the
  // key did.
  m_dialog->show();
  QTest::keyClick(Slider(1104), Qt::Key_Escape);  // Cancel
  EXPECT_FALSE(m_dialog->isVisible());
  m_dialog->show();
  EXPECT_TRUE(m_dialog->close());  // the caption's close box
  EXPECT_FALSE(m_dialog->isVisible());
  // Covers all three ways of closing at once: none of them may send a register write.
  EXPECT_EQ(RegisterWrites(), WriteList{});
}

TEST_F(DialogTest, EnterOnAFocusedButtonPressesIt) {
  Connect();
  Open(2);
  QAbstractButton* read = Button(ParameterDialog::kReadId);
  // The dialog must stay open here, in contrast to Return on a slider in the test above.
  QTest::keyClick(read, Qt::Key_Return);
  EXPECT_TRUE(m_dialog->isVisible());
  EXPECT_FALSE(RegisterReads().empty()) << "Read did not run";
}

}  // namespace
}  // namespace lumoxa::dlgtest
