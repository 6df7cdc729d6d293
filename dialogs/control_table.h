#pragma once
// ControlTable: the ordinary controls of one parameter dialog, built from its
// tables (control_rows.h), laid out in framed rows, read from the camera and
// written back by the rows' rules. The dialog adds its odd controls (made
// when the layout first names them, so the tab order is the layout's) and
// the handlers of the rules it keeps to itself.

#include <QString>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "dialogs/control_rows.h"
#include "protocol/control_word.h"

class QButtonGroup;
class QLabel;
class QVBoxLayout;
class QSlider;
class QWidget;

namespace lumoxa {

class ParameterDialog;

class ControlTable {
 public:
  // What a failed read shows: the controls as they were, or a value of 0.
  enum class OnFailure { kKeep, kShowZero };

  explicit ControlTable(ParameterDialog& dialog);
  ControlTable(const ControlTable&) = delete;
  ControlTable& operator=(const ControlTable&) = delete;

  // --- Building ---------------------------------------------------------------
  // The tables must outlive the dialog (they are the dialogs' constants).
  void AddSliders(std::span<const SliderRow> rows);
  void AddRadios(std::span<const RadioRow> rows);
  // An odd control, made by `make` when the layout names `id`; with a
  // register it is marked with it when that cannot be read.
  void AddOdd(int id, std::function<QWidget*()> make, RegisterRef reg = {});
  // Marks `control` with reg when reg cannot be read (the rows' controls and
  // their captions are bound by themselves).
  void Bind(QWidget* control, const RegisterRef& reg);
  // For a radio group of a table rule: runs after its write. For kByDialog:
  // the whole handler. Keyed by the group's first button.
  void OnRadio(int firstButton, std::function<void()> handler);
  // For a radio group read by a table rule: what it writes instead of the
  // rule's word (after the controls are collected).
  void OnRadioWrite(int firstButton, std::function<void()> write);
  // The write of a kByDialog slider, given its position.
  void OnSliderWrite(int slider, std::function<void(int position)> write);
  // The framed blocks of `rows`, one under the other; the controls are made
  // in the order the rows name them.
  QVBoxLayout* LayOut(std::span<const LayoutRow> rows);

  // --- The controls ---------------------------------------------------------------
  // The control with this id, made now if no layout has made it yet.
  QWidget* Widget(int id);
  // The control with this id; nullptr before it is made.
  QWidget* Control(int id) const;
  QSlider* Slider(int id) const;
  QLabel* Label(int id) const;
  // A value label's text and a radio group's index (first button's id), as
  // the dialog data exchange copies them to and from the controls.
  QString& Text(int label);
  int& Index(int firstButton);
  int Index(int firstButton) const;

  // --- Reading and writing ------------------------------------------------------------
  // Reads reg and shows it in every row bound to it (labels, slider
  // positions, radio indices of table rules). The word read; nullopt when
  // the read failed (with kShowZero the rows then show a word of 0).
  std::optional<iidc::ControlWord> Read(const RegisterRef& reg,
                                        OnFailure failure = OnFailure::kKeep);
  // Shows a word in the rows bound to reg.
  void Show(const RegisterRef& reg, iidc::ControlWord word);
  // Marks the controls bound to reg as unreadable (a tool tip that says so
  // and why, dimmed labels), or clears the mark. Their values and enabled
  // states are left alone. `read` names the register that failed, when the
  // one bound stands for another (a channel's).
  void ShowReadable(const RegisterRef& reg, bool readable, const RegisterRef* read = nullptr);
  // The tool tip of a control whose register could not be read.
  static QString UnreadableText(const RegisterRef& reg);
  void Write(const RegisterRef& reg, iidc::ControlWord word) const;
  // A slider action that writes: the row's write, its label from the new
  // position, then the controls are updated. False for a slider of no row.
  bool OnSlider(QSlider* slider);
  // Sets every slider's range, page size and tick interval.
  void ApplyRanges() const;

 private:
  struct SliderEntry {
    const SliderRow* row;
    QSlider* slider = nullptr;
    QLabel* label = nullptr;
    QString* text = nullptr;
  };
  struct Bound {
    QWidget* control;
    RegisterRef reg;
  };
  struct RadioEntry {
    const RadioRow* row;
    QButtonGroup* group = nullptr;
    int* index = nullptr;
  };

  void MakeSliderRow(SliderEntry& s, int id);
  void MakeRadioButton(RadioEntry& r, int id);
  void OnRadioClicked(const RadioEntry& r);
  SliderEntry* SliderOf(int sliderId);
  RadioEntry* RadioOf(int firstButton);
  static iidc::ControlWord RadioWord(const RadioRow& row, int index);
  static int RadioIndex(const RadioRow& row, iidc::ControlWord word);

  ParameterDialog& m_dialog;
  std::deque<SliderEntry> m_sliders;  // stable: the radio handlers hold their rows
  std::deque<RadioEntry> m_radios;
  std::deque<QString> m_texts;  // stable: DialogData holds their addresses
  std::deque<int> m_indices;
  struct Odd {
    std::function<QWidget*()> make;
    RegisterRef reg;
  };
  std::map<int, Odd> m_odd;
  std::vector<Bound> m_bound;
  std::map<int, std::function<void()>> m_radioHandlers;
  std::map<int, std::function<void()>> m_radioWriters;
  std::map<int, std::function<void(int)>> m_sliderWriters;
  std::map<int, QWidget*> m_controls;
};

}  // namespace lumoxa
