/*
 * Shows a stream's counters as text lines in a dock. Refresh reads them through the controller,
 * Format turns them into strings without touching a widget, and Refresh puts these into the labels
 * made by the constructor. The timer that repeats this runs from showEvent to hideEvent. The
 * recording line follows the controller's recorder and not the connection.
 */
#include "app/statistics_dock.h"

#include <QFormLayout>
#include <QLabel>
#include <QTimer>
#include <charconv>

#include "app/viewer_controller.h"

namespace lumoxa {

namespace {

constexpr const char* kNone = "-";

QString Count(int64_t value) { return QString::number(value); }

// One decimal, with a point in any locale: 29.97 gives "30.0 fps". A value too long for the buffer
// gives a dash.
QString Rate(double fps) {
  char digits[48];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, fps, std::chars_format::fixed, 1);
  if (ec != std::errc()) {
    return kNone;
  }
  // std::to_chars writes no terminating zero, so the length comes from its end pointer.
  return QString::fromLatin1(digits, static_cast<qsizetype>(end - digits)) + " fps";
}

QLabel* AddLine(QFormLayout* form, const char* name, const char* label) {
  auto* value = new QLabel(kNone);
  value->setObjectName(name);
  value->setTextInteractionFlags(Qt::TextSelectableByMouse);
  form->addRow(label, value);
  return value;
}

}  // namespace

StatisticsDock::StatisticsDock(QWidget* parent, ViewerController& controller)
    : QDockWidget("Statistics", parent), m_controller(controller) {
  setObjectName("statisticsDock");
  auto* body = new QWidget(this);
  auto* form = new QFormLayout(body);
  m_received = AddLine(form, "framesReceived", "Frames received");
  m_dropped = AddLine(form, "framesDropped", "Dropped");
  m_failed = AddLine(form, "failedReads", "Failed reads");
  m_cameraRate = AddLine(form, "cameraRate", "Camera rate");
  m_viewRate = AddLine(form, "viewRate", "View rate");
  m_recorded = AddLine(form, "recorded", "Recorded");
  setWidget(body);
  m_timer = new QTimer(this);
  m_timer->setInterval(kRefreshMs);
  connect(m_timer, &QTimer::timeout, this, &StatisticsDock::Refresh);
}

StatisticsDock::Lines StatisticsDock::Format(bool connected, const StreamStatistics& s,
                                             float viewRate) {
  if (!connected) {
    // One dash for each member in order; a member added to Lines without one here would show as
    // empty text.
    return {kNone, kNone, kNone, kNone, kNone};
  }
  Lines lines;
  lines.received = Count(s.framesReceived);
  // -1: the driver does not count what it drops.
  lines.dropped = s.framesDroppedNoRead < 0 ? QString(kNone) : Count(s.framesDroppedNoRead);
  lines.failed = Count(s.failedReads);
  // Over the whole stream: from the first to the last completed read.
  const int64_t span = s.lastFrameUs - s.firstFrameUs;
  // n frames enclose n - 1 intervals: 31 frames over 1000000 us give 30 * 1e6 / 1000000 = 30.0
  // fps. A single frame or a zero span has no rate, and the test also keeps the division from
  // zero.
  if (s.firstFrameUs >= 0 && span > 0 && s.framesCompleted > 1) {
    lines.cameraRate =
        Rate(static_cast<double>(s.framesCompleted - 1) * 1e6 / static_cast<double>(span));
  } else {
    lines.cameraRate = kNone;
  }
  lines.viewRate = viewRate < 0.0f ? QString(kNone) : Rate(static_cast<double>(viewRate));
  return lines;
}

QString StatisticsDock::RecordedText(bool any, uint64_t written, uint64_t skipped) {
  if (!any) {
    return kNone;
  }
  return QString::number(written) + " written, " + QString::number(skipped) + " skipped";
}

void StatisticsDock::Refresh() {
  StreamStatistics statistics;
  // The camera is asked only while connected. A failed read counts as not connected, so Format
  // returns its dashes without looking at the statistics.
  const bool connected =
      m_controller.IsConnected() &&
      m_controller.Camera().ReadStreamStatistics(ViewerController::kCameraIndex, &statistics) != 0;
  const Lines lines = Format(connected, statistics, m_controller.ViewRate());
  m_received->setText(lines.received);
  m_dropped->setText(lines.dropped);
  m_failed->setText(lines.failed);
  m_cameraRate->setText(lines.cameraRate);
  m_viewRate->setText(lines.viewRate);
  const SequenceRecorder* recorder = m_controller.Recorder();
  m_recorded->setText(RecordedText(recorder != nullptr,
                                   recorder != nullptr ? recorder->Written() : 0,
                                   recorder != nullptr ? recorder->Skipped() : 0));
}

void StatisticsDock::showEvent(QShowEvent* event) {
  QDockWidget::showEvent(event);
  // Fills the labels at once, since the first timeout comes only after kRefreshMs.
  Refresh();
  m_timer->start();
}

void StatisticsDock::hideEvent(QHideEvent* event) {
  QDockWidget::hideEvent(event);
  m_timer->stop();
}

}  // namespace lumoxa
