// The Misc. Parameters dialog on the simulated camera.

#include "tests/dialogs/dialog_fixture.h"

namespace lumoxa::dlgtest {
namespace {

using A = QAbstractSlider;

// Two 12-bit fields below the top byte: B in the upper one, R in the lower. 0x82081080 reads as
// 0x82, B 0x081 = 129, R 0x080 = 128.
constexpr uint32_t kBlackBalance = kVendor + 0x64;
// Laid out like the black balance, with H in the upper 12-bit field and V in the lower: 0x82040020
// is H 64, V 32.
constexpr uint32_t kWhiteGate = kVendor + 0x98;
// The switch bit 0x02000000 turns it on and the lowest bit picks the mode: 0 for mode 1, 1 for
// mode 2.
constexpr uint32_t kDnr = kVendor + 0xA0;
// The level sits in the low bits. The top byte selects the mode: 0x80 off, 0x82 manual, 0x83 auto.
constexpr uint32_t kKnee = kVendor + 0xD4;
constexpr uint32_t kBar = kVendor + 0xDC;
constexpr uint32_t kNega = kVendor + 0xE0;
constexpr uint32_t kPixelConc = kVendor + 0xF0;
// The display switch is bit 0, not the 0x02000000 bit that the other switches use; 0x82000002
// therefore shows as off.
constexpr uint32_t kWhiteGateDisp = kVendor + 0x100;

class MiscSliderTest : public DialogTest, public ::testing::WithParamInterface<SliderCase> {};
// The 4 selects the Misc. Parameters dialog.
TEST_P(MiscSliderTest, WritesItsRegisterAndShowsTheNewValue) { RunSlider(4, GetParam()); }
// The two-field registers are the point of most rows: moving one slider must rewrite the other
// field unchanged. H one step down from 64 is 63 = 0x03F, giving 0x8203F020 with V still 0x020; V
// dragged to 200 = 0x0C8 gives 0x820400C8 with H still 0x040. A page step is 10 in this dialog, so
// R goes from 128 to 118 = 0x76 and the knee level from 16 to 26 = 0x1A.
INSTANTIATE_TEST_SUITE_P(Sliders, MiscSliderTest,
                         ::testing::Values(SliderCase{"BlackBalanceBKeepsR",
                                                      {},
                                                      1194,
                                                      A::SliderSingleStepAdd,
                                                      {},
                                                      {{kBlackBalance, 0x82081080}},
                                                      {Text(1195, "129"), Text(1196, "128")}},
                                           SliderCase{"BlackBalanceRKeepsB",
                                                      {},
                                                      1193,
                                                      A::SliderPageStepSub,
                                                      {},
                                                      {{kBlackBalance, 0x82080076}},
                                                      {Text(1196, "118")}},
                                           SliderCase{"WhiteGateHIsAlwaysOn",
                                                      {{kWhiteGate, 0x82040020}},
                                                      1148,
                                                      A::SliderSingleStepSub,
                                                      {},
                                                      {{kWhiteGate, 0x8203F020}},
                                                      {Text(1146, "63")}},
                                           SliderCase{"WhiteGateVDragged",
                                                      {{kWhiteGate, 0x82040020}},
                                                      1154,
                                                      kDrag,
                                                      {200},
                                                      {{kWhiteGate, 0x820400C8}},
                                                      {Text(1155, "200")}},
                                           SliderCase{"KneeLevel",
                                                      {{kKnee, 0x82000010}},
                                                      1169,
                                                      A::SliderPageStepAdd,
                                                      {},
                                                      {{kKnee, 0x8200001A}},
                                                      {Text(1170, "26")}}),
                         CaseName<SliderCase>);

// Shares the row format of the MASKING click cases: name, presets, button id, expected writes,
// expected controls.
class MiscClickTest : public DialogTest, public ::testing::WithParamInterface<ClickCase> {};
TEST_P(MiscClickTest, WritesTheTablesValue) { RunClick(4, GetParam()); }
// Buttons differ in what they carry along. White gate off and on keep H and V, so 0x82040020
// becomes 0x80040020. Knee off drops the level (0x82000010 becomes 0x80000000), and knee manual
// writes the level back from the slider, 128 = 0x80. One push sets bit 0x04000000 with both gains
// zero, yet the label must stay at 128. Button 1206 is a toggle whose own text tells its state, so
// DispOff needs the preset to start from on. The off rows of DNR, BAR, NEGA and pixel
// concentration are likewise preset to on.
INSTANTIATE_TEST_SUITE_P(
    Buttons, MiscClickTest,
    ::testing::Values(
        ClickCase{
            "BlackBalanceOnePush", {}, 1197, {{kBlackBalance, 0x86000000}}, {Text(1195, "128")}},
        ClickCase{"WhiteGateOffKeepsHAndV",
                  {{kWhiteGate, 0x82040020}},
                  1142,
                  {{kWhiteGate, 0x80040020}},
                  {Disabled(1146), Disabled(1155), Disabled(1148), Disabled(1154)}},
        ClickCase{"WhiteGateOn",
                  {},
                  1144,
                  {{kWhiteGate, 0x82080080}},
                  {Enabled(1146), Enabled(1155), Enabled(1148), Enabled(1154)}},
        ClickCase{"DispOn", {}, 1206, {{kWhiteGateDisp, 0x82000001}}, {Text(1206, "DISP. ON")}},
        ClickCase{"DispOff",
                  {{kWhiteGateDisp, 0x82000001}},
                  1206,
                  {{kWhiteGateDisp, 0x82000000}},
                  {Text(1206, "DISP. OFF")}},
        ClickCase{"DnrOff", {{kDnr, 0x82000000}}, 1151, {{kDnr, 0x80000000}}, {}},
        ClickCase{"DnrMode1", {}, 1152, {{kDnr, 0x82000000}}, {}},
        ClickCase{"DnrMode2", {}, 1153, {{kDnr, 0x82000001}}, {}},
        ClickCase{"KneeOff",
                  {{kKnee, 0x82000010}},
                  1156,
                  {{kKnee, 0x80000000}},
                  {Disabled(1169), Disabled(1170)}},
        ClickCase{"KneeManualWritesTheLevel",
                  {},
                  1157,
                  {{kKnee, 0x82000080}},
                  {Enabled(1169), Enabled(1170)}},
        ClickCase{"KneeAuto", {}, 1158, {{kKnee, 0x83000000}}, {Disabled(1169)}},
        ClickCase{"BarOn", {}, 1172, {{kBar, 0x82000000}}, {}},
        ClickCase{"BarOff", {{kBar, 0x82000000}}, 1171, {{kBar, 0x80000000}}, {}},
        ClickCase{"NegaOn", {}, 1174, {{kNega, 0x82000000}}, {}},
        ClickCase{"NegaOff", {{kNega, 0x82000000}}, 1173, {{kNega, 0x80000000}}, {}},
        ClickCase{"PixelConcOn", {}, 1186, {{kPixelConc, 0x82000000}}, {}},
        ClickCase{
            "PixelConcOff", {{kPixelConc, 0x82000000}}, 1185, {{kPixelConc, 0x80000000}}, {}}),
    CaseName<ClickCase>);

// Here the registers are given to the camera and the dialog is only read; no row lists an expected
// write.
class MiscReadTest : public DialogTest, public ::testing::WithParamInterface<ReadCase> {};
TEST_P(MiscReadTest, ShowsTheRegisters) { RunRead(4, GetParam()); }
// A switched-off function still shows its stored values but with disabled controls: white gate
// 0x80040020 shows H 64. Knee auto does the same with 0x42 = 66. For DNR the switch bit wins over
// the mode bit, so 0x80000001 is off and not mode 2. Switches leaves NEGA unset and expects its
// off button 1173, which shows that the neighbouring switches are not mixed up. A failed read of
// 0x2064 zeroes both black balance labels but leaves the white gate at 128. Without a vendor
// block, every listed value is 0 and every listed switch is off.
INSTANTIATE_TEST_SUITE_P(
    Reads, MiscReadTest,
    ::testing::Values(
        ReadCase{"BlackBalance",
                 {},
                 {{kBlackBalance, 0x82040080}},
                 {Text(1195, "64"), Pos(1194, 64), Text(1196, "128"), Pos(1193, 128)}},
        ReadCase{"WhiteGateOn",
                 {},
                 {{kWhiteGate, 0x82040020}},
                 {Checked(1144), Text(1146, "64"), Text(1155, "32"), Enabled(1148)}},
        ReadCase{"WhiteGateOffDisablesHAndV",
                 {},
                 {{kWhiteGate, 0x80040020}},
                 {Checked(1142), Text(1146, "64"), Disabled(1148), Disabled(1155)}},
        ReadCase{"OnlyDisp1IsOn",
                 {},
                 {{kWhiteGateDisp, 0x82000002}},
                 {Text(1206, "DISP. OFF"), Unchecked(1206)}},
        ReadCase{
            "DispOn", {}, {{kWhiteGateDisp, 0x82000001}}, {Text(1206, "DISP. ON"), Checked(1206)}},
        ReadCase{"DnrMode2", {}, {{kDnr, 0x82000001}}, {Checked(1153)}},
        ReadCase{"DnrOff", {}, {{kDnr, 0x80000001}}, {Checked(1151)}},
        ReadCase{"KneeAutoDisablesTheLevelButShowsIt",
                 {},
                 {{kKnee, 0x83000042}},
                 {Checked(1158), Text(1170, "66"), Pos(1169, 66), Disabled(1169), Disabled(1170)}},
        ReadCase{"KneeManual", {}, {{kKnee, 0x82000010}}, {Checked(1157), Enabled(1169)}},
        ReadCase{"Switches",
                 {},
                 {{kBar, 0x82000000}, {kPixelConc, 0x82000000}},
                 {Checked(1172), Checked(1173), Checked(1186)}},
        ReadCase{"FailedBlackBalanceReadShowsZero",
                 {{"fail_read", "0x2064"}},
                 {},
                 {Text(1195, "0"), Text(1196, "0"), Text(1146, "128")}},
        ReadCase{"NoVendorBlock",
                 {{"vendor", "0"}},
                 {},
                 {Text(1195, "0"), Text(1170, "0"), Checked(1142), Checked(1151), Checked(1156),
                  Checked(1171), Checked(1173), Checked(1185), Text(1206, "DISP. OFF")}}),
    CaseName<ReadCase>);

}  // namespace
}  // namespace lumoxa::dlgtest
