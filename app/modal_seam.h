#pragma once
// Every modal dialog and message box of the viewer runs through here, so that
// tests can answer them without blocking. Users see exactly the dialogs the
// program builds: the seam only decides who closes them.
//
// When the program is asked to stop while a box is open, EndAll closes the
// boxes that run here, so that each command unwinds before the frame goes.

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
  // button. The informative text, when given, says why under the message.
  static void Warning(QWidget* parent, const QString& text);
  static void Warning(QWidget* parent, const QString& text, const QString& informativeText);

  // Replaces the runner (tests); an empty function restores QDialog::exec.
  static void SetRunner(Runner runner);

  // The program is closing: every dialog running here now ends as Rejected
  // (also one Qt opened inside it, such as an overwrite question), and every
  // later one is answered Rejected without being shown, until
  // SetEnding(false).
  static void EndAll();
  static void SetEnding(bool ending);
  static bool IsEnding();
  // Dialogs running through Exec now (nested ones counted).
  static int Depth();
};

}  // namespace lumoxa
