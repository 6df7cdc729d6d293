#include "app/modal_seam.h"

#include <QMessageBox>

namespace lumoxa {

namespace {

ModalSeam::Runner& TheRunner() {
  static ModalSeam::Runner runner;
  return runner;
}

constexpr const char* kBoxTitle = "LumoxaView";

}  // namespace

int ModalSeam::Exec(QDialog& dialog) {
  // A copy, so that a runner which replaces itself keeps running to its end.
  const Runner runner = TheRunner();
  return runner ? runner(dialog) : dialog.exec();
}

void ModalSeam::Warning(QWidget* parent, const QString& text) {
  QMessageBox box(QMessageBox::Warning, kBoxTitle, text, QMessageBox::Ok, parent);
  box.setObjectName("messageBox");
  Exec(box);
}

void ModalSeam::SetRunner(Runner runner) { TheRunner() = std::move(runner); }

}  // namespace lumoxa
