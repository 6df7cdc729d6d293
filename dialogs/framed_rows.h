#pragma once
// FramedRows: a framed block of a dialog's rows. Each row has a caption
// column (the feature's name on its first row), a second caption column
// ("MODE", "R GAIN", ...) and the row's controls side by side; sliders take
// the room that is left.

#include <QString>
#include <vector>

class QFrame;
class QGridLayout;
class QLabel;
class QWidget;

namespace lumoxa {

class FramedRows {
 public:
  // A frame with an optional title (a group box) inside `parent`.
  explicit FramedRows(QWidget* parent, const QString& title = QString());

  QWidget* Widget() const { return m_frame; }
  // The row's caption labels (none for empty captions).
  std::vector<QLabel*> AddRow(const QString& caption, const QString& rowCaption,
                              const std::vector<QWidget*>& controls);

 private:
  QWidget* m_frame;
  QGridLayout* m_grid;
  int m_rows = 0;
};

}  // namespace lumoxa
