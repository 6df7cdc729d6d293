#pragma once
// HistogramDock: the histogram of the picture on show, per channel (one grey
// curve for mono codings), on a linear or logarithmic scale, with the shares
// of clipped pixels (at 0 and at 255). The counting runs on the camera
// layer's worker, only while the dock is shown and the camera is connected:
// closed, there is no thread and no cost. The worker's results reach the
// user-interface thread by a queued call that merges (at most one waits).

#include <QDockWidget>
#include <QWidget>
#include <atomic>
#include <memory>

#include "image/frame_histogram.h"

class QCheckBox;
class QLabel;

namespace lumoxa {

class HistogramWorker;
class ViewerController;

// The plot: 256 bins across, each channel's counts as a curve.
class HistogramPlot : public QWidget {
  Q_OBJECT
 public:
  explicit HistogramPlot(QWidget* parent);
  void SetHistogram(std::shared_ptr<const Histogram> histogram) {
    m_histogram = std::move(histogram);
    update();
  }
  void SetLogarithmic(bool on) {
    m_log = on;
    update();
  }
  bool IsLogarithmic() const { return m_log; }
  QSize sizeHint() const override { return {280, 140}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::shared_ptr<const Histogram> m_histogram;
  bool m_log = false;
};

class HistogramDock : public QDockWidget {
  Q_OBJECT
 public:
  static constexpr double kPerSecond = 4.0;

  HistogramDock(QWidget* parent, ViewerController& controller);
  ~HistogramDock() override;

  // The camera's stream runs / is about to go: the worker may start / must
  // end (before the stream is released).
  void StreamOpened();
  void StreamClosing();
  // The picture changed (a browse step, a start or stop): the worker counts
  // the slot on show, or the newest while streaming.
  void FollowPicture();
  // Whether the worker runs now.
  bool IsCounting() const;
  // The snapshot on show; null before the first.
  std::shared_ptr<const Histogram> Shown() const { return m_shown; }
  // The clipped shares as shown ("Clipped  R 0.0% / 1.2%  G ...").
  static QString ClippedText(const Histogram& histogram);

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void StartIfShown();
  void Stop();
  void Deliver();

  ViewerController& m_controller;
  bool m_streamOpen = false;
  std::unique_ptr<HistogramWorker> m_worker;
  std::shared_ptr<std::atomic<bool>> m_pending;  // a delivery is queued
  std::shared_ptr<const Histogram> m_shown;
  HistogramPlot* m_plot = nullptr;
  QCheckBox* m_log = nullptr;
  QLabel* m_clipped = nullptr;
};

}  // namespace lumoxa
