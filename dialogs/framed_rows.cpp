/*
 * Builds a three-column grid inside a frame or group box, with captions in columns 0 and 1 and a
 * row's controls in column 2, and hands the new caption labels back to the caller.
 */
#include "dialogs/framed_rows.h"

#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>

namespace lumoxa {

FramedRows::FramedRows(QWidget* parent, const QString& title) {
  // Null and empty differ: an empty but non-null title still makes a group box.
  if (title.isNull()) {
    auto* frame = new QFrame(parent);
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    m_frame = frame;
  } else {
    m_frame = new QGroupBox(title, parent);
  }
  m_grid = new QGridLayout(m_frame);
  m_grid->setContentsMargins(6, 4, 6, 4);
  m_grid->setVerticalSpacing(2);
  m_grid->setColumnStretch(2, 1);
}

std::vector<QLabel*> FramedRows::AddRow(const QString& caption, const QString& rowCaption,
                                        const std::vector<QWidget*>& controls) {
  std::vector<QLabel*> captions;
  if (!caption.isEmpty()) {
    captions.push_back(new QLabel(caption, m_frame));
    m_grid->addWidget(captions.back(), m_rows, 0);
  }
  if (!rowCaption.isEmpty()) {
    captions.push_back(new QLabel(rowCaption, m_frame));
    m_grid->addWidget(captions.back(), m_rows, 1);
  }
  auto* row = new QHBoxLayout;
  bool stretches = false;
  for (QWidget* control : controls) {
    const bool slider = qobject_cast<QSlider*>(control) != nullptr;
    // Sliders share the spare width; in a row without one, the trailing stretch below takes it and
    // keeps the controls at the left.
    row->addWidget(control, slider ? 1 : 0);
    stretches = stretches || slider;
  }
  if (!stretches) {
    row->addStretch(1);
  }
  m_grid->addLayout(row, m_rows, 2);
  ++m_rows;
  return captions;
}

}  // namespace lumoxa
