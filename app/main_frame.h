#pragma once
// CMainFrame: the main window. It holds the viewer controller, the menus it
// builds from the controller's command table, the status bar with its three
// panes and the camera view; it keeps its size within the limits of the
// image (or of the largest camera picture while not connected), and it is
// the controller's ViewerUi.

#include <QElapsedTimer>
#include <QMainWindow>
#include <QMap>
#include <QString>
#include <memory>
#include <optional>

#include "app/status_pane.h"
#include "app/viewer_ui.h"
#include "dialogs/wait_cursor.h"

class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QTimer;

namespace lumoxa {

class CCameraView;
class HistogramDock;
class RingFrame;
class StatisticsDock;
class StatusPane;
class ViewerController;

class CMainFrame : public QMainWindow, private ViewerUi {
  Q_OBJECT
 public:
  static constexpr int kInitialWidth = 640;
  static constexpr int kInitialHeight = 480;
  static constexpr int kMinimumWidth = 320;
  static constexpr int kMinimumPictureHeight = 16;
  static constexpr int kIdleMaximumWidth = 1280;
  static constexpr int kIdleMaximumHeight = 1024;

  CMainFrame();
  ~CMainFrame() override;

  // The controller's creation; false when the bus could not be prepared (the
  // frame then closes by itself).
  bool Create();

  ViewerController& Controller() const { return *m_controller; }
  CCameraView* View() const { return m_view; }
  // The menu item of a command identifier; nullptr for none.
  QAction* Action(int id) const { return m_actions.value(id, nullptr); }
  // The "&Control" popup, which is also the view's context menu.
  QMenu* ControlMenu() const { return m_contextMenu; }
  QString PaneText(int pane) const;
  // The pixel inspector's pane (left of panes 1 and 2): the position and
  // value under the cursor, empty elsewhere.
  QString PixelText() const;
  StatisticsDock* Statistics() const { return m_statistics; }
  HistogramDock* HistogramView() const { return m_histogram; }

  // The cursor over the picture at a point of the view's viewport (none:
  // it left). The probe follows at most every kPixelProbeMs.
  void HoverAt(std::optional<QPoint> viewportPoint);
  static constexpr int kPixelProbeMs = 60;
  // The folder the save dialogs open at and snapshots go to (the last
  // folder a still went to, remembered in the settings).
  void SetStillFolder(const QString& folder) { m_stillFolder = folder; }
  // How long pane 0 confirms a saved still.
  static constexpr int kConfirmMs = 4000;

  // Enables and checks every item by the controller's rules (before every
  // menu display, after every command and paint, so accelerators follow too).
  void UpdateCommandUI();
  // Panes 1 and 2 from the controller's state.
  // Panes 1 and 2 from the view's state; their new digits through `put`
  // where it takes them (the live picture's frames).
  void UpdateStatusPanes(const StatusPane::ScreenPut& put = {});
  // Runs a command of the table.
  void OnCommand(int id);

  struct SizeLimits {
    QSize minimum;
    QSize maximum;
  };
  // The size limits from the windows as they are now.
  SizeLimits MaxFrameSize() const;
  void ApplySizeLimits();
  // After a connect: shrinks the frame to the view's image-sized window in
  // each direction where it is larger, within the new limits.
  void FitToView();

 protected:
  bool event(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildMenus();
  void BuildDocks();
  void ProbePixel();
  // The window's size, place and docks, and the folder of the stills, in
  // the settings file's group "Window" (beside the transfer settings).
  void RestoreWindow();
  void SaveWindow();
  QString StillFolder() const;
  // A parameter dialog's reload wait begins (its status) or ends (empty).
  void OnReload(const QString& status);
  // Looks at the stream's health now, and puts the watch's timer off.
  void CheckStreamNow();

  // ViewerUi
  void Warning(const std::string& text) override;
  void Warning(const std::string& text, const std::string& reason) override;
  bool ChooseMode(StoredMode* mode) override;
  bool ChooseStillPath(StillFormat format, std::string* path) override;
  bool ChooseRecordPath(std::string* path) override;
  bool ChooseOtherMode(const std::vector<ModeRow>& rows, size_t* index) override;
  void SetBusy(bool busy) override;
  void SetTitle(const std::string& title) override;
  void FitToImage() override;
  void ClearPicture() override;
  void RedrawNow() override;
  void PostRepaint() override;
  std::shared_ptr<PictureMemory> ScreenMemory() override;
  void CommandDone() override;
  void WatchStream(bool on) override;
  void SetStreamNotice(const std::string& text) override;
  void OpenParameterDialog(int slot) override;
  void DestroyParameterDialogs() override;
  void ZoomPicture(Zoom zoom) override;
  bool IsZoomFitting() const override;
  bool IsZoomActual() const override;
  void ToggleFullScreen() override;
  bool IsFullScreen() const override;
  void StreamOpened() override;
  void StreamClosing() override;
  void Confirm(const std::string& text) override;
  std::string SnapshotPath() override;
  void ToggleDock(Dock dock) override;
  bool IsDockShown(Dock dock) const override;
  void ShowAbout() override;
  void CloseFrame(bool later) override;

  std::unique_ptr<ViewerController> m_controller;
  CCameraView* m_view = nullptr;
  QLabel* m_prompt = nullptr;   // pane 0
  StatusPane* m_panes[3] = {};  // panes 1 and 2
  // The view rate's pane text, made again only when the rate changes (once
  // a second while streaming; the panes are set at every frame).
  struct ViewRateText {
    bool connected = false;
    float rate = 0.0f;
    QString text;
  };
  std::optional<ViewRateText> m_viewRateText;
  QMenu* m_contextMenu = nullptr;
  QMap<int, QAction*> m_actions;
  int m_commandState = -1;  // the controller's state the items were last set for
  std::optional<WaitCursor> m_waitCursor;
  // While frames come, the health is looked at as a frame is shown; the
  // timer looks when none has come to carry it.
  QTimer* m_streamWatch = nullptr;
  QElapsedTimer m_streamChecked;
  // Whether the watch is on, kept here: asking the timer costs a lookup of
  // its bindable property at every frame.
  bool m_streamWatched = false;

  StatisticsDock* m_statistics = nullptr;
  HistogramDock* m_histogram = nullptr;
  QLabel* m_pixelPane = nullptr;
  QTimer* m_pixelTimer = nullptr;
  std::optional<QPoint> m_hover;
  std::unique_ptr<RingFrame> m_probeFrame;  // while the stream is open
  QString m_stillFolder;                    // the last folder a still went to
  QString m_messageBeforeReload;            // the status bar's line behind a reload's
};

}  // namespace lumoxa
