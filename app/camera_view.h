#pragma once
// CCameraView: the one child window of the main frame, the widget over the
// viewer controller. It paints the display loop's picture at the scroll
// position, scrolls it by its scroll bars or by dragging, opens the Control
// menu at a right click, and holds the modeless parameter dialogs. Commands,
// state and notices are the controller's.

#include <QAbstractScrollArea>
#include <QPointer>
#include <cstdint>
#include <memory>
#include <optional>

#include "app/status_pane.h"
#include "app/viewer_ui.h"
#include "camera/picture_memory.h"
#include "camera/zoom_geometry.h"
#include "dialogs/parameter_dialog_factory.h"

class QDialog;

namespace lumoxa {

class CMainFrame;
class ViewerController;
class X11PicturePresenter;

class CCameraView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  CCameraView(CMainFrame* frame, ViewerController& controller);
  ~CCameraView() override;

  int32_t HorizontalPosition() const { return m_horizontalPosition; }
  int32_t VerticalPosition() const { return m_verticalPosition; }
  bool IsDragging() const { return m_dragging; }
  QDialog* ParameterDialog(int slot) const;  // slot 1..4

  // The view's window size whose viewport is exactly the image.
  QSize ViewWindowSize() const { return m_viewWindowSize; }
  // The scroll bars from the present viewport size.
  void SetupScroll();
  // Draws the picture at once and updates the status panes.
  void RedrawNow();
  // A new frame of the display thread: straight to the X server where the
  // picture is shown pixel for pixel and the server shares memory with the
  // program, else a repaint through Qt.
  void ShowNewPicture();
  // Where the display loop keeps its pictures for that (nullptr: its own).
  std::shared_ptr<PictureMemory> ScreenMemory();
  // The way a status pane's new digits go to the screen with the next
  // picture; empty where pictures do not go straight to the server.
  StatusPane::ScreenPut PanePut();
  // After a connect: the view's window size for the image, the frame fitted
  // to it, the scroll bars set up.
  void SizeToImage();
  // After a release: no scrolling, no drag, the picture area cleared at once.
  void ClearPicture();

  // The picture's scale: 1:1 after every connect, fit to the window, or a
  // zoom step (Ctrl+wheel zooms at the cursor).
  void Zoom(ViewerUi::Zoom zoom);
  bool IsFitting() const { return m_zoom.Fitting(); }
  bool IsActualSize() const {
    return !m_zoom.Fitting() && m_zoom.CurrentScale() == ZoomGeometry::Scale{1, 1};
  }
  const ZoomGeometry& Geometry() const { return m_zoom; }
  // The picture as scaled, in window pixels; while fitting, none (the frame
  // may then take any size).
  std::optional<QSize> ScaledPicture() const;

  // Brings the open dialog of slot 1..4 to the front, or makes it anew.
  void OpenParameterDialog(int slot);
  void DestroyParameterDialogs();
  // Where a new dialog of slot 1..4 (its size with decorations) goes beside
  // the frame (its outer rectangle) on the screen's free area: right of it
  // where there is room, else left of it, else where it fits on the screen.
  static QPoint DialogPlace(const QRect& frame, QSize dialog, const QRect& area, int slot);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void SetPosition(Qt::Orientation orientation, int value);
  // Keeps where the dialog of slot 1..4 stands, for its next opening.
  void RememberPlace(int slot);
  // A new dialog's place beside the frame on the frame's screen.
  QPoint PlaceBesideFrame(int slot, QSize dialogSize) const;
  // After a change of scale: the scroll bars and the frame's limits follow,
  // the position the geometry chose is kept.
  void ScaleChanged();
  // ShowNewPicture's way past Qt; false when it does not apply.
  bool PresentToScreen();

  CMainFrame* m_frame;
  ViewerController& m_controller;
  QSize m_viewWindowSize;

  int32_t m_horizontalPage = 0;
  int32_t m_verticalPage = 0;
  int32_t m_horizontalPosition = 0;
  int32_t m_verticalPosition = 0;

  ZoomGeometry m_zoom;

  bool m_dragging = false;
  QPoint m_lastDrag;

  std::unique_ptr<X11PicturePresenter> m_presenter;
  bool m_presenterTried = false;

  QPointer<QDialog> m_parameterDialogs[kParameterDialogCount];
  // Where the user left each dialog, for the rest of the session.
  std::optional<QPoint> m_dialogPlaces[kParameterDialogCount];
};

}  // namespace lumoxa
