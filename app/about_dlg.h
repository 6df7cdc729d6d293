#pragma once
// The about box: the program's icon, its name and version, and OK.

#include <QDialog>

namespace lumoxa {

class CAboutDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace lumoxa
