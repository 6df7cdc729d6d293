#include "app/status_pane.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cmath>

namespace lumoxa {

namespace {

constexpr int kFrame = 1;   // the sunken panel's line
constexpr int kMargin = 3;  // between the panel and the text

}  // namespace

StatusPane::StatusPane(const QString& widthTemplate, Edge edge, QWidget* parent)
    : QWidget(parent), m_edge(edge) {
  const QFontMetrics metrics = fontMetrics();
  m_size = QSize(metrics.horizontalAdvance(widthTemplate) + 2 * (kFrame + kMargin),
                 metrics.height() + 2 * (kFrame + kMargin) - 2);
  setFixedHeight(m_size.height());
  setMaximumWidth(m_size.width());
  if (m_edge == Edge::kKeepsWidth) {
    setMinimumWidth(m_size.width());
  }
  // The pane paints every pixel it repaints, so a new index repaints the
  // pane alone, not the status bar and the window beneath it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void StatusPane::setText(const QString& text) { setText(text, ScreenPut()); }

void StatusPane::setText(const QString& text, const ScreenPut& put) {
  if (m_behindScreen && !put) {
    // Qt's copy catches up with the screen: an expose shows it as it is.
    m_behindScreen = false;
    update();
  }
  if (text == m_text) {
    return;
  }
  // The characters before the first difference stay where they are. When
  // the differing middles of the two texts are as wide as each other (a
  // digit for a digit), so do the characters after them.
  const qsizetype shorter = std::min(text.size(), m_text.size());
  qsizetype head = 0;
  while (head < shorter && text[head] == m_text[head]) {
    ++head;
  }
  qsizetype tail = 0;
  while (tail < shorter - head &&
         text[text.size() - 1 - tail] == m_text[m_text.size() - 1 - tail]) {
    ++tail;
  }
  const qreal left = TextLeft() + Advance(text, 0, head);
  const qreal oldMiddle = Advance(m_text, head, m_text.size() - tail);
  const qreal newMiddle = Advance(text, head, text.size() - tail);
  const qreal right = oldMiddle == newMiddle ? left + newMiddle
                                             : left + std::max(Advance(m_text, head, m_text.size()),
                                                               Advance(text, head, text.size()));
  m_text = text;
  // Whole pixels around the glyphs, which may reach a little beyond their
  // advances, inside the panel's line.
  const int x0 = static_cast<int>(std::floor(left)) - 1;
  const int x1 = static_cast<int>(std::ceil(right)) + 1;
  const QRect inside = rect().adjusted(kFrame, kFrame, -kFrame, -kFrame);
  m_lastChanged = QRect(x0, inside.top(), x1 - x0, inside.height()).intersected(inside);
  if (m_lastChanged.isEmpty()) {
    return;
  }
  if (put && isVisible() && PutOnScreen(put)) {
    m_behindScreen = true;
    return;
  }
  update(m_lastChanged);
}

bool StatusPane::PutOnScreen(const ScreenPut& put) {
  const QPoint at = mapTo(window(), m_lastChanged.topLeft());
  const ScreenPart key = ScreenPartShown(m_lastChanged);
  if (const auto part = m_screenParts.constFind(key); part != m_screenParts.cend()) {
    return put(*part, at);
  }
  if (m_screenPainter == nullptr || m_screenPixels.size() != m_lastChanged.size()) {
    m_screenPainter.reset();
    m_screenPixels = QImage(m_lastChanged.size(), QImage::Format_RGB32);
    m_screenPainter = std::make_unique<QPainter>(&m_screenPixels);
    m_screenPainter->setFont(font());
  }
  QPainter& painter = *m_screenPainter;
  painter.setClipping(false);
  painter.resetTransform();
  painter.translate(-m_lastChanged.topLeft());
  Paint(painter, m_lastChanged);
  // The raster painter has drawn every pixel by now.
  if (m_screenParts.size() >= kMaxScreenParts) {
    m_screenParts.clear();
  }
  m_screenParts.insert(key, m_screenPixels.copy());
  return put(m_screenPixels, at);
}

StatusPane::ScreenPart StatusPane::ScreenPartShown(QRect part) {
  const GlyphRun run = GlyphsReaching(part);
  return ScreenPart{part, run.left, m_text.mid(run.from, run.to - run.from)};
}

QSize StatusPane::sizeHint() const { return m_size; }

QSize StatusPane::minimumSizeHint() const {
  return m_edge == Edge::kKeepsWidth ? m_size : QSize(0, m_size.height());
}

void StatusPane::changeEvent(QEvent* event) {
  // Glyphs laid out for another font are of no use.
  if (event->type() == QEvent::FontChange) {
    m_screenPainter.reset();
    m_glyphs.clear();
    m_advances.clear();
    m_lineHeight = -1;
  }
  // Parts painted in other colours or another font are of no use either.
  if (event->type() == QEvent::FontChange || event->type() == QEvent::PaletteChange ||
      event->type() == QEvent::StyleChange) {
    m_screenParts.clear();
  }
  QWidget::changeEvent(event);
}

qreal StatusPane::TextLeft() const { return kFrame + kMargin; }

qreal StatusPane::Advance(QChar c) {
  auto advance = m_advances.find(c);
  if (advance == m_advances.end()) {
    advance = m_advances.insert(c, QFontMetricsF(font()).horizontalAdvance(c));
  }
  return *advance;
}

qreal StatusPane::Advance(const QString& text, qsizetype from, qsizetype to) {
  qreal sum = 0;
  for (qsizetype i = from; i < to; ++i) {
    sum += Advance(text[i]);
  }
  return sum;
}

const QStaticText& StatusPane::Glyph(QChar c) {
  auto glyph = m_glyphs.find(c);
  if (glyph == m_glyphs.end()) {
    QStaticText text{QString(c)};
    text.setTextFormat(Qt::PlainText);
    text.prepare(QTransform(), font());
    glyph = m_glyphs.insert(c, text);
  }
  return *glyph;
}

void StatusPane::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  Paint(painter, event->rect());
}

void StatusPane::Paint(QPainter& painter, QRect dirty) {
  // What the status bar would show beneath: the window's colour.
  painter.fillRect(dirty, palette().brush(QPalette::Window));
  const QRect inside = rect().adjusted(kFrame, kFrame, -kFrame, -kFrame);
  // The panel's line only when the repaint reaches it (a new text alone
  // repaints inside it).
  if (!inside.contains(dirty)) {
    QStyleOptionFrame frame;
    frame.initFrom(this);
    frame.lineWidth = kFrame;
    frame.midLineWidth = 0;
    frame.state |= QStyle::State_Sunken;
    style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
  }
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setClipRect(inside.intersected(dirty));
  if (m_lineHeight < 0) {
    m_lineHeight = QFontMetricsF(font()).height();
  }
  const GlyphRun run = GlyphsReaching(dirty);
  QPointF at(run.left, (height() - m_lineHeight) / 2);
  for (qsizetype i = run.from; i < run.to; ++i) {
    painter.drawStaticText(at, Glyph(m_text[i]));
    at.rx() += Advance(m_text[i]);
  }
}

StatusPane::GlyphRun StatusPane::GlyphsReaching(QRect dirty) {
  const qreal first = dirty.left() - 1;
  const qreal last = dirty.right() + 1;
  GlyphRun run;
  qreal at = TextLeft();
  qsizetype i = 0;
  // The advances are never negative, so the glyphs that reach in are one run.
  for (; i < m_text.size() && at + Advance(m_text[i]) < first; ++i) {
    at += Advance(m_text[i]);
  }
  run.from = i;
  run.left = at;
  for (; i < m_text.size() && at <= last; ++i) {
    at += Advance(m_text[i]);
  }
  run.to = i;
  return run;
}

}  // namespace lumoxa
