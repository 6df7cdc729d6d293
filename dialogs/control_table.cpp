/*
 * Builds a parameter dialog's controls from constant rows and carries values between them and the
 * camera registers. The tables are added first; LayOut then makes the widgets it names through
 * Widget, which files them by identifier and binds them to their registers. Read fetches a
 * register, marks the bound widgets as readable or not, and lets Show spread the word over the
 * labels, sliders and radio indices that share it. In the other direction, OnRadioClicked and
 * OnSlider write a word built from the row, or call a writer the dialog registered instead.
 */
#include "dialogs/control_table.h"

#include <QButtonGroup>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "camera/c1394_dcam.h"
#include "dialogs/framed_rows.h"
#include "dialogs/parameter_dialog.h"
#include "dialogs/value_text.h"

namespace lumoxa {

using iidc::ControlWord;

namespace {

// A selector field's value that names no selection.
constexpr uint32_t kUnusedSelector = 3;

// The property of a control whose register could not be read.
constexpr const char* kUnreadable = "unreadable";

QString Format(ValueText text, uint32_t value) {
  return text == ValueText::kHex ? HexText(value) : DecimalText(value);
}

}  // namespace

ControlTable::ControlTable(ParameterDialog& dialog) : m_dialog(dialog) {}

void ControlTable::AddSliders(std::span<const SliderRow> rows) {
  for (const SliderRow& row : rows) {
    // The entry points at the caller's row rather than copying it, so the table must outlive this
    // object.
    m_sliders.push_back({&row});
  }
}

void ControlTable::AddRadios(std::span<const RadioRow> rows) {
  for (const RadioRow& row : rows) {
    m_radios.push_back({&row});
  }
}

void ControlTable::AddOdd(int id, std::function<QWidget*()> make, RegisterRef reg) {
  // The factory is not run here but when Widget first needs the control, so an odd control that no
  // layout names is not made.
  m_odd[id] = {std::move(make), reg};
}

void ControlTable::Bind(QWidget* control, const RegisterRef& reg) {
  // Filtering here lets ShowReadable use the bound controls without a null test, and keeps
  // controls without a register out of its reach.
  if (control != nullptr && reg.kind != RegisterRef::kNone) {
    m_bound.push_back({control, reg});
  }
}

void ControlTable::OnRadio(int firstButton, std::function<void()> handler) {
  // Called after a click has been dealt with, in addition to the write. Groups are keyed by the
  // identifier of their row's first button, and a second registration for the same group replaces
  // the first.
  m_radioHandlers[firstButton] = std::move(handler);
}

void ControlTable::OnRadioWrite(int firstButton, std::function<void()> write) {
  // Takes the place of the ordinary register write of a click. It is not consulted for a kByDialog
  // group, where the OnRadio handler does the work.
  m_radioWriters[firstButton] = std::move(write);
}

void ControlTable::OnSliderWrite(int slider, std::function<void(int)> write) {
  m_sliderWriters[slider] = std::move(write);
}

QVBoxLayout* ControlTable::LayOut(std::span<const LayoutRow> rows) {
  auto* column = new QVBoxLayout;
  column->setSpacing(3);
  std::optional<FramedRows> frame;
  for (const LayoutRow& row : rows) {
    // A row that opens a frame contributes its title alone; controls listed in it are not laid
    // out. The first row must be of this kind, since ordinary rows are added to the frame
    // currently open.
    if (row.frame != LayoutRow::kSameFrame) {
      if (frame) {
        // A finished frame joins the column when the next one begins, and the last one after the
        // loop.
        column->addWidget(frame->Widget());
      }
      frame.emplace(&m_dialog, row.frame == LayoutRow::kNewGroupBox
                                   ? QString::fromLatin1(row.caption)
                                   : QString());
      continue;
    }
    std::vector<QWidget*> controls;
    for (int id : row.controls) {
      if (id == 0) {
        break;
      }
      controls.push_back(Widget(id));
    }
    const std::vector<QLabel*> captions = frame->AddRow(
        QString::fromLatin1(row.caption), QString::fromLatin1(row.rowCaption), controls);
    // A row's captions stand for the register of its controls.
    RegisterRef reg;
    // The first binding that belongs to one of the row's controls decides, in the order the
    // bindings were made. The captions are bound after this search, so the list does not grow
    // while it is being walked. A row without any register leaves kNone, which Bind ignores.
    for (const Bound& b : m_bound) {
      for (QWidget* control : controls) {
        if (reg.kind == RegisterRef::kNone && b.control == control) {
          reg = b.reg;
        }
      }
    }
    for (QLabel* caption : captions) {
      Bind(caption, reg);
    }
  }
  if (frame) {
    column->addWidget(frame->Widget());
  }
  return column;
}

// Makes a control on first request and returns the same widget afterwards. Odd controls are looked
// up before the tables, so a hand-made control takes precedence over a slider or radio row with
// the same identifier.
QWidget* ControlTable::Widget(int id) {
  if (QWidget* made = Control(id)) {
    return made;
  }
  if (auto odd = m_odd.find(id); odd != m_odd.end()) {
    QWidget* widget = odd->second.make();
    m_controls[id] = widget;
    Bind(widget, odd->second.reg);
    return widget;
  }
  for (SliderEntry& s : m_sliders) {
    if (s.row->slider == id || s.row->label == id) {
      MakeSliderRow(s, id);
      return Control(id);
    }
  }
  for (RadioEntry& r : m_radios) {
    for (const RadioButtonText& b : r.row->buttons) {
      if (b.id == id) {
        MakeRadioButton(r, id);
        return Control(id);
      }
    }
  }
  Q_ASSERT_X(false, "ControlTable", "the layout names a control of no table");
  return nullptr;
}

// The label and the slider of a row are made separately, as the layout asks for them. A layout may
// name just one, which is why the other methods test both pointers for null.
void ControlTable::MakeSliderRow(SliderEntry& s, int id) {
  const SliderRow& row = *s.row;
  if (id == row.label) {
    s.label = m_dialog.NewValueLabel(row.label, QString::fromLatin1(row.templateText));
    // The entry and the dialog's data binding both keep the address of this string, so m_texts
    // must not move its elements when it grows. The same holds for m_indices and the radio groups.
    s.text = &m_texts.emplace_back(QString::fromLatin1(row.initialText));
    m_dialog.m_data.BindText(s.label, s.text);
    m_controls[row.label] = s.label;
    Bind(s.label, row.reg);
  } else {
    s.slider = m_dialog.NewSlider(row.slider);
    m_controls[row.slider] = s.slider;
    Bind(s.slider, row.reg);
  }
}

void ControlTable::MakeRadioButton(RadioEntry& r, int id) {
  const RadioRow& row = *r.row;
  // Whichever button is requested first creates the group, and later ones join it. The click
  // handler keeps a reference to this entry, so the entry must stay at its address while the group
  // can emit clicks.
  if (r.group == nullptr) {
    r.group = m_dialog.NewRadioGroup([this, &r] { OnRadioClicked(r); });
    r.index = &m_indices.emplace_back(row.initialIndex);
    m_dialog.m_data.BindRadioGroup(r.group, r.index);
  }
  int position = 0;
  // The search has no end test: it relies on Widget having found the identifier in this row
  // already.
  while (row.buttons[static_cast<size_t>(position)].id != id) {
    ++position;
  }
  const QString text = QString::fromLatin1(row.buttons[static_cast<size_t>(position)].text);
  QAbstractButton* button = row.pushLike
                                ? static_cast<QAbstractButton*>(m_dialog.NewPushLike(id, text))
                                : m_dialog.NewRadio(id, text);
  // The group identifier is the place in the row, not the order of layout. The third button gets 2
  // even when it is laid out first, which is what RadioIndex and RadioWord count by.
  r.group->addButton(button, position);
  m_controls[id] = button;
  Bind(button, row.reg);
}

QWidget* ControlTable::Control(int id) const {
  const auto found = m_controls.find(id);
  return found != m_controls.end() ? found->second : nullptr;
}

// Null when the control has not been made or is not a slider.
QSlider* ControlTable::Slider(int id) const { return qobject_cast<QSlider*>(Control(id)); }

QLabel* ControlTable::Label(int id) const { return qobject_cast<QLabel*>(Control(id)); }

QString& ControlTable::Text(int label) {
  for (SliderEntry& s : m_sliders) {
    // The string exists only once the layout has made the label, so a dialog must lay out before
    // it asks for the text.
    if (s.row->label == label && s.text != nullptr) {
      return *s.text;
    }
  }
  Q_ASSERT_X(false, "ControlTable", "no value label of that id");
  return m_texts.front();
}

int& ControlTable::Index(int firstButton) {
  RadioEntry* r = RadioOf(firstButton);
  Q_ASSERT_X(r != nullptr && r->index != nullptr, "ControlTable", "no radio group of that id");
  return *r->index;
}

// Unlike the writable form, this one accepts a group that was not made and answers -1, the same as
// a group with no button selected.
int ControlTable::Index(int firstButton) const {
  for (const RadioEntry& r : m_radios) {
    if (r.row->buttons[0].id == firstButton && r.index != nullptr) {
      return *r.index;
    }
  }
  return -1;
}

ControlTable::SliderEntry* ControlTable::SliderOf(int sliderId) {
  for (SliderEntry& s : m_sliders) {
    if (s.row->slider == sliderId) {
      return &s;
    }
  }
  return nullptr;
}

ControlTable::RadioEntry* ControlTable::RadioOf(int firstButton) {
  for (RadioEntry& r : m_radios) {
    if (r.row->buttons[0].id == firstButton) {
      return &r;
    }
  }
  return nullptr;
}

// Reads one register and refreshes what depends on it. After a failure the controls keep their
// values, or show those of a zero word with kShowZero; the result is empty either way, so a caller
// can tell a failed read from a register that holds 0.
std::optional<ControlWord> ControlTable::Read(const RegisterRef& reg, OnFailure failure) {
  ControlWord word;
  const FeatureControl& controls = m_dialog.Controls();
  const bool read = reg.kind == RegisterRef::kFeature
                        ? controls.Read(static_cast<int32_t>(reg.address), &word)
                        : controls.ReadVendor(reg.address, &word);
  ShowReadable(reg, read);
  if (read) {
    Show(reg, word);
    return word;
  }
  if (failure == OnFailure::kShowZero) {
    Show(reg, ControlWord(0));
  }
  return std::nullopt;
}

// Several rows may share a register, and each takes its own field from the word. Sliders move at
// once, whereas texts and radio indices are set in the bound variables and appear when the dialog
// next updates its controls.
void ControlTable::Show(const RegisterRef& reg, ControlWord word) {
  for (SliderEntry& s : m_sliders) {
    if (!(s.row->reg == reg)) {
      continue;
    }
    const uint32_t value = word.Field(s.row->field);
    if (s.text != nullptr) {
      *s.text = Format(s.row->text, value);
    }
    if (s.slider != nullptr) {
      s.slider->setValue(static_cast<int>(value));
    }
  }
  for (RadioEntry& r : m_radios) {
    if (r.row->reg == reg && r.row->rule != RadioRule::kByDialog && r.index != nullptr) {
      *r.index = RadioIndex(*r.row, word);
    }
  }
}

QString ControlTable::UnreadableText(const RegisterRef& reg) {
  const QString name = QString::fromLatin1(reg.name);
  // A feature is known by its index, so its register offset has to be looked up for the message; a
  // vendor register's address is already the offset.
  if (reg.kind == RegisterRef::kFeature) {
    const uint32_t command = C1394Dcam::FeatureOffset(static_cast<int32_t>(reg.address));
    return QStringLiteral("Could not be read: the camera did not answer the read of ") + name +
           QStringLiteral(" (register 0x") + QString::number(command, 16).toUpper() +
           QStringLiteral("). The value shown is not the camera's.");
  }
  return QStringLiteral(
             "Could not be read: the camera has no vendor register block or did not "
             "answer the read of ") +
         name + QStringLiteral(" (vendor register 0x") +
         QString::number(reg.address, 16).toUpper() +
         QStringLiteral("). The value shown is not the camera's.");
}

// The widgets are chosen by reg, while read, when given, names the register whose read failed. The
// two differ when a control's value depends on another register.
void ControlTable::ShowReadable(const RegisterRef& reg, bool readable, const RegisterRef* read) {
  const QString tip = readable ? QString() : UnreadableText(read != nullptr ? *read : reg);
  for (const Bound& b : m_bound) {
    if (!(b.reg == reg)) {
      continue;
    }
    // Skips widgets already in the wanted state. A property that was never set reads as false, so
    // a new widget counts as readable. The tip is compared too, because a failure of a different
    // register changes the text but not the state.
    if (b.control->property(kUnreadable).toBool() == !readable && b.control->toolTip() == tip) {
      continue;
    }
    b.control->setToolTip(tip);
    b.control->setProperty(kUnreadable, !readable);
    if (qobject_cast<QLabel*>(b.control) == nullptr) {
      continue;
    }
    // A dimmed text, not a disabled label: the enabled state keeps saying
    // whether the value applies.
    if (readable) {
      // An empty palette removes the override, and the label takes its inherited colours again.
      b.control->setPalette(QPalette());
    } else {
      QPalette dimmed = b.control->palette();
      // The grey comes from the label's own disabled colours, so it follows the desktop theme. It
      // is set for active and inactive windows alike, or the text would change shade with the
      // focus.
      const QColor grey = dimmed.color(QPalette::Disabled, QPalette::WindowText);
      dimmed.setColor(QPalette::Active, QPalette::WindowText, grey);
      dimmed.setColor(QPalette::Inactive, QPalette::WindowText, grey);
      b.control->setPalette(dimmed);
    }
  }
}

void ControlTable::Write(const RegisterRef& reg, ControlWord word) const {
  const FeatureControl& controls = m_dialog.Controls();
  if (reg.kind == RegisterRef::kFeature) {
    controls.Write(static_cast<int32_t>(reg.address), word);
  } else {
    controls.WriteVendor(reg.address, word);
  }
}

int ControlTable::RadioIndex(const RadioRow& row, ControlWord word) {
  // With kOffOrSelector, a word that is on with selector 1 gives index 2, and one that is off
  // gives 0 whatever its selector. kSelector ignores the on bit. A kByDialog row falls through to
  // -1, no selection.
  switch (row.rule) {
    case RadioRule::kSwitch:
      return word.IsOn() ? 1 : 0;
    case RadioRule::kSelector: {
      const uint32_t selector = word.Field(row.field);
      return selector == kUnusedSelector ? 0 : static_cast<int>(selector);
    }
    case RadioRule::kOffOrSelector:
      return word.IsOn() ? static_cast<int>(word.Field(row.field)) + 1 : 0;
    case RadioRule::kByDialog:
      break;
  }
  return -1;
}

// The counterpart of RadioIndex: with kOffOrSelector, index 2 writes selector 1 and index 0 writes
// the off word. A kSwitch group with no button selected also writes off.
ControlWord ControlTable::RadioWord(const RadioRow& row, int index) {
  switch (row.rule) {
    case RadioRule::kSwitch:
      return ControlWord::Switch(index == 1);
    case RadioRule::kSelector:
      // With no button selected the selector says 0 rather than letting -1
      // spill over the register's upper bits.
      return ControlWord::Manual(static_cast<uint32_t>(index < 0 ? 0 : index));
    case RadioRule::kOffOrSelector:
      return index > 0 ? ControlWord::Manual(static_cast<uint32_t>(index - 1)) : ControlWord::Off();
    case RadioRule::kByDialog:
      break;
  }
  return ControlWord::Off();
}

void ControlTable::OnRadioClicked(const RadioEntry& r) {
  const int first = r.row->buttons[0].id;
  const auto handler = m_radioHandlers.find(first);
  if (r.row->rule != RadioRule::kByDialog) {
    // Brings the clicked button into the bound index, which RadioWord or the dialog's own writer
    // then reads. Without this step the previous selection would be written.
    m_dialog.CollectControls();
    if (const auto writer = m_radioWriters.find(first); writer != m_radioWriters.end()) {
      writer->second();
    } else {
      Write(r.row->reg, RadioWord(*r.row, *r.index));
    }
  }
  if (handler != m_radioHandlers.end()) {
    // Runs last, so that it finds the index collected and the register write already issued.
    handler->second();
  }
}

bool ControlTable::OnSlider(QSlider* slider) {
  SliderEntry* s = nullptr;
  for (SliderEntry& candidate : m_sliders) {
    if (candidate.slider == slider) {
      s = &candidate;
    }
  }
  if (s == nullptr) {
    // Tells the dialog that the slider belongs to no row, so it can handle the slider itself.
    return false;
  }
  const SliderRow& row = *s->row;
  const int position = ParameterDialog::Position(slider);
  switch (row.write) {
    case SliderWrite::kManual:
      Write(row.reg, ControlWord::Manual(static_cast<uint32_t>(position)));
      break;
    case SliderWrite::kPair: {
      // Both values live in one register and the word is built from zero, so leaving out the
      // partner would clear its field. The partner must therefore be a row of these tables with
      // its slider made.
      const SliderEntry* partner = SliderOf(row.partner);
      Write(row.reg,
            ControlWord::Manual(0)
                .WithField(row.field, static_cast<uint32_t>(position))
                .WithField(partner->row->field,
                           static_cast<uint32_t>(ParameterDialog::Position(partner->slider))));
      break;
    }
    case SliderWrite::kByDialog:
      // Without a registered writer nothing is written, but the label still follows the slider.
      if (const auto writer = m_sliderWriters.find(row.slider); writer != m_sliderWriters.end()) {
        writer->second(position);
      }
      break;
  }
  // After the write, which may have collected the controls, and before the
  // update, so that the new text is shown rather than the old one.
  if (s->text != nullptr) {
    *s->text = Format(row.text, static_cast<uint32_t>(position));
  }
  m_dialog.UpdateControls();
  return true;
}

void ControlTable::ApplyRanges() const {
  for (const SliderEntry& s : m_sliders) {
    if (s.slider == nullptr) {
      continue;
    }
    // QSlider cuts a value to its current range, so the ranges must be set before a register value
    // is shown, or a large one could be shortened.
    s.slider->setRange(s.row->range.minimum, s.row->range.maximum);
    s.slider->setPageStep(s.row->range.page);
    s.slider->setTickInterval(s.row->range.ticks);
  }
}

}  // namespace lumoxa
