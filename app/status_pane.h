#pragma once
// A status-bar pane as wide as its template text whose text changes at every
// frame: a new text only repaints the pane, it never asks the status bar to
// lay itself out again, and of the pane only the characters that changed
// (the buffer index's last digits, mostly) are drawn again. The last pane of
// the bar may be cut off at the frame's edge when the frame is narrower than
// all panes together.

#include <QHash>
#include <QRect>
#include <QStaticText>
#include <QString>
#include <QWidget>

namespace lumoxa {

class StatusPane : public QWidget {
  Q_OBJECT
 public:
  enum class Edge { kKeepsWidth, kCutOffAtTheEdge };
  StatusPane(const QString& widthTemplate, Edge edge, QWidget* parent);

  // An unchanged text asks for nothing; a changed one for a repaint of the
  // part whose characters moved or changed.
  void setText(const QString& text);
  QString text() const { return m_text; }

  // The part of the pane the last new text asked to repaint (for tests).
  QRect LastChangedRect() const { return m_lastChanged; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // Where the text's first character starts.
  qreal TextLeft() const;
  qreal Advance(QChar c);
  qreal Advance(const QString& text, qsizetype from, qsizetype to);
  const QStaticText& Glyph(QChar c);

  QString m_text;
  QSize m_size;
  Edge m_edge;
  QRect m_lastChanged;
  // Each character laid out once, and its advance measured once: the texts
  // change at every frame, their characters (digits, a few letters) do not.
  QHash<QChar, QStaticText> m_glyphs;
  QHash<QChar, qreal> m_advances;
  qreal m_lineHeight = -1;  // of the font; -1 until measured
};

}  // namespace lumoxa
