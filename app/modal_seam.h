#pragma once
// Every modal dialog and message box of the viewer runs through here, so that
// tests can answer them without blocking. Users see exactly the dialogs the
// program builds: the seam only decides who closes them.

#include <QString>
#include <functional>

class QDialog;
class QWidget;

namespace lumoxa {

class ModalSeam {
 public:
  // Runs a modal dialog and returns its result (QDialog::Accepted or Rejected).
  using Runner = std::function<int(QDialog& dialog)>;

  static int Exec(QDialog& dialog);
  // A modal message box titled "LumoxaView" with the warning icon and an OK
  // button.
  static void Warning(QWidget* parent, const QString& text);

  // Replaces the runner (tests); an empty function restores QDialog::exec.
  static void SetRunner(Runner runner);
};

}  // namespace lumoxa
