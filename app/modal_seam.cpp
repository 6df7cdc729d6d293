#include "app/modal_seam.h"

#include <QApplication>
#include <QMessageBox>
#include <QPointer>
#include <vector>

#include "app/viewer_texts.h"

namespace lumoxa {

namespace {

struct SeamState {
  ModalSeam::Runner runner;
  std::vector<QPointer<QDialog>> running;  // innermost last
  bool ending = false;
};

SeamState& State() {
  static SeamState state;
  return state;
}

constexpr const char* kBoxTitle = ViewerTexts::kProgramName;
// Modal windows Qt may stack inside one of ours; a bound, not a count to reach.
constexpr int kMaxNestedModals = 16;

}  // namespace

int ModalSeam::Exec(QDialog& dialog) {
  SeamState& state = State();
  if (state.ending) {
    return QDialog::Rejected;
  }
  // A copy, so that a runner which replaces itself keeps running to its end.
  const Runner runner = state.runner;
  state.running.emplace_back(&dialog);
  const int result = runner ? runner(dialog) : dialog.exec();
  state.running.pop_back();
  return state.ending ? static_cast<int>(QDialog::Rejected) : result;
}

void ModalSeam::Warning(QWidget* parent, const QString& text) { Warning(parent, text, QString()); }

void ModalSeam::Warning(QWidget* parent, const QString& text, const QString& informativeText) {
  QMessageBox box(QMessageBox::Warning, kBoxTitle, text, QMessageBox::Ok, parent);
  box.setObjectName("messageBox");
  if (!informativeText.isEmpty()) {
    box.setInformativeText(informativeText);
  }
  Exec(box);
}

void ModalSeam::SetRunner(Runner runner) { State().runner = std::move(runner); }

void ModalSeam::EndAll() {
  SeamState& state = State();
  state.ending = true;
  // Innermost first: a modal window of Qt's own inside ours (the file
  // dialog's overwrite question) holds our dialog's loop until it ends.
  for (int i = 0; i < kMaxNestedModals; ++i) {
    auto* modal = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    if (modal == nullptr) {
      break;
    }
    bool ours = false;
    for (const QPointer<QDialog>& d : state.running) {
      ours = ours || d == modal;
    }
    if (ours) {
      break;
    }
    // Closed as the title bar's close button does: a question answers with
    // its own refusal (No, Cancel); one that has none is rejected.
    if (!modal->close()) {
      modal->reject();
    }
  }
  for (auto it = state.running.rbegin(); it != state.running.rend(); ++it) {
    if (*it != nullptr) {
      (*it)->done(QDialog::Rejected);
    }
  }
}

void ModalSeam::SetEnding(bool ending) { State().ending = ending; }

bool ModalSeam::IsEnding() { return State().ending; }

int ModalSeam::Depth() { return static_cast<int>(State().running.size()); }

}  // namespace lumoxa
