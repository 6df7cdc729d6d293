/*
 * Keeps pairs of control and variable pointers and copies values across them in either direction;
 * the pointers are stored as given, so controls and variables must outlive the last copy.
 */
#include "dialogs/dialog_data.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QLabel>

namespace lumoxa {

namespace {

// Checking the chosen button makes an exclusive group uncheck the previous one, so the loop runs
// just for an index without a button, such as -1.
void CheckOnly(QButtonGroup* group, int index) {
  QAbstractButton* chosen = group->button(index);
  if (chosen != nullptr) {
    chosen->setChecked(true);
    return;
  }
  // An exclusive group keeps one button checked; let go of it for a moment.
  const bool exclusive = group->exclusive();
  group->setExclusive(false);
  for (QAbstractButton* button : group->buttons()) {
    button->setChecked(false);
  }
  group->setExclusive(exclusive);
}

}  // namespace

void DialogData::BindRadioGroup(QButtonGroup* group, int* index) {
  m_radios.push_back({group, index});
}

void DialogData::BindText(QLabel* label, QString* text) { m_texts.push_back({label, text}); }

void DialogData::BindCheck(QAbstractButton* box, int* state) { m_checks.push_back({box, state}); }

// setChecked emits toggled but no click, so handlers tied to clicks stay quiet during this copy.
void DialogData::UpdateControls() const {
  for (const Radio& r : m_radios) {
    CheckOnly(r.group, *r.index);
  }
  for (const Text& t : m_texts) {
    t.label->setText(*t.text);
  }
  for (const Check& c : m_checks) {
    c.box->setChecked(*c.state != 0);
  }
}

void DialogData::CollectControls() {
  for (const Radio& r : m_radios) {
    *r.index = r.group->checkedId();
  }
  for (const Text& t : m_texts) {
    *t.text = t.label->text();
  }
  // A stored 5 shows as checked and comes back as 1.
  for (const Check& c : m_checks) {
    *c.state = c.box->isChecked() ? 1 : 0;
  }
}

}  // namespace lumoxa
