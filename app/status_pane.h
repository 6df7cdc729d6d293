#pragma once
// A status-bar pane as wide as its template text whose text changes at every
// frame: a new text only repaints the pane, it never asks the status bar to
// lay itself out again, and of the pane only the characters that changed
// (the buffer index's last digits, mostly) are drawn again. The last pane of
// the bar may be cut off at the frame's edge when the frame is narrower than
// all panes together.
//
// While the live picture goes straight to the X server, so can a new text:
// the changed part is painted into a small image (or taken as it was painted
// before, when the same digits stood there) and put on the screen past Qt's
// backing store, with the picture, in one message to the server. Qt's
// copy of the pane then lags behind what is shown, and the first new text
// that comes the usual way repaints the pane whole.

#include <QHash>
#include <QImage>
#include <QPainter>
#include <QPoint>
#include <QRect>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

namespace lumoxa {

class StatusPane : public QWidget {
  Q_OBJECT
 public:
  enum class Edge { kKeepsWidth, kCutOffAtTheEdge };
  StatusPane(const QString& widthTemplate, Edge edge, QWidget* parent);

  // Puts pixels of the window (at a point of the top-level window) on the
  // screen past Qt; false when it cannot.
  using ScreenPut = std::function<bool(const QImage& pixels, QPoint windowPoint)>;

  // An unchanged text asks for nothing; a changed one for a repaint of the
  // part whose characters moved or changed.
  void setText(const QString& text);
  // The same, the changed part through `put` where it takes it (an empty
  // put: as setText).
  void setText(const QString& text, const ScreenPut& put);
  QString text() const { return m_text; }

  // The part of the pane the last new text asked to repaint (for tests).
  QRect LastChangedRect() const { return m_lastChanged; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  // The characters of the text whose glyphs reach into a part of the pane
  // (a glyph may draw a pixel beyond its advance), and where the first starts.
  struct GlyphRun {
    qsizetype from = 0;
    qsizetype to = 0;
    qreal left = 0;
  };
  GlyphRun GlyphsReaching(QRect dirty);
  // Paints the dirty part of the pane: the window's colour, the panel's
  // line where the part reaches it, the glyphs that reach into it.
  void Paint(QPainter& painter, QRect dirty);
  // The last changed part through `put`.
  bool PutOnScreen(const ScreenPut& put);
  // What a part inside the panel's line shows: where it lies (its height is
  // the pane's inside the line), and which glyphs stand where in it.
  struct ScreenPart {
    QRect where;
    qreal left = 0;
    QString glyphs;
    bool operator==(const ScreenPart& other) const = default;
    friend size_t qHash(const ScreenPart& part, size_t seed) {
      return qHashMulti(seed, part.where.x(), part.where.y(), part.where.width(),
                        part.where.height(), part.left, part.glyphs);
    }
  };
  ScreenPart ScreenPartShown(QRect part);
  // Where the text's first character starts.
  qreal TextLeft() const;
  qreal Advance(QChar c);
  qreal Advance(const QString& text, qsizetype from, qsizetype to);
  const QStaticText& Glyph(QChar c);

  QString m_text;
  QSize m_size;
  Edge m_edge;
  QRect m_lastChanged;
  // Parts went to the screen past Qt since the pane was last painted whole.
  bool m_behindScreen = false;
  // The last part that went so, with a painter that stays on it while its
  // size does: a new index changes as many digits as the one before, mostly,
  // and a painter's start is a good part of the cost of a frame's panes.
  QImage m_screenPixels;
  std::unique_ptr<QPainter> m_screenPainter;
  // The parts that went to the screen, by what they show: the indices come
  // round again and again, so a part is painted once and later only put.
  // Emptied when full, and when the font, colours or style change.
  static constexpr qsizetype kMaxScreenParts = 512;
  QHash<ScreenPart, QImage> m_screenParts;
  // Each character laid out once, and its advance measured once: the texts
  // change at every frame, their characters (digits, a few letters) do not.
  QHash<QChar, QStaticText> m_glyphs;
  QHash<QChar, qreal> m_advances;
  qreal m_lineHeight = -1;  // of the font; -1 until measured
};

}  // namespace lumoxa
