#pragma once
// CCameraView: the one child window of the main frame. It owns the camera
// object and carries out every camera command: Connect (New and Recent),
// Release, Start, Stop, Next, Previous, the captures, the parameter dialogs
// and the Setting menu; it shows the picture of the display loop, scrolls
// it, and handles the bus's notices between commands.

#include <QAbstractScrollArea>
#include <QPointer>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/picture_buffer.h"
#include "app/viewer_settings.h"
#include "camera/c1394_dcam.h"
#include "platform/message_window.h"

class QDialog;

namespace lumoxa {

class CMainFrame;
class DisplayLoop;

class CCameraView : public QAbstractScrollArea {
  Q_OBJECT
 public:
  static constexpr uint32_t kCameraIndex = 0;  // the view always uses the first camera
  static constexpr int kParameterDialogCount = 4;

  explicit CCameraView(CMainFrame* frame);
  ~CCameraView() override;

  // The view's creation: reads the settings and prepares the bus. False when
  // the bus cannot be prepared; the message was shown and the frame asked to
  // close.
  bool Create();

  // Enabling rules and check marks of every command, and the commands.
  // OnCommand carries out a command only when its rule holds; false when
  // the identifier is not one of the view's commands.
  bool IsCommandEnabled(int id) const;
  bool IsCommandChecked(int id) const;
  bool OnCommand(int id);

  bool IsConnected() const { return m_connected; }
  bool IsStreaming() const { return m_streaming; }
  // The ring slot of the picture on show; -1 for none.
  int32_t CurrentIndex() const;
  int32_t FrameCount() const { return m_frameCount; }
  float ViewRate() const { return m_viewRate; }
  int32_t ImageWidth() const { return m_imageWidth; }
  int32_t ImageHeight() const { return m_imageHeight; }
  int32_t HorizontalPosition() const { return m_horizontalPosition; }
  int32_t VerticalPosition() const { return m_verticalPosition; }
  bool IsDragging() const { return m_dragging; }
  const TransferSettings& Settings() const { return m_settings; }
  C1394Dcam& Camera() { return m_camera; }
  QDialog* ParameterDialog(int slot) const;  // slot 1..4
  // Frames the display thread converted since the last Start.
  int64_t FramesShown() const;
  // Repaint requests of the display thread that reached the user-interface
  // thread (merged: at most one waits, however many frames arrive).
  int64_t RepaintRequestsHandled() const { return m_repaintRequestsHandled; }

  // The view's window size whose viewport is exactly the image.
  QSize ViewWindowSize() const;
  // The scroll bars from the present viewport size.
  void SetupScroll();
  // Draws the picture at once and updates the status panes.
  void RedrawNow();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Commands run through here: a notice that arrives meanwhile (also while
  // a box or dialog of the command is open) waits until it returns.
  class CommandScope;

  void Connect(bool recent);
  void Release();
  void Start();
  void Stop();
  void Step(int direction);
  void Capture(bool jpeg);
  void OpenParameterDialog(int slot);
  void DestroyParameterDialogs();
  void ResetState();
  bool StartDisplay();
  void SizeToImage();

  intptr_t OnWindowMessage(uint32_t message);
  void HandleNotice(uint32_t message);
  void HandlePendingNotices();

  // Display thread: takes the new picture into the display buffer and asks
  // for one repaint; requests merge until it is done.
  void OnFrameReady();
  void MeasureViewRate();
  void SetPosition(Qt::Orientation orientation, int value);

  CMainFrame* m_frame;
  C1394Dcam m_camera;
  std::unique_ptr<DisplayLoop> m_display;
  WindowHandle m_window = 0;
  bool m_busReady = false;

  bool m_connected = false;
  bool m_streaming = false;
  int32_t m_frameCount = 0;
  int32_t m_imageWidth = 0;
  int32_t m_imageHeight = 0;
  int32_t m_colorCode = 0;
  int32_t m_frameRateCode = 0;
  int32_t m_videoModeCode = 0;
  QSize m_viewWindowSize;

  int32_t m_horizontalPage = 0;
  int32_t m_verticalPage = 0;
  int32_t m_horizontalPosition = 0;
  int32_t m_verticalPosition = 0;

  float m_viewRate = -1.0f;
  uint32_t m_paintCount = 0;
  uint32_t m_windowStart = 0;

  bool m_dragging = false;
  QPoint m_lastDrag;

  TransferSettings m_settings;
  QPointer<QDialog> m_parameterDialogs[kParameterDialogCount];

  int m_commandDepth = 0;
  std::vector<uint32_t> m_pendingNotices;
  std::atomic<bool> m_repaintPending{false};
  int64_t m_repaintRequestsHandled = 0;
};

}  // namespace lumoxa
