#pragma once
// The fixture of the dialog tests: a simulated camera on the simulated bus, a
// C1394Dcam attached to it, and one parameter dialog opened on it and shown
// (offscreen). The camera's registers are set and read directly on the
// simulated camera; what the dialog wrote is read from the request log.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QLabel>
#include <QSlider>
#include <QString>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "dialogs/parameter_dialog.h"
#include "dialogs/parameter_dialog_factory.h"
#include "tests/camera/camera_fixture.h"
#include "tests/sim/camera_probe.h"

namespace lumoxa::dlgtest {

// A register as the transactions name it: the command offset, or kVendor +
// the offset in the vendor block.
constexpr uint32_t kVendor = sim::SimCamera::kVendorArea;

// One register write: the register and the quadlet (host order).
struct RegWrite {
  uint32_t reg = 0;
  uint32_t quadlet = 0;
  bool operator==(const RegWrite&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const RegWrite& w) {
  return out << std::hex << "0x" << w.reg << " = 0x" << w.quadlet << std::dec;
}
using WriteList = std::vector<RegWrite>;
// Register presets applied before the dialog opens.
using Presets = std::vector<RegWrite>;

// A slider action of a test: a Qt slider action, or a drag over positions.
constexpr int kDrag = -1;

// What a control shows after the dialog read the camera.
struct Shown {
  enum Kind { kText, kPosition, kChecked, kUnchecked, kEnabled, kDisabled } kind;
  int id;
  QString text;
  int position = 0;
};
inline Shown Text(int id, const char* text) { return {Shown::kText, id, QString::fromUtf8(text)}; }
inline Shown Pos(int id, int position) { return {Shown::kPosition, id, {}, position}; }
inline Shown Checked(int id) { return {Shown::kChecked, id, {}}; }
inline Shown Unchecked(int id) { return {Shown::kUnchecked, id, {}}; }
inline Shown Enabled(int id) { return {Shown::kEnabled, id, {}}; }
inline Shown Disabled(int id) { return {Shown::kDisabled, id, {}}; }

// One row of a dialog's tables: a slider action, a click, or registers read.
struct SliderCase {
  std::string name;
  Presets presets;
  int slider;
  int action;  // a QAbstractSlider::SliderAction, or kDrag over `drag`
  std::vector<int> drag;
  WriteList writes;
  std::vector<Shown> shown;
};
struct ClickCase {
  std::string name;
  Presets presets;
  int button;
  WriteList writes;
  std::vector<Shown> shown;
};
struct ReadCase {
  std::string name;
  std::vector<std::pair<const char*, const char*>> options;  // camera options
  Presets presets;
  std::vector<Shown> shown;
};
inline void PrintTo(const SliderCase& c, std::ostream* out) { *out << c.name; }
inline void PrintTo(const ClickCase& c, std::ostream* out) { *out << c.name; }
inline void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }
template <class Case>
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// Replaces the 5000 ms reload wait: records it and returns at once.
struct ReloadWaits {
  static inline std::vector<uint32_t> waits;
  static inline std::function<void()> during;  // runs inside the wait
  static void Record(uint32_t ms) {
    waits.push_back(ms);
    if (during) during();
  }
};

class DialogTest : public camtest::CameraTest {
 protected:
  void SetUp() override {
    CameraTest::SetUp();
    ReloadWaits::waits.clear();
    ReloadWaits::during = nullptr;
    ParameterDialog::SetReloadWait(&ReloadWaits::Record);
  }

  void TearDown() override {
    m_dialog.reset();
    ParameterDialog::SetReloadWait(nullptr);
    ReloadWaits::during = nullptr;
    CameraTest::TearDown();
  }

  void Connect(sim::CameraConfig config = {}) {
    m_sim = PlugCamera(std::move(config));
    KeepRequestLog();
    Attach();
  }

  // With LUMOXA_DIALOG_LOG_DIR set, each test's whole bus traffic also goes to
  // a file of its own there, so two builds' traffic can be compared line by
  // line. Without it nothing is written.
  void KeepRequestLog() {
    const char* dir = std::getenv("LUMOXA_DIALOG_LOG_DIR");
    if (dir == nullptr || *dir == '\0') return;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    ASSERT_TRUE(m_bus->Log().OpenFile(std::string(dir) + "/" + name + ".log")) << dir;
  }

  void RunSlider(int which, const SliderCase& c) {
    Connect();
    Preset(c.presets);
    Open(which);
    Act(c.slider, c.action, c.drag);
    EXPECT_EQ(RegisterWrites(), c.writes);
    ExpectShown(c.shown);
  }
  void RunClick(int which, const ClickCase& c) {
    Connect();
    Preset(c.presets);
    Open(which);
    Button(c.button)->click();
    EXPECT_EQ(RegisterWrites(), c.writes);
    ExpectShown(c.shown);
  }
  void RunRead(int which, const ReadCase& c) {
    sim::CameraConfig config;
    for (const auto& [key, value] : c.options) {
      ASSERT_TRUE(sim::ApplyCameraOption(config, key, value)) << key;
    }
    Connect(config);
    Preset(c.presets);
    Open(which);
    ExpectShown(c.shown);
  }

  void Preset(const Presets& presets) {
    sim::testing::CameraProbe probe(*m_sim);
    for (const RegWrite& p : presets) {
      const bool written = p.reg >= kVendor ? probe.SetVendor(p.reg - kVendor, p.quadlet)
                                            : probe.SetCommand(p.reg, p.quadlet);
      ASSERT_TRUE(written) << p;
    }
  }

  // Opens dialog `which` (1 to 4) on the camera and clears the log.
  ParameterDialog& Open(int which) {
    m_dialog.reset(CreateParameterDialog(which, m_camera.get(), 0, nullptr));
    EXPECT_NE(m_dialog, nullptr);
    m_dialog->show();
    m_bus->Log().Clear();
    return *m_dialog;
  }

  template <class T>
  T* Find(int id) const {
    T* widget = m_dialog->findChild<T*>(QString::number(id));
    EXPECT_NE(widget, nullptr) << "no control " << id;
    return widget;
  }
  QSlider* Slider(int id) const { return Find<QSlider>(id); }
  QLabel* Label(int id) const { return Find<QLabel>(id); }
  QAbstractButton* Button(int id) const { return Find<QAbstractButton>(id); }
  QString LabelText(int id) const {
    QLabel* label = Label(id);
    return label != nullptr ? label->text() : QString();
  }

  void Act(int sliderId, int action, std::vector<int> dragPositions = {}) {
    QSlider* slider = Slider(sliderId);
    ASSERT_NE(slider, nullptr);
    if (action != kDrag) {
      slider->triggerAction(static_cast<QAbstractSlider::SliderAction>(action));
      return;
    }
    slider->setSliderDown(true);
    for (int p : dragPositions) slider->setSliderPosition(p);
    slider->setSliderDown(false);
  }

  // What the dialog wrote since the log was last cleared, in order.
  WriteList RegisterWrites() const {
    WriteList out;
    for (const camtest::Transaction& t : Writes()) out.push_back({t.Register(), t.Quadlet()});
    return out;
  }
  // The registers the dialog read since the log was last cleared, in order.
  std::vector<uint32_t> RegisterReads() const {
    std::vector<uint32_t> out;
    for (const camtest::Transaction& t : Transactions()) {
      if (!t.write) out.push_back(t.Register());
    }
    return out;
  }

  void ExpectShown(const std::vector<Shown>& shown) const {
    for (const Shown& s : shown) {
      QWidget* widget = Find<QWidget>(s.id);
      if (widget == nullptr) continue;
      auto* button = qobject_cast<QAbstractButton*>(widget);
      switch (s.kind) {
        case Shown::kText:
          if (auto* label = qobject_cast<QLabel*>(widget)) {
            EXPECT_EQ(label->text(), s.text) << "label " << s.id;
          } else {
            ASSERT_NE(button, nullptr) << s.id;
            EXPECT_EQ(button->text(), s.text) << "button " << s.id;
          }
          break;
        case Shown::kPosition:
          EXPECT_EQ(Slider(s.id)->value(), s.position) << "slider " << s.id;
          break;
        case Shown::kChecked:
        case Shown::kUnchecked:
          ASSERT_NE(button, nullptr) << s.id;
          EXPECT_EQ(button->isChecked(), s.kind == Shown::kChecked) << "button " << s.id;
          break;
        case Shown::kEnabled:
        case Shown::kDisabled:
          EXPECT_EQ(widget->isEnabled(), s.kind == Shown::kEnabled) << "control " << s.id;
          break;
      }
    }
  }

  std::shared_ptr<sim::SimCamera> m_sim;
  std::unique_ptr<ParameterDialog> m_dialog;
};

}  // namespace lumoxa::dlgtest
