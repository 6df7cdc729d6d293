// The IIDC Standard Command dialog on the simulated camera: what each slider,
// radio button and button writes, what the dialog shows for chosen register
// values and failed reads, and the reload commands.

#include <QApplication>
#include <QCursor>
#include <QMetaObject>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <string>

#include "tests/dialogs/dialog_fixture.h"

namespace lumoxa::dlgtest {
namespace {

using A = QAbstractSlider;

// The camera's settings after power-on (the simulated camera's factory bank).
constexpr uint32_t kWhiteBalance = 0x80C;
// The start is in the low 12 bits and the width in the two bits from 0x00100000: 0x82200010 is
// width 2 (wide) with start 16.
constexpr uint32_t kFlash = kVendor + 0x18;
// The lowest bits choose the kind: 0 color, 1 luminance, 2 flat. 0x02000000 switches it on and
// 0x04000000 triggers the one-push adjustment.
constexpr uint32_t kAutoShading = kVendor + 0x60;

class StandardSliderTest : public DialogTest, public ::testing::WithParamInterface<SliderCase> {};

// The 1 selects the standard command dialog; Open(1) in the tests below opens the same one.
TEST_P(StandardSliderTest, WritesItsRegisterAndShowsTheNewValue) { RunSlider(1, GetParam()); }

// Rows without presets start from the power-on values: 128 for most sliders, 0 for gain and flash
// start, 2048 = 0x800 for the shutter. A page is 10 on most sliders (sharpness 128 - 10 = 118 =
// 0x76) but 100 on flash start (0x64). White balance holds blue above red in 12 bits each, so blue
// 138 = 0x08A next to red 0x080 gives 0x8208A080. The flash row with a preset checks that the
// width bits 0x00200000 survive a move of the start from 16 to 17.
INSTANTIATE_TEST_SUITE_P(
    Sliders, StandardSliderTest,
    ::testing::Values(
        SliderCase{"BrightnessLineDown",
                   {},
                   1037,
                   A::SliderSingleStepAdd,
                   {},
                   {{0x800, 0x82000081}},
                   {Text(1060, "129")}},
        SliderCase{"SharpnessPageUp",
                   {},
                   1038,
                   A::SliderPageStepSub,
                   {},
                   {{0x808, 0x82000076}},
                   {Text(1062, "118")}},
        SliderCase{"WhiteBalanceRedKeepsBlue",
                   {},
                   1039,
                   A::SliderSingleStepSub,
                   {},
                   {{kWhiteBalance, 0x8208007F}},
                   {Text(1064, "127"), Text(1066, "128")}},
        SliderCase{"WhiteBalanceBlueKeepsRed",
                   {},
                   1040,
                   A::SliderPageStepAdd,
                   {},
                   {{kWhiteBalance, 0x8208A080}},
                   {Text(1066, "138"), Text(1064, "128")}},
        SliderCase{
            "GainDragged", {}, 1041, kDrag, {100}, {{0x820, 0x82000064}}, {Text(1067, "100")}},
        SliderCase{"ShutterLineDown",
                   {},
                   1072,
                   A::SliderSingleStepAdd,
                   {},
                   {{0x81C, 0x82000801}},
                   {Text(1070, "801h"), Text(1076, "1/30.303sec")}},
        SliderCase{"ShutterDraggedToTheEnd",
                   {},
                   1072,
                   kDrag,
                   {2855},
                   {{0x81C, 0x82000B27}},
                   {Text(1070, "B27h"), Text(1076, "1/99889.356sec")}},
        SliderCase{"AutoExposurePageDown",
                   {},
                   1073,
                   A::SliderPageStepAdd,
                   {},
                   {{0x804, 0x8200008A}},
                   {Text(1085, "138")}},
        SliderCase{"SaturationDragged",
                   {},
                   1074,
                   kDrag,
                   {200},
                   {{0x814, 0x820000C8}},
                   {Text(1086, "200")}},
        SliderCase{"FlashStartPageDown",
                   {},
                   1096,
                   A::SliderPageStepAdd,
                   {},
                   {{kFlash, 0x82000064}},
                   {Text(1095, "100")}},
        SliderCase{"FlashStartKeepsTheWidth",
                   {{kFlash, 0x82200010}},
                   1096,
                   A::SliderSingleStepAdd,
                   {},
                   {{kFlash, 0x82200011}},
                   {Text(1095, "17")}}),
    CaseName<SliderCase>);

// One row is one button press; an empty write list means that the press must send nothing.
class StandardClickTest : public DialogTest, public ::testing::WithParamInterface<ClickCase> {};

TEST_P(StandardClickTest, WritesTheTablesValue) { RunClick(1, GetParam()); }

// The top byte gives the mode: 0x80 off, 0x82 manual, 0x83 auto, 0x86 one push. White balance auto
// and manual keep the gains, while auto for gain and shutter writes zeros below the mode and
// manual sends the slider position, for example 0x7F0. In the trigger register, 0x01000000 is the
// polarity instead and has to survive a mode change: 0x81000000 becomes 0x83010000 for mode 1.
// FLASH narrow clears the width but keeps the start 0x123. A memory save is two writes in fixed
// order, the channel in the top hex digit of 0x620 and then the start bit in 0x618.
INSTANTIATE_TEST_SUITE_P(
    Buttons, StandardClickTest,
    ::testing::Values(
        ClickCase{"WhiteBalanceAutoKeepsTheGains",
                  {},
                  1052,
                  {{kWhiteBalance, 0x83080080}},
                  {Disabled(1039), Disabled(1040), Disabled(1064), Disabled(1066), Disabled(1048)}},
        ClickCase{"WhiteBalanceManual",
                  {{kWhiteBalance, 0x83040020}},
                  1053,
                  {{kWhiteBalance, 0x82040020}},
                  {Enabled(1039), Enabled(1066), Enabled(1048)}},
        ClickCase{"AwbIsOnePushAndSelectsManual",
                  {{kWhiteBalance, 0x83040020}},
                  1048,
                  {{kWhiteBalance, 0x86000000}},
                  {Checked(1053), Enabled(1039), Enabled(1040), Text(1064, "32")}},
        ClickCase{"GainAuto", {}, 1058, {{0x820, 0x83000000}}, {Disabled(1041), Disabled(1067)}},
        ClickCase{"GainManualWritesTheSlider",
                  {{0x820, 0x83000020}},
                  1059,
                  {{0x820, 0x82000020}},
                  {Enabled(1041), Enabled(1067)}},
        ClickCase{"ShutterAuto",
                  {},
                  1013,
                  {{0x81C, 0x83000000}},
                  {Text(1076, "----"), Disabled(1070), Disabled(1072)}},
        ClickCase{"ShutterManualWritesTheSlider",
                  {{0x81C, 0x830007F0}},
                  1014,
                  {{0x81C, 0x820007F0}},
                  {Text(1076, "1/1.765sec"), Enabled(1072)}},
        ClickCase{"ShutterOff",
                  {},
                  1015,
                  {{0x81C, 0x80000000}},
                  {Text(1076, "1/30.00sec"), Disabled(1070), Disabled(1072)}},
        ClickCase{"GammaOff", {}, 1087, {{0x818, 0x80000000}}, {}},
        ClickCase{"GammaOn1", {}, 1088, {{0x818, 0x82000000}}, {}},
        ClickCase{"GammaOn2", {}, 1089, {{0x818, 0x82000001}}, {}},
        ClickCase{"GammaOn3", {}, 1090, {{0x818, 0x82000002}}, {}},
        ClickCase{"TriggerOff", {{0x830, 0x82000000}}, 1091, {{0x830, 0x80000000}}, {}},
        ClickCase{"TriggerMode0", {}, 1092, {{0x830, 0x82000000}}, {}},
        ClickCase{"TriggerMode1", {}, 1093, {{0x830, 0x82010000}}, {}},
        ClickCase{"TriggerOffHighActive", {}, 1069, {{0x830, 0x81000000}}, {}},
        ClickCase{"TriggerMode1HighActive", {{0x830, 0x81000000}}, 1093, {{0x830, 0x83010000}}, {}},
        ClickCase{"TriggerLowActive", {{0x830, 0x83000000}}, 1068, {{0x830, 0x82000000}}, {}},
        ClickCase{"FlashNarrow", {{kFlash, 0x82200123}}, 1098, {{kFlash, 0x82000123}}, {}},
        ClickCase{"FlashMiddle", {}, 1099, {{kFlash, 0x82100000}}, {}},
        ClickCase{"FlashWide", {}, 1100, {{kFlash, 0x82200000}}, {}},
        ClickCase{"AutoShadingOff",
                  {{kAutoShading, 0x82000001}},
                  1081,
                  {{kAutoShading, 0x80000000}},
                  {Disabled(1055)}},
        ClickCase{"AutoShadingColor", {}, 1082, {{kAutoShading, 0x82000000}}, {Enabled(1055)}},
        ClickCase{"AutoShadingLuminance", {}, 1083, {{kAutoShading, 0x82000001}}, {}},
        ClickCase{"AutoShadingFlat", {}, 1084, {{kAutoShading, 0x82000002}}, {}},
        ClickCase{"AdjustIsOnePushOfTheKind",
                  {{kAutoShading, 0x82000002}},
                  1055,
                  {{kAutoShading, 0x86000002}},
                  {}},
        ClickCase{
            "AdjustWithNoKindSelectedWritesNothing", {{kAutoShading, 0x82000003}}, 1055, {}, {}},
        ClickCase{"MemorySave1", {}, 1198, {{0x620, 0x10000000}, {0x618, 0x80000000}}, {}},
        ClickCase{"MemorySave4", {}, 1201, {{0x620, 0x40000000}, {0x618, 0x80000000}}, {}}),
    CaseName<ClickCase>);

// Read cases can also alter the camera itself through the options column, such as fail_read or
// vendor.
class StandardReadTest : public DialogTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(StandardReadTest, ShowsTheRegisters) { RunRead(1, GetParam()); }

// Shortens the many shutter rows of the table to the one quadlet that differs.
Presets Shutter(uint32_t quadlet) { return {{0x81C, quadlet}}; }

// Labels show the raw register field while the slider stops at its own range. Gain 0x1F4 = 500
// sits at 192, flash start 0xFFF = 4095 at 3640, and shutter 0x100 at 1929, with the time then
// taken from the slider (4.000sec). A selector without a button, such as gamma 3, leaves the group
// unchecked, but flash width 3 falls back to narrow. Reading differs from clicking in two places:
// white balance auto leaves button 1048 enabled, and shutter off leaves label 1070 enabled. A
// failed read empties the label here, where the other dialogs show 0.
INSTANTIATE_TEST_SUITE_P(
    Reads, StandardReadTest,
    ::testing::Values(
        ReadCase{"FactorySettings",
                 {},
                 {},
                 {Text(1060, "128"), Pos(1037, 128), Checked(1053), Enabled(1039), Text(1067, "0"),
                  Checked(1059), Text(1070, "800h"), Pos(1072, 2048), Checked(1014),
                  Text(1076, "1/30.000sec"), Checked(1088), Checked(1091), Checked(1068),
                  Checked(1098), Text(1095, "0"), Checked(1081), Disabled(1055), Enabled(1048)}},
        ReadCase{
            "Shutter1929", {}, Shutter(0x82000789), {Text(1070, "789h"), Text(1076, "4.000sec")}},
        ReadCase{"Shutter2019", {}, Shutter(0x820007E3), {Text(1076, "1.000sec")}},
        ReadCase{"Shutter2020", {}, Shutter(0x820007E4), {Text(1076, "1/1.034sec")}},
        ReadCase{"Shutter7FF",
                 {},
                 Shutter(0x820007FF),
                 {Text(1070, "7FFh"), Pos(1072, 2047), Text(1076, "1/15.000sec")}},
        ReadCase{"Shutter2100", {}, Shutter(0x82000834), {Text(1076, "1/50.593sec")}},
        ReadCase{"Shutter2855", {}, Shutter(0x82000B27), {Text(1076, "1/99889.356sec")}},
        ReadCase{"ShutterBelowTheSliderShowsTheFieldAndTheSlidersTime",
                 {},
                 Shutter(0x82000100),
                 {Text(1070, "100h"), Pos(1072, 1929), Text(1076, "4.000sec")}},
        ReadCase{"ShutterAuto",
                 {},
                 Shutter(0x83000800),
                 {Checked(1013), Text(1076, "----"), Disabled(1070), Disabled(1072)}},
        ReadCase{"ShutterOffKeepsTheLabelEnabled",
                 {},
                 Shutter(0x80000800),
                 {Checked(1015), Text(1076, "1/30.00sec"), Enabled(1070), Disabled(1072)}},
        ReadCase{"GammaSelector3SelectsNoButton",
                 {},
                 {{0x818, 0x82000003}},
                 {Unchecked(1087), Unchecked(1088), Unchecked(1089), Unchecked(1090)}},
        ReadCase{"GammaOff", {}, {{0x818, 0x80000002}}, {Checked(1087)}},
        ReadCase{"GammaOn3", {}, {{0x818, 0x82000002}}, {Checked(1090)}},
        ReadCase{"Gain500OnThe192Slider",
                 {},
                 {{0x820, 0x820001F4}},
                 {Text(1067, "500"), Pos(1041, 192)}},
        ReadCase{"GainAuto",
                 {},
                 {{0x820, 0x83000010}},
                 {Checked(1058), Text(1067, "16"), Disabled(1041), Disabled(1067)}},
        ReadCase{"WhiteBalanceAutoLeavesAwbEnabled",
                 {},
                 {{kWhiteBalance, 0x83040020}},
                 {Checked(1052), Text(1064, "32"), Text(1066, "64"), Pos(1040, 64), Disabled(1039),
                  Disabled(1040), Disabled(1064), Disabled(1066), Enabled(1048)}},
        ReadCase{
            "TriggerMode1HighActive", {}, {{0x830, 0x83010000}}, {Checked(1093), Checked(1069)}},
        ReadCase{"TriggerOffHighActive", {}, {{0x830, 0x81010000}}, {Checked(1091), Checked(1069)}},
        ReadCase{"FlashWidth3ShowsNarrow",
                 {},
                 {{kFlash, 0x82300123}},
                 {Checked(1098), Text(1095, "291"), Pos(1096, 291)}},
        ReadCase{"FlashStartAboveTheSlider",
                 {},
                 {{kFlash, 0x82100FFF}},
                 {Checked(1099), Text(1095, "4095"), Pos(1096, 3640)}},
        ReadCase{
            "AutoShadingFlat", {}, {{kAutoShading, 0x82000002}}, {Checked(1084), Enabled(1055)}},
        ReadCase{
            "AutoShadingSelector3SelectsNoButton",
            {},
            {{kAutoShading, 0x82000003}},
            {Unchecked(1081), Unchecked(1082), Unchecked(1083), Unchecked(1084), Enabled(1055)}},
        ReadCase{"FailedBrightnessReadShowsNothing",
                 {{"fail_read", "0x800"}},
                 {},
                 {Text(1060, ""), Pos(1037, 0), Text(1062, "128")}},
        ReadCase{"FailedShutterReadShowsNothing",
                 {{"fail_read", "0x81C"}},
                 {},
                 {Text(1070, ""), Text(1076, ""), Unchecked(1013), Unchecked(1014), Unchecked(1015),
                  Pos(1072, 1929)}},
        ReadCase{"FailedTriggerReadKeepsLowActive",
                 {{"fail_read", "0x830"}},
                 {},
                 {Unchecked(1091), Unchecked(1092), Unchecked(1093), Checked(1068)}},
        ReadCase{"NoVendorBlock",
                 {{"vendor", "0"}},
                 {{0x800, 0x82000040}},
                 {Text(1060, "64"), Text(1095, ""), Unchecked(1098), Unchecked(1099),
                  Unchecked(1100), Unchecked(1081), Unchecked(1084), Enabled(1055)}}),
    CaseName<ReadCase>);

TEST_F(DialogTest, HomeAndEndMoveTheThumbButWriteNothing) {
  Connect();
  Open(1);
  // Home and End jump to the limits 0 and 255, unlike the line, page and drag moves, which the
  // dialog passes on to the camera.
  QTest::keyClick(Slider(1037), Qt::Key_End);
  EXPECT_EQ(Slider(1037)->value(), 255);
  QTest::keyClick(Slider(1037), Qt::Key_Home);
  EXPECT_EQ(Slider(1037)->value(), 0);
  // Counts reads as well as writes, so the jump must cause no traffic of either kind.
  EXPECT_EQ(TransactionCount(), 0u);
  // The label keeps the camera's value, 128, although the thumb now stands at 0.
  EXPECT_EQ(LabelText(1060), "128");
}

TEST_F(DialogTest, KeysAndDraggingWriteAtEveryStep) {
  Connect();
  Open(1);
  QSlider* brightness = Slider(1037);
  // The keys take 128 to 129, 128 and 127, then a page up adds 10 for 137 = 0x89 and a page down
  // returns to 127 = 0x7F. The Page Up key adds, although the table rows named PageUp subtract.
  QTest::keyClick(brightness, Qt::Key_Right);
  QTest::keyClick(brightness, Qt::Key_Left);
  QTest::keyClick(brightness, Qt::Key_Left);
  QTest::keyClick(brightness, Qt::Key_PageUp);
  QTest::keyClick(brightness, Qt::Key_PageDown);
  // Every position passed on the way is a write of its own, here 0x0A, 0x0B and 0x0C.
  Act(1037, kDrag, {10, 11, 12});
  EXPECT_EQ(RegisterWrites(), (WriteList{{0x800, 0x82000081},
                                         {0x800, 0x82000080},
                                         {0x800, 0x8200007F},
                                         {0x800, 0x82000089},
                                         {0x800, 0x8200007F},
                                         {0x800, 0x8200000A},
                                         {0x800, 0x8200000B},
                                         {0x800, 0x8200000C}}));
  EXPECT_EQ(LabelText(1060), "12");
}

TEST_F(DialogTest, ReadShowsWhatChangedSinceTheDialogOpened) {
  Connect();
  Open(1);
  // Changes the camera behind the open dialog. The label must stay at 128 until Read is pressed,
  // so the dialog does not poll.
  Preset({{0x800, 0x82000020}});
  EXPECT_EQ(LabelText(1060), "128");
  Button(ParameterDialog::kReadId)->click();
  EXPECT_EQ(LabelText(1060), "32");
  EXPECT_EQ(Slider(1037)->value(), 32);
  // Read has to leave no trace of being busy: its button is usable again and, as checked below, no
  // override cursor remains.
  EXPECT_TRUE(Button(ParameterDialog::kReadId)->isEnabled());
  EXPECT_EQ(RegisterWrites(), WriteList{});
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// One button that makes the camera replace its settings, with the command it sends and the button
// that is locked meanwhile.
struct ReloadCase {
  const char* name;
  int button;
  // Compared with the first write only; later writes are not looked at.
  RegWrite command;
  // Not always the pressed button: the four memory loads lock Preset (1203) and stay enabled
  // themselves.
  int disabledDuringWait;
};

void PrintTo(const ReloadCase& c, std::ostream* out) { *out << c.name; }

class StandardReloadTest : public DialogTest, public ::testing::WithParamInterface<ReloadCase> {};

// A reload goes through command, wait and re-read. The state during the wait is gone once click()
// returns, so a hook records it into locals that are checked afterwards.
TEST_P(StandardReloadTest, WaitsThenReadsTheCameraAgain) {
  const ReloadCase& c = GetParam();
  Connect();
  Open(1);
  Preset({{0x800, 0x82000020}});  // a change the dialog has not read
  // These start at the values that fail the checks, so a hook that never runs cannot pass
  // unnoticed.
  bool disabledInWait = false;
  bool pressedEnabledInWait = false;
  bool waitCursor = false;
  size_t readsBeforeWait = 0;
  // The lambda holds references to this test's locals, so it must not be called after the test
  // body ends. It only records; the expectations come after the click.
  ReloadWaits::during = [&] {
    disabledInWait = !Button(c.disabledDuringWait)->isEnabled();
    pressedEnabledInWait = Button(c.button)->isEnabled();
    waitCursor = QApplication::overrideCursor() != nullptr &&
                 QApplication::overrideCursor()->shape() == Qt::WaitCursor;
    // Reads so far. A larger total after the click proves that the re-read came after the wait and
    // not before it.
    readsBeforeWait = RegisterReads().size();
  };
  Button(c.button)->click();
  // Compares the whole list, so exactly one wait of this length is allowed.
  EXPECT_EQ(ReloadWaits::waits, std::vector<uint32_t>{ParameterDialog::kReloadWaitMs});
  // An assertion and not an expectation, because front() on an empty list is undefined behaviour.
  ASSERT_FALSE(RegisterWrites().empty());
  EXPECT_EQ(RegisterWrites().front(), c.command);
  EXPECT_TRUE(disabledInWait);
  // Initialize and Preset lock themselves, so for them this check would contradict the one above.
  if (c.button != c.disabledDuringWait) {
    EXPECT_TRUE(pressedEnabledInWait);
  }
  EXPECT_TRUE(waitCursor);
  EXPECT_GT(RegisterReads().size(), readsBeforeWait) << "no re-read after the wait";
  // The lock and the wait cursor belong to the wait alone and must both be gone when the click
  // returns.
  EXPECT_TRUE(Button(c.disabledDuringWait)->isEnabled());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// The channel is in the top hex digit of 0x624: load 3 writes 0x30000000, and Preset is channel 0.
// Initialize has its own register at 0x000. Id 1206 is load 4 in this dialog but the display
// toggle in the Misc. Parameters dialog, so ids mean something only together with a dialog.
INSTANTIATE_TEST_SUITE_P(
    Reloads, StandardReloadTest,
    ::testing::Values(ReloadCase{"Initialize", 1075, {0x000, 0x80000000}, 1075},
                      ReloadCase{"MemoryLoad1", 1202, {0x624, 0x10000000}, 1203},
                      ReloadCase{"MemoryLoad2", 1204, {0x624, 0x20000000}, 1203},
                      ReloadCase{"MemoryLoad3DisablesPreset", 1205, {0x624, 0x30000000}, 1203},
                      ReloadCase{"MemoryLoad4", 1206, {0x624, 0x40000000}, 1203},
                      ReloadCase{"Preset", 1203, {0x624, 0x00000000}, 1203}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(DialogTest, MemoryLoadShowsTheChannelsSettings) {
  Connect();
  // The order builds a saved channel: brightness 200 (0xC8), channel 3 selected, save started, and
  // only then the current brightness changed to 50 (0x32). Saving after the last write would store
  // 50 and the load could not be told from no change.
  Preset({{0x800, 0x820000C8}, {0x620, 0x30000000}, {0x618, 0x80000000}, {0x800, 0x82000032}});
  Open(1);
  EXPECT_EQ(LabelText(1060), "50");
  // Loads channel 3, where 200 was saved. The new label also needs the re-read after the command,
  // since nothing else refreshes it here.
  Button(1205)->click();
  EXPECT_EQ(LabelText(1060), "200");
  Button(1075)->click();  // INITIALIZE: the factory setting
  EXPECT_EQ(LabelText(1060), "128");
}

TEST_F(DialogTest, NothingElseRunsWhileADialogWaitsForTheCamera) {
  Connect();
  Open(1);
  // The posted function sets ran, and notes whether the click had returned by then.
  bool ranDuringCommand = false;
  bool ran = false;
  bool commandDone = false;
  ReloadWaits::during = [&] {
    // Queued on purpose: the function runs when the event loop next handles events, not at this
    // call. If the reload processed events or ran a nested loop while waiting, it would run before
    // click() returns.
    QMetaObject::invokeMethod(
        qApp,
        [&] {
          ran = true;
          ranDuringCommand = !commandDone;
        },
        Qt::QueuedConnection);
  };
  Button(1075)->click();
  // Set straight after the click, which marks the end of the command for the queued function.
  commandDone = true;
  EXPECT_FALSE(ran) << "an event ran inside the reload command";
  // Delivers the queued function now, while the locals it refers to still exist.
  QApplication::processEvents();
  // Shows that the function really was queued; otherwise the check for no early run would pass for
  // nothing.
  EXPECT_TRUE(ran);
  EXPECT_FALSE(ranDuringCommand);
}

}  // namespace
}  // namespace lumoxa::dlgtest

namespace lumoxa::dlgtest {
namespace {

// A camera on which one register fails, and what a button press still sends to it.
struct FailingCase {
  std::string name;
  const char* option;  // fail_read or fail_write
  // Text, because it is handed to the camera option as its value.
  const char* offset;
  int button;
  // A failed attempt counts as a write, so a list that ends at the failing register means that the
  // dialog stopped there.
  WriteList writes;  // failed writes included
  // Set for commands that must wait and read again in spite of the failure; when false, waits and
  // reads are not checked.
  bool reloads = false;
};
void PrintTo(const FailingCase& c, std::ostream* out) { *out << c.name; }

class StandardFailingTest : public DialogTest, public ::testing::WithParamInterface<FailingCase> {};

TEST_P(StandardFailingTest, WritesWhatTheTableSays) {
  const FailingCase& c = GetParam();
  sim::CameraConfig config;
  // Must stop the test when the option is refused, since the camera would then work normally and
  // the case would test nothing.
  ASSERT_TRUE(sim::ApplyCameraOption(config, c.option, c.offset));
  Connect(config);
  Open(1);
  // The failure is in place before Open, so a failing read already affects what the dialog knows
  // when the button is pressed.
  Button(c.button)->click();
  EXPECT_EQ(RegisterWrites(), c.writes);
  if (c.reloads) {
    EXPECT_EQ(ReloadWaits::waits, std::vector<uint32_t>{ParameterDialog::kReloadWaitMs});
    const std::vector<uint32_t> reads = RegisterReads();
    // Brightness at 0x800 stands for the whole re-read; none of the failing registers in the table
    // is 0x800.
    EXPECT_NE(std::find(reads.begin(), reads.end(), 0x800u), reads.end()) << "no re-read";
  }
}

// With the read of 0x80C failing, auto writes 0x83000000, where the normal case keeps the gains
// and writes 0x83080080. A save whose channel write to 0x620 fails must not go on to 0x618, which
// would start the save without the chosen channel. A load is different: even when its write to
// 0x624 fails, the wait and the re-read follow, so the dialog shows what the camera really holds.
INSTANTIATE_TEST_SUITE_P(
    FailingRegisters, StandardFailingTest,
    ::testing::Values(FailingCase{"WhiteBalanceModeOnAFailedReadZeroesTheGains",
                                  "fail_read",
                                  "0x80C",
                                  1052,
                                  {{0x80C, 0x83000000}}},
                      FailingCase{"MemorySaveStopsWhenTheChannelWriteFails",
                                  "fail_write",
                                  "0x620",
                                  1199,
                                  {{0x620, 0x20000000}}},
                      FailingCase{"MemoryLoadWaitsAndRereadsWhenItsWriteFails",
                                  "fail_write",
                                  "0x624",
                                  1206,
                                  {{0x624, 0x40000000}},
                                  true}),
    [](const auto& paramInfo) { return paramInfo.param.name; });

}  // namespace
}  // namespace lumoxa::dlgtest
