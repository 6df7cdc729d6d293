#include "app/status_pane.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>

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
  if (m_edge == Edge::kKeepsWidth) setMinimumWidth(m_size.width());
}

void StatusPane::setText(const QString& text) {
  if (text == m_text) return;
  m_text = text;
  update();
}

QSize StatusPane::sizeHint() const { return m_size; }

QSize StatusPane::minimumSizeHint() const {
  return m_edge == Edge::kKeepsWidth ? m_size : QSize(0, m_size.height());
}

void StatusPane::changeEvent(QEvent* event) {
  // Glyphs laid out for another font are of no use.
  if (event->type() == QEvent::FontChange) m_glyphs.clear();
  QWidget::changeEvent(event);
}

void StatusPane::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionFrame frame;
  frame.initFrom(this);
  frame.lineWidth = kFrame;
  frame.midLineWidth = 0;
  frame.state |= QStyle::State_Sunken;
  style()->drawPrimitive(QStyle::PE_Frame, &frame, &painter, this);
  painter.setPen(palette().color(QPalette::WindowText));
  painter.setClipRect(rect().adjusted(kFrame, kFrame, -kFrame, -kFrame));
  const QFontMetricsF metrics(font());
  QPointF at(kFrame + kMargin, (height() - metrics.height()) / 2);
  for (const QChar c : m_text) {
    auto glyph = m_glyphs.find(c);
    if (glyph == m_glyphs.end()) {
      QStaticText text{QString(c)};
      text.setTextFormat(Qt::PlainText);
      text.prepare(QTransform(), font());
      glyph = m_glyphs.insert(c, text);
    }
    painter.drawStaticText(at, *glyph);
    at.rx() += metrics.horizontalAdvance(c);
  }
}

}  // namespace lumoxa
