// The Detailed AE & SHARPNESS dialog on the simulated camera.

#include <QTabBar>
#include <algorithm>

#include "tests/dialogs/dialog_fixture.h"

namespace lumoxa::dlgtest {
namespace {

using A = QAbstractSlider;

// Offsets in the vendor block. Adding kVendor lets Preset tell them from command registers and
// send them to SetVendor, and gives them the form in which RegisterWrites reports a transaction.
// The fail_read options below spell the same registers as text, such as "0x2078" for kGate, so a
// changed offset has to be changed there as well.
constexpr uint32_t kPeakAverage = kVendor + 0x70;
constexpr uint32_t kSpeed = kVendor + 0x74;
// On and off differ in bit 0x02000000: the cases expect 0x82000000 for on and 0x80000000 for off.
// The colour detail registers use the same bit.
constexpr uint32_t kGate = kVendor + 0x78;
// Each area register holds two rows of eight boxes, the upper row in bits 19 to 12 and the lower
// in bits 7 to 0, leftmost box highest. Row 1 has ids 1204 to 1211 and rows 2 to 8 run on from
// 1220. Box 1253 is thus the second of row 6, which is bit 6 of kGateArea56, or 0x40.
constexpr uint32_t kGateArea12 = kVendor + 0x7C;
constexpr uint32_t kGateArea34 = kVendor + 0x80;
constexpr uint32_t kGateArea56 = kVendor + 0x84;
constexpr uint32_t kGateArea78 = kVendor + 0x88;
constexpr uint32_t kFreq = kVendor + 0xB0;
// Phase number in bits 10 to 8, phase value in the low eight bits. 0x82000540 is on, phase 5 (M),
// value 0x40 = 64. The phase buttons write R 0, Y 1, G 2, C 3, B 4 and M 5.
constexpr uint32_t kColorDtl1 = kVendor + 0xC0;
// Width in bits 19 to 12, level in the low eight bits: 0x8208A080 is width 0x8A = 138 and level
// 0x80 = 128. Two sliders share the register, so moving one must write the other's value back
// unchanged.
constexpr uint32_t kColorLevel1 = kVendor + 0xC4;
constexpr uint32_t kColorDtl2 = kVendor + 0xC8;
constexpr uint32_t kColorLevel2 = kVendor + 0xCC;
// A control id like the numbers in the cases, not a register; Find looks it up as the tab bar's
// object name.
constexpr int kTab = 1285;

// Colour detail of CH1 on, phase M, phase value 64; the camera's gate empty.
const Presets kChannel1OnM = {{kColorDtl1, 0x82000540}};
// On bit set but no box bits, so a click on one box must write exactly that box's bit. Without
// this preset the simulated camera starts with a full gate, as GateBoxOffInAFullGate shows.
const Presets kEmptyGate = {{kGateArea12, 0x82000000},
                            {kGateArea34, 0x82000000},
                            {kGateArea56, 0x82000000},
                            {kGateArea78, 0x82000000}};

class DetailedAeSliderTest : public DialogTest, public ::testing::WithParamInterface<SliderCase> {};
// The 3 selects this dialog. RunSlider presets the registers before opening it, and opening clears
// the log, so the expected list is exactly what the slider action wrote.
TEST_P(DetailedAeSliderTest, WritesItsRegisterAndShowsTheNewValue) { RunSlider(3, GetParam()); }
// Start values come from the camera where nothing is preset. A single step moves by 1 and a page
// by 10: from 128, LevelDependLineDown gives 129 = 0x81 and ClispPageUp gives 118 = 0x76. The last
// three cases check that fields sharing a register survive: the phase stays 5 while the value goes
// from 64 to 65, and width and level each keep 128 while the other moves.
INSTANTIATE_TEST_SUITE_P(Sliders, DetailedAeSliderTest,
                         ::testing::Values(SliderCase{"LevelDependLineDown",
                                                      {},
                                                      1140,
                                                      A::SliderSingleStepAdd,
                                                      {},
                                                      {{kVendor + 0xB4, 0x82000081}},
                                                      {Text(1139, "129")}},
                                           SliderCase{"ClispPageUp",
                                                      {},
                                                      1143,
                                                      A::SliderPageStepSub,
                                                      {},
                                                      {{kVendor + 0xB8, 0x82000076}},
                                                      {Text(1141, "118")}},
                                           SliderCase{"HvBalanceDragged",
                                                      {},
                                                      1147,
                                                      kDrag,
                                                      {7},
                                                      {{kVendor + 0xBC, 0x82000007}},
                                                      {Text(1145, "7")}},
                                           SliderCase{"PhaseValueKeepsThePhase",
                                                      kChannel1OnM,
                                                      1180,
                                                      A::SliderSingleStepAdd,
                                                      {},
                                                      {{kColorDtl1, 0x82000541}},
                                                      {Text(1176, "65")}},
                                           SliderCase{"WidthKeepsTheLevel",
                                                      kChannel1OnM,
                                                      1182,
                                                      A::SliderPageStepAdd,
                                                      {},
                                                      {{kColorLevel1, 0x8208A080}},
                                                      {Text(1186, "138"), Text(1187, "128")}},
                                           SliderCase{"LevelKeepsTheWidth",
                                                      kChannel1OnM,
                                                      1185,
                                                      A::SliderSingleStepSub,
                                                      {},
                                                      {{kColorLevel1, 0x8208007F}},
                                                      {Text(1187, "127"), Text(1186, "128")}}),
                         CaseName<SliderCase>);

class DetailedAeClickTest : public DialogTest, public ::testing::WithParamInterface<ClickCase> {};
TEST_P(DetailedAeClickTest, WritesTheTablesValue) { RunClick(3, GetParam()); }
// PeakAverage0 and GateOff preset a different value first, so the expected write changes the
// register. The box grid stays enabled with the gate off, whereas switching colour detail off
// disables its controls and writes phase and value as zero. Switching it on sends the phase and
// value read earlier, here 0x240. Auto setup writes 0x86000000 without phase or value, and the
// label still shows 64. In a full gate, switching box 1204 off clears bit 19 alone: 0x820FF0FF
// becomes 0x8207F0FF.
INSTANTIATE_TEST_SUITE_P(
    Buttons, DetailedAeClickTest,
    ::testing::Values(
        ClickCase{
            "PeakAverage0", {{kPeakAverage, 0x82000002}}, 1108, {{kPeakAverage, 0x82000000}}, {}},
        ClickCase{"PeakAverage1", {}, 1109, {{kPeakAverage, 0x82000001}}, {}},
        ClickCase{"PeakAverage2", {}, 1110, {{kPeakAverage, 0x82000002}}, {}},
        ClickCase{"SpeedSlow", {}, 1114, {{kSpeed, 0x82000000}}, {}},
        ClickCase{"SpeedMid", {}, 1115, {{kSpeed, 0x82000001}}, {}},
        ClickCase{"SpeedFast", {}, 1116, {{kSpeed, 0x82000002}}, {}},
        ClickCase{"GateOff", {{kGate, 0x82000000}}, 1120, {{kGate, 0x80000000}}, {Enabled(1204)}},
        ClickCase{"GateOn", {}, 1121, {{kGate, 0x82000000}}, {}},
        ClickCase{"FreqLow", {}, 1136, {{kFreq, 0x82000000}}, {}},
        ClickCase{"FreqMid", {}, 1137, {{kFreq, 0x82000001}}, {}},
        ClickCase{"FreqHigh", {}, 1138, {{kFreq, 0x82000002}}, {}},
        ClickCase{"TopLeftGateBox", kEmptyGate, 1204, {{kGateArea12, 0x82080000}}, {}},
        ClickCase{"BottomRightGateBox", kEmptyGate, 1275, {{kGateArea78, 0x82000001}}, {}},
        ClickCase{"Row2RightmostGateBox", kEmptyGate, 1227, {{kGateArea12, 0x82000001}}, {}},
        ClickCase{"Row3LeftmostGateBox", kEmptyGate, 1228, {{kGateArea34, 0x82080000}}, {}},
        ClickCase{"Row6SecondGateBox", kEmptyGate, 1253, {{kGateArea56, 0x82000040}}, {}},
        ClickCase{"GateBoxOffInAFullGate", {}, 1204, {{kGateArea12, 0x8207F0FF}}, {}},
        ClickCase{"ColorDetailOff",
                  kChannel1OnM,
                  1151,
                  {{kColorDtl1, 0x80000000}},
                  {Disabled(1180), Disabled(1212), Disabled(1213), Disabled(1186)}},
        ClickCase{"ColorDetailOnWritesThePhase",
                  {{kColorDtl1, 0x80000240}},
                  1152,
                  {{kColorDtl1, 0x82000240}},
                  {Enabled(1180), Enabled(1212), Enabled(1213), Enabled(1187)}},
        ClickCase{"PhaseR", kChannel1OnM, 1212, {{kColorDtl1, 0x82000040}}, {}},
        ClickCase{"PhaseM", {{kColorDtl1, 0x82000040}}, 1218, {{kColorDtl1, 0x82000540}}, {}},
        ClickCase{"PhaseB", kChannel1OnM, 1219, {{kColorDtl1, 0x82000440}}, {}},
        ClickCase{"PhaseC", kChannel1OnM, 1276, {{kColorDtl1, 0x82000340}}, {}},
        ClickCase{"PhaseG", kChannel1OnM, 1277, {{kColorDtl1, 0x82000240}}, {}},
        ClickCase{"PhaseY", kChannel1OnM, 1278, {{kColorDtl1, 0x82000140}}, {}},
        ClickCase{"AutoSetupIsOnePush",
                  kChannel1OnM,
                  1213,
                  {{kColorDtl1, 0x86000000}},
                  {Text(1176, "64")}}),
    CaseName<ClickCase>);

class DetailedAeReadTest : public DialogTest, public ::testing::WithParamInterface<ReadCase> {};
// RunRead applies the camera options before connecting and the presets before opening, because the
// dialog reads the registers as it opens. It checks what is shown and no writes.
TEST_P(DetailedAeReadTest, ShowsTheRegisters) { RunRead(3, GetParam()); }
// Besides plain decoding, these pin the odd inputs. Phase 6 shows as R, phase 7 checks no phase
// button, and peak average 3 falls back to the first button. Failed reads differ by register: a
// failed gate read shows off and leaves the boxes unchecked, a failed level read shows 0 for width
// and level but keeps the phase value, and a failed colour detail read leaves all three labels
// empty.
INSTANTIATE_TEST_SUITE_P(
    Reads, DetailedAeReadTest,
    ::testing::Values(
        ReadCase{"GateArea34",
                 {},
                 {{kGateArea34, 0x82081001}},
                 {Checked(1228), Unchecked(1229), Checked(1235), Unchecked(1236), Checked(1243),
                  Checked(1204)}},
        ReadCase{"PhaseM",
                 {},
                 kChannel1OnM,
                 {Checked(1152), Checked(1218), Text(1176, "64"), Pos(1180, 64), Enabled(1180)}},
        ReadCase{"Phase6IsR", {}, {{kColorDtl1, 0x82000640}}, {Checked(1212)}},
        ReadCase{"Phase7SelectsNoButton",
                 {},
                 {{kColorDtl1, 0x82000740}},
                 {Unchecked(1212), Unchecked(1218), Unchecked(1219), Unchecked(1276),
                  Unchecked(1277), Unchecked(1278)}},
        ReadCase{"ColorDetailOffDisablesItsControls",
                 {},
                 {{kColorDtl1, 0x80000520}},
                 {Checked(1151), Checked(1218), Disabled(1180), Disabled(1213), Disabled(1278)}},
        ReadCase{"PeakAverage3ShowsTheFirst", {}, {{kPeakAverage, 0x82000003}}, {Checked(1108)}},
        ReadCase{"SpeedAndFreq",
                 {},
                 {{kSpeed, 0x82000002}, {kFreq, 0x82000000}},
                 {Checked(1116), Checked(1136)}},
        ReadCase{"WidthAndLevel",
                 {},
                 {{kColorLevel1, 0x82010020}},
                 {Text(1186, "16"), Pos(1182, 16), Text(1187, "32"), Pos(1185, 32)}},
        ReadCase{"FailedGateReadSkipsTheGrid",
                 {{"fail_read", "0x2078"}},
                 {},
                 {Checked(1120), Unchecked(1204), Unchecked(1275)}},
        ReadCase{"FailedLevelReadShowsZero",
                 {{"fail_read", "0x20C4"}},
                 kChannel1OnM,
                 {Text(1186, "0"), Pos(1182, 0), Text(1187, "0"), Pos(1185, 0), Text(1176, "64")}},
        ReadCase{"FailedColorDetailReadShowsNothing",
                 {{"fail_read", "0x20C0"}},
                 {},
                 {Unchecked(1151), Unchecked(1152), Unchecked(1212), Text(1176, ""), Text(1186, ""),
                  Text(1187, "")}},
        ReadCase{"NoVendorBlock",
                 {{"vendor", "0"}},
                 {},
                 {Checked(1108), Checked(1114), Checked(1120), Checked(1136), Text(1139, "0"),
                  Text(1141, "0"), Text(1145, "0"), Text(1176, ""), Unchecked(1204)}}),
    CaseName<ReadCase>);

TEST_F(DialogTest, TheTabChoosesTheColorDetailChannel) {
  Connect();
  // Channel 2 gets values unlike the camera's defaults, so a display left over from channel 1
  // would be noticed: phase 3 (C), value 0x30 = 48, width 0x10 = 16, level 0x20 = 32.
  Preset({{kColorDtl2, 0x82000330}, {kColorLevel2, 0x82010020}});
  Open(3);
  auto* tab = Find<QTabBar>(kTab);
  ASSERT_NE(tab, nullptr);
  EXPECT_EQ(tab->count(), 2);
  EXPECT_EQ(tab->tabText(0), "CH1");
  EXPECT_EQ(tab->tabText(1), "CH2");
  EXPECT_EQ(tab->currentIndex(), 0);

  tab->setCurrentIndex(1);
  ExpectShown({Checked(1152), Checked(1276), Text(1176, "48"), Text(1186, "16"), Text(1187, "32")});
  Act(1182, A::SliderSingleStepAdd);
  // The log has not been cleared since Open, so this also proves that changing the tab wrote
  // nothing. Width goes from 16 to 17 (0x11) in channel 2's register, and level 0x20 is kept.
  EXPECT_EQ(RegisterWrites(), (WriteList{{kColorLevel2, 0x82011020}}));

  // Drops the traffic of the first switch, so the counts below cover the way back alone.
  m_bus->Log().Clear();
  tab->setCurrentIndex(0);
  const std::vector<uint32_t> reads = RegisterReads();
  // Going back must read channel 1 again, once per register, rather than show remembered values.
  // Counting leaves room for reads of other registers.
  EXPECT_EQ(std::count(reads.begin(), reads.end(), kColorDtl1), 1);
  EXPECT_EQ(std::count(reads.begin(), reads.end(), kColorLevel1), 1);
  EXPECT_EQ(RegisterWrites(), WriteList{});
  // Channel 1 was not preset: colour detail is off, yet its value and width are still shown as
  // 128.
  ExpectShown({Checked(1151), Text(1176, "128"), Text(1186, "128")});
}

TEST_F(DialogTest, AFailedTabReadKeepsTheOtherChannel) {
  sim::CameraConfig config;
  // 0x20C8 is kColorDtl2, so channel 1 reads normally when the dialog opens and the failure comes
  // with the tab change. The option belongs to the configuration and has to be set before Connect.
  ASSERT_TRUE(sim::ApplyCameraOption(config, "fail_read", "0x20C8"));
  Connect(config);
  Preset(kChannel1OnM);
  Open(3);
  Find<QTabBar>(kTab)->setCurrentIndex(1);
  // These are channel 1's preset values, still shown although the tab now stands on CH2.
  ExpectShown({Checked(1152), Checked(1218), Text(1176, "64")});
  // Writes go to the selected channel all the same.
  Button(1212)->click();
  // Phase R is 0, and the 0x40 is the 64 kept from channel 1, since channel 2's own value could
  // not be read. The register written is nevertheless channel 2's.
  EXPECT_EQ(RegisterWrites(), (WriteList{{kColorDtl2, 0x82000040}}));
}

}  // namespace
}  // namespace lumoxa::dlgtest
