#pragma once
// A status-bar pane as wide as its template text whose text changes at every
// frame: a new text only repaints the pane, it never asks the status bar to
// lay itself out again. The last pane of the bar may be cut off at the
// frame's edge when the frame is narrower than all panes together.

#include <QHash>
#include <QStaticText>
#include <QString>
#include <QWidget>

namespace lumoxa {

class StatusPane : public QWidget {
  Q_OBJECT
 public:
  enum class Edge { kKeepsWidth, kCutOffAtTheEdge };
  StatusPane(const QString& widthTemplate, Edge edge, QWidget* parent);

  void setText(const QString& text);
  QString text() const { return m_text; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QString m_text;
  QSize m_size;
  Edge m_edge;
  // Each character laid out once: the texts change at every frame, their
  // characters (digits, a few letters) do not.
  QHash<QChar, QStaticText> m_glyphs;
};

}  // namespace lumoxa
