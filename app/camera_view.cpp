#include "app/camera_view.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include "app/command_ids.h"
#include "app/main_frame.h"
#include "app/modal_seam.h"
#include "app/video_setting_dlg.h"
#include "app/viewer_texts.h"
#include "camera/camera_connection.h"
#include "camera/display_loop.h"
#include "dialogs/parameter_dialog_factory.h"
#include "platform/system_info.h"

namespace lumoxa {

namespace {

constexpr const char* kInitFailed = "Initialization of digital camera library was not completed.";
constexpr const char* kDeviceChangeNotice = "The notice of device change was detected.";
constexpr const char* kBusResetNotice = "The notice of busreset was detected.";
constexpr const char* kStillNotSaved = "The image could not be saved.";
constexpr const char* kDefaultTitle = "LumoxaView";

// 16-bit samples of the camera are 10 significant bits.
constexpr int32_t kSampleHighByte = 0;
constexpr int32_t kSampleBits = 10;
constexpr int32_t kJpegQuality = 100;
// A view-rate window closes after just over this many ms.
constexpr uint32_t kRateWindowMs = 1000;
constexpr int kLineStepDivisor = 100;

constexpr int kParameterCommands[CCameraView::kParameterDialogCount] = {
    command::kParameters1, command::kParameters2, command::kParameters3, command::kParameters4};

const command::SettingGroup* SettingGroupOf(int id) {
  static constexpr command::SettingGroup kGroups[] = {command::kSpeed, command::kBufferSize,
                                                      command::kAccessUnit, command::kStreamMode,
                                                      command::kSyncMode};
  for (const command::SettingGroup& g : kGroups) {
    if (command::InGroup(g, id)) return &g;
  }
  return nullptr;
}

int ParameterSlotOf(int id) {
  for (int i = 0; i < CCameraView::kParameterDialogCount; ++i) {
    if (kParameterCommands[i] == id) return i + 1;
  }
  return 0;
}

// The wait cursor for the rest of a command, given up early before a box.
class WaitCursor {
 public:
  WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { Restore(); }
  void Restore() {
    if (m_shown) QApplication::restoreOverrideCursor();
    m_shown = false;
  }

 private:
  bool m_shown = true;
};

}  // namespace

class CCameraView::CommandScope {
 public:
  explicit CommandScope(CCameraView* view) : m_view(view) { ++m_view->m_commandDepth; }
  ~CommandScope() {
    if (--m_view->m_commandDepth == 0) {
      m_view->m_frame->UpdateCommandUI();
      m_view->m_frame->UpdateStatusPanes();
      m_view->HandlePendingNotices();
    }
  }

 private:
  CCameraView* m_view;
};

CCameraView::CCameraView(CMainFrame* frame) : QAbstractScrollArea(frame), m_frame(frame) {
  setObjectName("cameraView");
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setFrameShape(QFrame::StyledPanel);
  setFrameShadow(QFrame::Sunken);
  // The paint covers every pixel itself (the picture, the rest in the window
  // colour), so Qt need not clear the view before each frame.
  viewport()->setBackgroundRole(QPalette::Base);
  viewport()->setAutoFillBackground(false);
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  viewport()->setCursor(Qt::ArrowCursor);
  ResetState();
}

CCameraView::~CCameraView() {
  ++m_commandDepth;  // nothing is handled any more
  m_display.reset();
  if (m_connected) CameraConnection::Release(m_camera, kCameraIndex);
  m_connected = false;
  DestroyParameterDialogs();
  if (m_busReady) {
    m_camera.UnregisterClientWindow(m_window);
    m_camera.CloseBus();
  }
  if (m_window != 0) MessageWindows::Destroy(m_window);
  ViewerSettings::WriteSettings(m_settings);
}

bool CCameraView::Create() {
  m_settings = ViewerSettings::ReadSettings();
  if (!m_camera.InitializeBus()) {
    ModalSeam::Warning(this, kInitFailed);
    QMetaObject::invokeMethod(m_frame, &QWidget::close, Qt::QueuedConnection);
    return false;
  }
  m_busReady = true;
  m_camera.BuildColorTables(kSampleHighByte, kSampleBits);
  m_window = MessageWindows::Create(
      [this](WindowHandle, uint32_t message, WParam, LParam) { return OnWindowMessage(message); });
  m_camera.RegisterClientWindow(m_window, WM_DCAM_DEVICECHANGE);
  SetupScroll();
  return true;
}

// --- Commands ------------------------------------------------------------------

bool CCameraView::IsCommandEnabled(int id) const {
  using namespace command;
  const bool browsable = m_connected && !m_streaming && CurrentIndex() >= 0;
  switch (id) {
    case kConnectNew:
    case kConnectRecent:
      return m_busReady && !m_connected;
    case kRelease:
      return m_connected;
    case kStart:
      return m_connected && !m_streaming;
    case kStop:
      return m_connected && m_streaming;
    case kNext:
    case kPrevious:
    case kCaptureBitmap:
    case kCaptureJpeg:
      return browsable;
    default:
      break;
  }
  if (ParameterSlotOf(id) != 0) return m_connected;
  if (SettingGroupOf(id) != nullptr) return !m_connected;
  return false;
}

bool CCameraView::IsCommandChecked(int id) const {
  using namespace command;
  const command::SettingGroup* group = SettingGroupOf(id);
  if (group == nullptr) return false;
  int32_t value = 0;
  if (command::InGroup(kSpeed, id)) value = m_settings.busSpeed;
  if (command::InGroup(kBufferSize, id)) value = m_settings.bufferRate;
  if (command::InGroup(kAccessUnit, id)) value = m_settings.accessUnit;
  if (command::InGroup(kStreamMode, id)) value = m_settings.streamMode;
  if (command::InGroup(kSyncMode, id)) value = m_settings.syncSy;
  return id == group->firstId + value;
}

bool CCameraView::OnCommand(int id) {
  using namespace command;
  const command::SettingGroup* group = SettingGroupOf(id);
  const int slot = ParameterSlotOf(id);
  const bool mine = group != nullptr || slot != 0 || id == kConnectNew || id == kConnectRecent ||
                    id == kRelease || id == kStart || id == kStop || id == kNext ||
                    id == kPrevious || id == kCaptureBitmap || id == kCaptureJpeg;
  if (!mine) return false;
  CommandScope scope(this);
  if (!IsCommandEnabled(id)) return true;
  if (group != nullptr) {
    const int32_t value = id - group->firstId;
    if (InGroup(kSpeed, id)) m_settings.busSpeed = value;
    if (InGroup(kBufferSize, id)) m_settings.bufferRate = value;
    if (InGroup(kAccessUnit, id)) m_settings.accessUnit = value;
    if (InGroup(kStreamMode, id)) m_settings.streamMode = value;
    if (InGroup(kSyncMode, id)) m_settings.syncSy = value;
    return true;
  }
  if (slot != 0) {
    OpenParameterDialog(slot);
    return true;
  }
  switch (id) {
    case kConnectNew:
      Connect(false);
      break;
    case kConnectRecent:
      Connect(true);
      break;
    case kRelease:
      Release();
      break;
    case kStart:
      Start();
      break;
    case kStop:
      Stop();
      break;
    case kNext:
      Step(+1);
      break;
    case kPrevious:
      Step(-1);
      break;
    case kCaptureBitmap:
      Capture(false);
      break;
    case kCaptureJpeg:
      Capture(true);
      break;
    default:
      break;
  }
  return true;
}

int32_t CCameraView::CurrentIndex() const {
  return m_display != nullptr ? m_display->LockPicture().slot : -1;
}

int64_t CCameraView::FramesShown() const {
  return m_display != nullptr ? m_display->FramesShown() : 0;
}

QDialog* CCameraView::ParameterDialog(int slot) const {
  return slot >= 1 && slot <= kParameterDialogCount ? m_parameterDialogs[slot - 1].data() : nullptr;
}

void CCameraView::ResetState() {
  m_connected = false;
  m_streaming = false;
  m_horizontalPage = m_verticalPage = 0;
  m_horizontalPosition = m_verticalPosition = 0;
  m_dragging = false;
  m_viewRate = -1.0f;
}

void CCameraView::Connect(bool recent) {
  ResetState();
  m_camera.SetAccessUnit(C1394Dcam::kDefaultAccessUnit << m_settings.accessUnit);
  if (m_camera.GetCameraCount() == 0) {
    ModalSeam::Warning(m_frame, CameraConnection::Message(ConnectResult::kNoCamera));
    return;
  }

  // The stored mode starts streaming at once; a first start asks.
  StoredMode mode;
  bool autoStart = false;
  if (recent) {
    mode = ViewerSettings::ReadRecent();
    autoStart = mode.videoMode != -1;
  }
  if (!autoStart) {
    CVideoSettingDlg dialog(m_frame);
    if (ModalSeam::Exec(dialog) != QDialog::Accepted) return;
    mode.videoMode = dialog.VideoModeCode();
    mode.frameRate = dialog.FrameRateCode();
    mode.colorCode = dialog.ColorCode();
    mode.width = dialog.Width();
    mode.height = dialog.Height();
  }

  WaitCursor waitCursor;
  ConnectSettings settings;
  settings.busSpeed = m_settings.busSpeed;
  settings.bufferRate = m_settings.bufferRate;
  settings.streamMode = m_settings.streamMode;
  settings.syncSy = m_settings.syncSy;
  ConnectOutcome outcome;
  const ConnectResult result =
      CameraConnection::Connect(m_camera, kCameraIndex, mode, settings, &outcome);
  if (result != ConnectResult::kConnected) {
    waitCursor.Restore();
    ModalSeam::Warning(m_frame, CameraConnection::Message(result));
    if (result == ConnectResult::kConnectFailed) Release();
    return;
  }

  // The stored-mode check made sure the values fit 32 bits and match the camera.
  m_videoModeCode = static_cast<int32_t>(mode.videoMode);
  m_frameRateCode = static_cast<int32_t>(mode.frameRate);
  m_colorCode = static_cast<int32_t>(mode.colorCode);
  m_imageWidth = static_cast<int32_t>(mode.width);
  m_imageHeight = static_cast<int32_t>(mode.height);
  m_frameCount = outcome.frameCount;
  m_connected = true;

  // The picture buffers follow the ring's slot, which the capture start sized.
  // The display thread converts straight into the window's pixel format,
  // which the paint copies from as it is.
  m_display = std::make_unique<DisplayLoop>(m_camera, kCameraIndex);
  if (!StartDisplay()) {
    waitCursor.Restore();
    ModalSeam::Warning(m_frame, CameraConnection::Message(ConnectResult::kConnectFailed));
    Release();
    return;
  }

  SizeToImage();
  m_frame->setWindowTitle(
      m_frame->windowTitle() +
      QString::fromStdString(ViewerTexts::ConnectionSuffix(
          m_videoModeCode, m_colorCode, m_frameRateCode, m_imageWidth, m_imageHeight)));
  ViewerSettings::WriteRecent(mode);
  if (autoStart) Start();
}

bool CCameraView::StartDisplay() {
  if (m_display == nullptr) return false;
  if (m_display->IsRunning()) return true;
  return m_display->Start([this] { OnFrameReady(); });
}

void CCameraView::SizeToImage() {
  m_viewWindowSize = QSize(m_imageWidth, m_imageHeight) + (size() - viewport()->size());
  m_frame->FitToView();
  SetupScroll();
}

QSize CCameraView::ViewWindowSize() const { return m_viewWindowSize; }

void CCameraView::Release() {
  m_display.reset();
  CameraConnection::Release(m_camera, kCameraIndex);
  DestroyParameterDialogs();
  ResetState();
  m_frame->setWindowTitle(kDefaultTitle);
  SetupScroll();
  viewport()->repaint();
  m_frame->ApplySizeLimits();
}

void CCameraView::Start() {
  // The display thread runs while the camera sends; a restart after Stop
  // keeps the picture until the next frame replaces it.
  StartDisplay();
  m_camera.StartTransmission(kCameraIndex);
  m_streaming = true;
  m_viewRate = -1.0f;
}

void CCameraView::Stop() {
  m_camera.StopTransmission(kCameraIndex);
  m_streaming = false;
  m_viewRate = -1.0f;
  // Browsing converts on this thread, so the display thread ends here.
  if (m_display != nullptr) m_display->Stop();
  RedrawNow();
}

void CCameraView::Step(int direction) {
  int32_t index = CurrentIndex() + direction;
  if (index >= m_frameCount) index = 0;
  if (index < 0) index = m_frameCount - 1;
  m_display->ShowSlot(index);
  RedrawNow();
}

void CCameraView::Capture(bool jpeg) {
  QFileDialog dialog(m_frame, jpeg ? "Capture Still Image [JPEG]" : "Capture Still Image [BITMAP]");
  dialog.setObjectName(jpeg ? "captureJpegDialog" : "captureBitmapDialog");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(jpeg ? QStringList{"jpeg (*.jpg)", "All files (*)"}
                             : QStringList{"Bitmap (*.bmp)", "All files (*)"});
  dialog.setDefaultSuffix(jpeg ? "jpg" : "bmp");
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  if (ModalSeam::Exec(dialog) != QDialog::Accepted) return;
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.front().isEmpty()) return;
  const QByteArray path = QFile::encodeName(files.front());
  const int32_t slot = CurrentIndex();
  WaitCursor waitCursor;
  const int saved =
      jpeg ? m_camera.SaveJpeg(kCameraIndex, path.constData(), kJpegQuality, 0, 0, slot)
           : m_camera.SaveBitmap(kCameraIndex, path.constData(), slot);
  waitCursor.Restore();
  // A lost still is reported; the writer leaves no partial file behind.
  if (!saved) ModalSeam::Warning(m_frame, kStillNotSaved);
}

void CCameraView::OpenParameterDialog(int slot) {
  QPointer<QDialog>& held = m_parameterDialogs[slot - 1];
  if (held != nullptr) {
    if (held->isVisible()) {
      held->raise();
      held->activateWindow();
      held->setFocus();
      return;
    }
    delete held.data();
    held = nullptr;
  }
  QDialog* dialog = CreateParameterDialog(slot, &m_camera, kCameraIndex, this);
  if (dialog == nullptr) return;
  held = dialog;
  dialog->show();
}

void CCameraView::DestroyParameterDialogs() {
  for (QPointer<QDialog>& held : m_parameterDialogs) {
    delete held.data();
    held = nullptr;
  }
}

// --- Notices ---------------------------------------------------------------------

intptr_t CCameraView::OnWindowMessage(uint32_t message) {
  // A notice concerns the connection that exists when it arrives: one that
  // comes while not connected (also inside Connect's dialog) is ignored.
  if ((message == WM_DCAM_DEVICECHANGE || message == WM_DCAM_BUSRESET) && m_connected) {
    m_pendingNotices.push_back(message);
    if (m_commandDepth == 0) HandlePendingNotices();
  }
  return 0;
}

void CCameraView::HandlePendingNotices() {
  while (m_commandDepth == 0 && !m_pendingNotices.empty()) {
    const uint32_t message = m_pendingNotices.front();
    m_pendingNotices.erase(m_pendingNotices.begin());
    HandleNotice(message);
  }
}

void CCameraView::HandleNotice(uint32_t message) {
  CommandScope scope(this);
  if (!m_connected) return;
  Release();
  ModalSeam::Warning(m_frame, message == WM_DCAM_BUSRESET ? kBusResetNotice : kDeviceChangeNotice);
}

// --- Display ---------------------------------------------------------------------

void CCameraView::OnFrameReady() {
  if (m_repaintPending.exchange(true)) return;
  QMetaObject::invokeMethod(
      this,
      [this] {
        m_repaintPending.store(false);
        ++m_repaintRequestsHandled;
        // The panes follow the new picture. Marked here, they are painted and
        // sent with it in one pass over the window; a change made inside the
        // view's paint would ask for a second pass and a second flush.
        m_frame->UpdateStatusPanes();
        viewport()->update();
      },
      Qt::QueuedConnection);
}

void CCameraView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QPoint origin(m_horizontalPosition, m_verticalPosition);
  bool shown = false;
  if (m_connected && m_display != nullptr) {
    // Held for the paint: the display thread swaps in the next picture after it.
    const DisplayLoop::Picture picture = m_display->LockPicture();
    shown = picture.bits != nullptr && picture.slot >= 0;
    if (shown) {
      PictureBuffer::PaintRgb32(painter, reinterpret_cast<const uint32_t*>(picture.bits),
                                picture.width, picture.height, picture.stride, origin,
                                event->rect());
    }
  }
  // Beyond the picture (or with none): the window colour.
  QRegion rest(event->rect());
  if (shown) rest -= QRect(-origin, QSize(m_imageWidth, m_imageHeight));
  for (const QRect& r : rest) painter.fillRect(r, viewport()->palette().base());
  painter.end();
  if (!shown) return;
  // While streaming, the next frame's repaint request shows the new rate.
  if (m_streaming) {
    MeasureViewRate();
  } else {
    m_frame->UpdateStatusPanes();
  }
}

void CCameraView::MeasureViewRate() {
  const uint32_t now = GetTickCount();
  if (m_viewRate < 0.0f) {
    m_windowStart = now;
    m_paintCount = 0;
    m_viewRate = 0.0f;
    return;
  }
  ++m_paintCount;
  const uint32_t elapsed = now - m_windowStart;  // the tick count wraps
  if (elapsed > kRateWindowMs) {
    m_viewRate = static_cast<float>(m_paintCount) * 1000.0f / static_cast<float>(elapsed);
    m_windowStart = now;
    m_paintCount = 0;
  }
}

void CCameraView::RedrawNow() {
  viewport()->repaint();
  m_frame->UpdateStatusPanes();
}

// --- Scrolling and panning ---------------------------------------------------------

void CCameraView::SetupScroll() {
  auto setup = [this](QScrollBar* bar, int client, int image, int32_t* page, int32_t* position) {
    const QSignalBlocker block(bar);
    if (m_connected && client < image) {
      *page = client;
      // One less than scrolling allows: the last column waits for the next scroll.
      *position = std::min(*position, image - client - 1);
      bar->setRange(0, image - *page);
      bar->setPageStep(*page);
      bar->setSingleStep(*page / kLineStepDivisor);
      bar->setValue(*position);
      bar->setEnabled(true);
    } else {
      *page = 0;
      *position = 0;
      bar->setRange(0, 0);
      bar->setPageStep(0);
      bar->setSingleStep(0);
      bar->setValue(0);
      bar->setEnabled(false);
    }
  };
  const QSize client = viewport()->size();
  setup(horizontalScrollBar(), client.width(), m_imageWidth, &m_horizontalPage,
        &m_horizontalPosition);
  setup(verticalScrollBar(), client.height(), m_imageHeight, &m_verticalPage, &m_verticalPosition);
  viewport()->update();
}

void CCameraView::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  SetupScroll();
}

void CCameraView::scrollContentsBy(int, int) {
  m_horizontalPosition = horizontalScrollBar()->value();
  m_verticalPosition = verticalScrollBar()->value();
  viewport()->update();
}

void CCameraView::SetPosition(Qt::Orientation orientation, int value) {
  const bool horizontal = orientation == Qt::Horizontal;
  if ((horizontal ? m_horizontalPage : m_verticalPage) == 0) return;  // the image fits
  (horizontal ? horizontalScrollBar() : verticalScrollBar())->setValue(value);
}

void CCameraView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && m_connected && CurrentIndex() >= 0) {
    viewport()->setCursor(Qt::SizeAllCursor);
    m_lastDrag = event->position().toPoint();
    m_dragging = true;
  }
  QAbstractScrollArea::mousePressEvent(event);
}

void CCameraView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) {
    viewport()->setCursor(Qt::ArrowCursor);
    m_dragging = false;
  }
  QAbstractScrollArea::mouseReleaseEvent(event);
}

void CCameraView::mouseMoveEvent(QMouseEvent* event) {
  QAbstractScrollArea::mouseMoveEvent(event);
  if (!m_dragging) return;
  // The picture follows the mouse; where it cannot move, the anchor stays.
  QPoint point = event->position().toPoint();
  if (point.x() != m_lastDrag.x()) {
    const int32_t before = m_horizontalPosition;
    SetPosition(Qt::Horizontal, m_lastDrag.x() - point.x() + m_horizontalPosition);
    if (m_horizontalPosition == before) point.setX(m_lastDrag.x());
  }
  if (point.y() != m_lastDrag.y()) {
    const int32_t before = m_verticalPosition;
    SetPosition(Qt::Vertical, m_lastDrag.y() - point.y() + m_verticalPosition);
    if (m_verticalPosition == before) point.setY(m_lastDrag.y());
  }
  m_lastDrag = point;
}

void CCameraView::contextMenuEvent(QContextMenuEvent* event) {
  if (!m_connected) return;
  QMenu* menu = m_frame->ControlMenu();
  m_frame->UpdateCommandUI();
  // The menu's right edge at the mouse.
  const QPoint at = event->globalPos();
  menu->popup(QPoint(at.x() - menu->sizeHint().width(), at.y()));
}

void CCameraView::keyPressEvent(QKeyEvent* event) {
  // The arrows belong to the accelerators (Start, Stop, Next, Previous), not
  // to scrolling; a key that finds its command disabled does nothing.
  QWidget::keyPressEvent(event);
}

}  // namespace lumoxa
