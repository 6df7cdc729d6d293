#pragma once
// StatisticsDock: the stream's figures beside the picture while connected:
// frames received, dropped by the driver, failed reads, the camera's rate
// (as the host receives the frames) against the view's rate. A timer on the
// user-interface thread reads the camera's counters about twice a second
// while the dock is shown; closed, it reads nothing.

#include <QDockWidget>
#include <QString>
#include <cstdint>

#include "camera/stream_statistics.h"

class QLabel;
class QTimer;

namespace lumoxa {

class ViewerController;

class StatisticsDock : public QDockWidget {
  Q_OBJECT
 public:
  static constexpr int kRefreshMs = 500;

  StatisticsDock(QWidget* parent, ViewerController& controller);

  // The lines as they are shown (the dock's labels carry them by name).
  struct Lines {
    QString received, dropped, failed, cameraRate, viewRate;
  };
  // From the camera's counters and the view's rate (-1: none yet); numbers
  // never depend on the locale. connected false: every line a dash.
  static Lines Format(bool connected, const StreamStatistics& statistics, float viewRate);

  // "1234 written, 2 skipped" of a recording; "-" before the first.
  static QString RecordedText(bool any, uint64_t written, uint64_t skipped);
  // Reads the counters now (the timer calls it).
  void Refresh();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  ViewerController& m_controller;
  QTimer* m_timer = nullptr;
  QLabel* m_received = nullptr;
  QLabel* m_dropped = nullptr;
  QLabel* m_failed = nullptr;
  QLabel* m_cameraRate = nullptr;
  QLabel* m_viewRate = nullptr;
  QLabel* m_recorded = nullptr;
};

}  // namespace lumoxa
