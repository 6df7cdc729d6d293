#pragma once
// DialogData: the exchange between a dialog's data members and its controls.
// Updating copies the members to the controls, collecting copies the controls
// back: a radio group's index (the checked button's position, -1 when none is
// checked), a label's text, a check box's state (0 or 1).

#include <QString>
#include <vector>

class QAbstractButton;
class QButtonGroup;
class QLabel;

namespace lumoxa {

class DialogData {
 public:
  // The group's buttons carry the ids 0, 1, ... in tab order. An index that
  // names no button checks none.
  void BindRadioGroup(QButtonGroup* group, int* index);
  void BindText(QLabel* label, QString* text);
  void BindCheck(QAbstractButton* box, int* state);

  void UpdateControls() const;
  void CollectControls();

 private:
  struct Radio {
    QButtonGroup* group;
    int* index;
  };
  struct Text {
    QLabel* label;
    QString* text;
  };
  struct Check {
    QAbstractButton* box;
    int* state;
  };

  std::vector<Radio> m_radios;
  std::vector<Text> m_texts;
  std::vector<Check> m_checks;
};

}  // namespace lumoxa
