/*
 * Shows a histogram that a background worker counts while the dock is visible and the stream is
 * open. Opening the stream and showing the dock both lead to StartIfShown, so whichever comes last
 * starts the worker; hiding, closing and destruction lead to Stop. The worker's callback touches
 * no widget: it queues Deliver, which hands the newest result to the plot and the label. A shared
 * atomic flag merges results that arrive while a delivery is queued.
 */
#include "app/histogram_dock.h"

#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <charconv>
#include <cmath>

#include "app/viewer_controller.h"
#include "camera/histogram_worker.h"

namespace lumoxa {

namespace {

// Turns a share from 0 to 1 into text with one decimal place: 0.0123 becomes 1.23 and then "1.2%".
// A number too long for the buffer gives "-".
QString Percent(double share) {
  char digits[48];
  auto [end, ec] =
      std::to_chars(digits, digits + sizeof digits, share * 100.0, std::chars_format::fixed, 1);
  if (ec != std::errc()) {
    return "-";
  }
  return QString::fromLatin1(digits, static_cast<qsizetype>(end - digits)) + "%";
}

}  // namespace

// --- The plot ------------------------------------------------------------------------

HistogramPlot::HistogramPlot(QWidget* parent) : QWidget(parent) {
  setObjectName("histogramPlot");
  setMinimumSize(160, 80);
}

void HistogramPlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (m_histogram == nullptr || m_histogram->pixels == 0) {
    return;
  }
  const Histogram& h = *m_histogram;
  struct Curve {
    int32_t channel;
    QColor colour;
  };
  const Curve colour[] = {{Histogram::kRed, QColor(255, 80, 80)},
                          {Histogram::kGreen, QColor(80, 255, 80)},
                          {Histogram::kBlue, QColor(100, 140, 255)}};
  const Curve grey[] = {{Histogram::kLuma, QColor(220, 220, 220)}};
  const Curve* curves = h.mono ? grey : colour;
  const int count = h.mono ? 1 : 3;
  const double w = width() - 1;
  const double ht = height() - 1;
  painter.setRenderHint(QPainter::Antialiasing);
  for (int c = 0; c < count; ++c) {
    const auto& bins = h.counts[static_cast<size_t>(curves[c].channel)];
    // Each curve is scaled to its own channel's peak, so heights cannot be compared between
    // channels. A channel without counts is skipped, which also keeps top from being a zero
    // divisor.
    const double peak = static_cast<double>(h.Peak(curves[c].channel));
    if (peak <= 0.0) {
      continue;
    }
    const double top = m_log ? std::log1p(peak) : peak;
    QPainterPath path;
    path.moveTo(0, ht);
    for (int32_t bin = 0; bin < Histogram::kBins; ++bin) {
      const double v = static_cast<double>(bins[static_cast<size_t>(bin)]);
      // log1p(v) is log(1 + v), so an empty bin stays at 0 and small counts gain height: with a
      // peak of 999, a count of 99 reaches about 0.67 of the height, against 0.1 on the linear
      // scale.
      const double scaled = (m_log ? std::log1p(v) : v) / top;
      path.lineTo(w * bin / (Histogram::kBins - 1), ht - scaled * ht);
    }
    path.lineTo(w, ht);
    QColor fill = curves[c].colour;
    fill.setAlpha(90);
    painter.fillPath(path, fill);
    painter.setPen(curves[c].colour);
    painter.drawPath(path);
  }
}

// --- The dock --------------------------------------------------------------------------

HistogramDock::HistogramDock(QWidget* parent, ViewerController& controller)
    : QDockWidget("Histogram", parent),
      m_controller(controller),
      m_pending(std::make_shared<std::atomic<bool>>(false)) {
  setObjectName("histogramDock");
  auto* body = new QWidget(this);
  auto* layout = new QVBoxLayout(body);
  m_plot = new HistogramPlot(body);
  m_log = new QCheckBox("Logarithmic", body);
  m_log->setObjectName("histogramLog");
  m_clipped = new QLabel("-", body);
  m_clipped->setObjectName("histogramClipped");
  layout->addWidget(m_plot, 1);
  layout->addWidget(m_log);
  layout->addWidget(m_clipped);
  setWidget(body);
  connect(m_log, &QCheckBox::toggled, m_plot, &HistogramPlot::SetLogarithmic);
}

HistogramDock::~HistogramDock() { Stop(); }

QString HistogramDock::ClippedText(const Histogram& h) {
  QString text = "Clipped (0 / 255)";
  if (h.mono) {
    return text + "  " + Percent(h.ClippedLow(Histogram::kLuma)) + " / " +
           Percent(h.ClippedHigh(Histogram::kLuma));
  }
  const char* names[] = {"R", "G", "B"};
  // The loop variable is both channel number and index into names, so channels 0, 1 and 2 must be
  // red, green and blue.
  for (int32_t c = 0; c < 3; ++c) {
    text += QString("  ") + names[c] + " " + Percent(h.ClippedLow(c)) + " / " +
            Percent(h.ClippedHigh(c));
  }
  return text;
}

void HistogramDock::StreamOpened() {
  m_streamOpen = true;
  StartIfShown();
}

void HistogramDock::StreamClosing() {
  m_streamOpen = false;
  Stop();
}

bool HistogramDock::IsCounting() const { return m_worker != nullptr && m_worker->IsRunning(); }

void HistogramDock::showEvent(QShowEvent* event) {
  QDockWidget::showEvent(event);
  StartIfShown();
}

void HistogramDock::hideEvent(QHideEvent* event) {
  QDockWidget::hideEvent(event);
  Stop();
}

void HistogramDock::StartIfShown() {
  if (!m_streamOpen || !isVisible() || IsCounting()) {
    return;
  }
  m_worker =
      std::make_unique<HistogramWorker>(m_controller.Camera(), ViewerController::kCameraIndex);
  // Worker thread: one queued delivery at a time; later results merge into
  // it (the delivery reads the newest). The flag outlives the dock.
  // Stop joins the worker before the dock goes, and a queued call whose
  // dock is gone is dropped by Qt.
  std::shared_ptr<std::atomic<bool>> pending = m_pending;
  const bool started = m_worker->Start(kPerSecond, [this, pending] {
    // exchange returns the old value: true means a delivery already waits, and that one will read
    // this result too.
    if (pending->exchange(true)) {
      return;
    }
    QMetaObject::invokeMethod(
        this,
        [this, pending] {
          // Cleared before Deliver reads, so a result that arrives during the reading queues a new
          // call instead of going unseen.
          pending->store(false);
          Deliver();
        },
        Qt::QueuedConnection);
  });
  FollowPicture();
  if (!started) {
    m_worker.reset();
  }
}

void HistogramDock::Stop() {
  // Returns once the worker ended: no callback runs after this.
  if (m_worker != nullptr) {
    m_worker->Stop();
  }
  m_worker.reset();
  m_pending->store(false);
}

void HistogramDock::FollowPicture() {
  if (m_worker == nullptr) {
    return;
  }
  // Browsing: the slot on show; live: the newest.
  m_worker->Follow(m_controller.IsStreaming() ? HistogramWorker::kNewest
                                              : m_controller.CurrentIndex());
}

void HistogramDock::Deliver() {
  // A call queued before Stop may still run after it, when the worker is gone.
  if (m_worker == nullptr) {
    return;
  }
  FollowPicture();
  std::shared_ptr<const Histogram> latest = m_worker->Latest();
  if (latest == nullptr) {
    return;
  }
  // Stop leaves this and the plot as they are, so the last histogram stays on show after counting
  // ends.
  m_shown = latest;
  m_plot->SetHistogram(latest);
  m_clipped->setText(ClippedText(*latest));
}

}  // namespace lumoxa
