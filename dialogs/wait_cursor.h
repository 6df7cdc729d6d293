#pragma once
// The wait cursor for the rest of a command of the viewer or of a parameter
// dialog: shown from construction until Restore or the end of the scope,
// whichever comes first (a command gives it up early before it shows a box).

#include <QApplication>

namespace lumoxa {

class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { Restore(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;

  void Restore() {
    if (m_shown) {
      QApplication::restoreOverrideCursor();
    }
    m_shown = false;
  }

 private:
  bool m_shown = true;
};

}  // namespace lumoxa
