// The live picture follows the dialogs: each control that changes the
// simulated camera's picture, moved in its dialog, changes what the camera
// draws.

#include <functional>

#include "driver/sim/test_scene.h"
#include "tests/dialogs/dialog_fixture.h"

namespace lumoxa::dlgtest {
namespace {

using A = QAbstractSlider;

struct Step {
  // Object id of a slider or button within the dialog that the case opens.
  int control;
  // Zero is free to mean a click because it is QAbstractSlider::SliderNoAction, which would move
  // nothing.
  int action = 0;  // a slider action; 0 for a click
};

// The steps run in order in dialog number which; shows is then asked whether the camera's scene
// settings hold the expected value.
struct SceneCase {
  std::string name;
  int which;
  std::vector<Step> steps;
  std::function<bool(const sim::SceneSettings&)> shows;
};
// Lets gtest print the case by name; the struct has no stream operator of its own.
void PrintTo(const SceneCase& c, std::ostream* out) { *out << c.name; }

class SceneFollowsTest : public DialogTest, public ::testing::WithParamInterface<SceneCase> {};

TEST_P(SceneFollowsTest, ThePictureChanges) {
  const SceneCase& c = GetParam();
  Connect();
  sim::testing::CameraProbe(*m_sim).SetFixedMode(4, 3);  // 640 x 480 RGB 8
  // The size comes from the mode fixed just above, so the mode must be set first. Both buffers get
  // the same length, and the comparison at the end is then about pixels alone.
  std::vector<uint8_t> before(m_sim->CurrentTalk().frameBytes), after(before.size());
  // The same first argument, 0, is passed for both pictures, so the difference comes from the
  // controls and not from that argument.
  m_sim->RenderFrame(0, before.data(), static_cast<uint32_t>(before.size()));
  Open(c.which);
  for (const Step& step : c.steps) {
    if (step.action != 0) {
      Act(step.control, step.action);
    } else {
      Button(step.control)->click();
    }
  }
  // Settings and pixels are both checked: the first proves that the right setting moved, the
  // second that it has a visible effect.
  EXPECT_TRUE(c.shows(m_sim->CurrentSceneSettings()));
  m_sim->RenderFrame(0, after.data(), static_cast<uint32_t>(after.size()));
  EXPECT_NE(after, before);
}

using S = sim::SceneSettings;
// Expected values are start value plus or minus one page: brightness 128 + 10 = 138, shutter 2048
// - 40 = 2008, saturation 128 - 10 = 118. Knee manual sends level 128, which the scene holds as
// 512. The white gate display needs two clicks, the gate on and then its display.
INSTANTIATE_TEST_SUITE_P(
    Controls, SceneFollowsTest,
    ::testing::Values(
        SceneCase{"Brightness",
                  1,
                  {{1037, A::SliderPageStepAdd}},
                  [](const S& s) { return s.brightness == 138; }},
        SceneCase{
            "Gain", 1, {{1041, A::SliderPageStepAdd}}, [](const S& s) { return s.gain == 10; }},
        SceneCase{"Shutter",
                  1,
                  {{1072, A::SliderPageStepSub}},
                  [](const S& s) { return s.shutter == 2008; }},
        SceneCase{"WhiteBalanceRed",
                  1,
                  {{1039, A::SliderPageStepAdd}},
                  [](const S& s) { return s.whiteBalanceRed == 138 && s.whiteBalanceBlue == 128; }},
        SceneCase{"Saturation",
                  1,
                  {{1074, A::SliderPageStepSub}},
                  [](const S& s) { return s.saturation == 118; }},
        SceneCase{"Gamma", 1, {{1090}}, [](const S& s) { return s.gamma == 2; }},
        SceneCase{"ColourBars", 4, {{1172}}, [](const S& s) { return s.colourBars; }},
        SceneCase{"Negative", 4, {{1174}}, [](const S& s) { return s.negative; }},
        SceneCase{"BlackBalance",
                  4,
                  {{1194, A::SliderPageStepAdd}},
                  [](const S& s) { return s.blackBalanceBlue == 138; }},
        SceneCase{"Knee", 4, {{1157}}, [](const S& s) { return s.kneePoint == 512; }},
        SceneCase{"WhiteGateDisplay",
                  4,
                  {{1144}, {1206}},
                  [](const S& s) { return s.whiteGateShown && s.whiteGateH == 128; }}),
    [](const auto& paramInfo) { return paramInfo.param.name; });

}  // namespace
}  // namespace lumoxa::dlgtest
