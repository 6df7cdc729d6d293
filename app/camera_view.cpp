#include "app/camera_view.h"

#include <QContextMenuEvent>
#include <QDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>

#include "app/main_frame.h"
#include "app/picture_buffer.h"
#include "app/viewer_controller.h"
#include "app/x11_picture_presenter.h"
#include "camera/display_loop.h"

namespace lumoxa {

namespace {

constexpr int kLineStepDivisor = 100;
// How much lower each parameter dialog opens than the one before it.
constexpr int kDialogCascade = 32;
// What the view shows while no camera is connected.
constexpr const char* kConnectHint = "Camera > Connect > New to show the camera's picture";

}  // namespace

CCameraView::CCameraView(CMainFrame* frame, ViewerController& controller)
    : QAbstractScrollArea(frame), m_frame(frame), m_controller(controller) {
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
  // The pixel inspector follows the cursor without a button held.
  viewport()->setMouseTracking(true);
  m_zoom.ActualSize();
}

CCameraView::~CCameraView() { DestroyParameterDialogs(); }

QDialog* CCameraView::ParameterDialog(int slot) const {
  return slot >= 1 && slot <= kParameterDialogCount ? m_parameterDialogs[slot - 1].data() : nullptr;
}

void CCameraView::OpenParameterDialog(int slot) {
  if (slot < 1 || slot > kParameterDialogCount) {
    return;
  }
  QPointer<QDialog>& held = m_parameterDialogs[slot - 1];
  if (held != nullptr) {
    if (held->isVisible()) {
      held->raise();
      held->activateWindow();
      held->setFocus();
      return;
    }
    RememberPlace(slot);
    delete held.data();
    held = nullptr;
  }
  QDialog* dialog =
      CreateParameterDialog(slot, &m_controller.Camera(), ViewerController::kCameraIndex, this);
  if (dialog == nullptr) {
    return;
  }
  held = dialog;
  // Where the user last put this dialog in the session, else beside the
  // picture it adjusts.
  const std::optional<QPoint>& place = m_dialogPlaces[slot - 1];
  dialog->move(place ? *place : PlaceBesideFrame(slot, dialog->size()));
  dialog->show();
}

void CCameraView::RememberPlace(int slot) {
  const QPointer<QDialog>& held = m_parameterDialogs[slot - 1];
  if (held != nullptr) {
    m_dialogPlaces[slot - 1] = held->pos();
  }
}

QPoint CCameraView::PlaceBesideFrame(int slot, QSize dialogSize) const {
  const QRect outer = m_frame->frameGeometry();
  // A dialog gets the window manager's decorations as the frame has them.
  const QSize decorations = outer.size() - m_frame->size();
  const QScreen* screen = m_frame->screen();
  const QRect area = screen != nullptr ? screen->availableGeometry() : outer;
  return DialogPlace(outer, dialogSize + decorations, area, slot);
}

QPoint CCameraView::DialogPlace(const QRect& frame, QSize dialog, const QRect& area, int slot) {
  // Each dialog a little lower than the one before, so that all four show
  // their title bars.
  const int cascade = (slot - 1) * kDialogCascade;
  const int lowest = area.bottom() + 1 - dialog.height();
  const int top = std::max(area.top(), std::min(frame.top() + cascade, lowest));
  if (frame.right() + 1 + dialog.width() <= area.right() + 1) {
    return QPoint(frame.right() + 1, top);
  }
  if (frame.left() - dialog.width() >= area.left()) {
    return QPoint(frame.left() - dialog.width(), top);
  }
  // No room on either side: where the dialog fits on the screen, at the
  // side with more room, so it covers as little of the picture as it can.
  const int rightRoom = area.right() - frame.right();
  const int leftRoom = frame.left() - area.left();
  const int x = rightRoom >= leftRoom ? area.right() + 1 - dialog.width() : area.left();
  return QPoint(std::max(area.left(), x), top);
}

void CCameraView::DestroyParameterDialogs() {
  for (int slot = 1; slot <= kParameterDialogCount; ++slot) {
    QPointer<QDialog>& held = m_parameterDialogs[slot - 1];
    RememberPlace(slot);
    delete held.data();
    held = nullptr;
  }
}

// --- Display ---------------------------------------------------------------------

void CCameraView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  const QPoint origin(m_horizontalPosition, m_verticalPosition);
  const DisplayLoop* display = m_controller.Display();
  bool shown = false;
  const bool actual = IsActualSize();
  if (m_controller.IsConnected() && display != nullptr) {
    // Held for the paint: the display thread swaps in the next picture after it.
    const DisplayLoop::Picture picture = display->LockPicture();
    shown = picture.bits != nullptr && picture.slot >= 0;
    if (shown && actual) {
      PictureBuffer::PaintRgb32(painter, reinterpret_cast<const uint32_t*>(picture.bits),
                                picture.width, picture.height, picture.stride, origin,
                                event->rect());
    } else if (shown) {
      m_zoom.ScrollTo({m_horizontalPosition, m_verticalPosition});
      const QRect exposed = event->rect();
      const ZoomGeometry::Rect source =
          m_zoom.ImageRectOf({exposed.x(), exposed.y(), exposed.width(), exposed.height()});
      const ZoomGeometry::Scale scale = m_zoom.CurrentScale();
      const ZoomGeometry::Point corner = m_zoom.ImageToWindow({source.x, source.y});
      const double factor = scale.Value();
      PictureBuffer::PaintRgb32Scaled(
          painter, reinterpret_cast<const uint32_t*>(picture.bits), picture.width, picture.height,
          picture.stride,
          QRect(static_cast<int>(source.x), static_cast<int>(source.y),
                static_cast<int>(source.width), static_cast<int>(source.height)),
          QRectF(static_cast<double>(corner.x), static_cast<double>(corner.y),
                 static_cast<double>(source.width) * factor,
                 static_cast<double>(source.height) * factor));
    }
  }
  // Beyond the picture (or with none): the window colour.
  QRegion rest(event->rect());
  if (shown && actual) {
    rest -= QRect(-origin, QSize(m_controller.ImageWidth(), m_controller.ImageHeight()));
  } else if (shown) {
    const ZoomGeometry::Rect area = m_zoom.ImageArea();
    rest -= QRect(static_cast<int>(area.x), static_cast<int>(area.y), static_cast<int>(area.width),
                  static_cast<int>(area.height));
  }
  for (const QRect& r : rest) {
    painter.fillRect(r, viewport()->palette().base());
  }
  if (!m_controller.IsConnected()) {
    // An empty first window says how to get a picture into it.
    painter.setPen(viewport()->palette().color(QPalette::PlaceholderText));
    painter.drawText(viewport()->rect(), Qt::AlignCenter | Qt::TextWordWrap, kConnectHint);
  }
  painter.end();
  if (!shown) {
    return;
  }
  // While streaming, the next frame's repaint request shows the new rate.
  if (m_controller.IsStreaming()) {
    m_controller.MeasureViewRate();
  } else {
    m_frame->UpdateStatusPanes();
  }
}

void CCameraView::ShowNewPicture() {
  if (!PresentToScreen()) {
    viewport()->update();
  }
  if (m_presenter != nullptr) {
    m_presenter->Flush();  // the panes' digits and the picture, in one message
  }
}

StatusPane::ScreenPut CCameraView::PanePut() {
  if (m_presenter == nullptr || !m_presenter->Usable() || !m_presenter->ScaleIsOne()) {
    return {};
  }
  return [this](const QImage& pixels, QPoint windowPoint) {
    return m_presenter->PutPixels(pixels, windowPoint);
  };
}

std::shared_ptr<PictureMemory> CCameraView::ScreenMemory() {
  if (!m_presenterTried) {
    m_presenterTried = true;
    m_presenter = X11PicturePresenter::Create(this);
  }
  return m_presenter != nullptr ? m_presenter->Memory() : nullptr;
}

bool CCameraView::PresentToScreen() {
  const DisplayLoop* display = m_controller.Display();
  if (m_presenter == nullptr || display == nullptr || !m_controller.IsConnected() ||
      !IsActualSize() || !viewport()->isVisible()) {
    return false;
  }
  if (m_presenter->ScreenHasRead()) {
    display->ReleaseScreenHold();
  }
  DisplayLoop::Picture picture = display->LockPicture();
  if (picture.bits == nullptr || picture.slot < 0) {
    return false;
  }
  // The part of the picture in the viewport, as the paint would draw it.
  const QPoint origin(m_horizontalPosition, m_verticalPosition);
  const QRect visible = QRect(-origin, QSize(picture.width, picture.height)) & viewport()->rect();
  if (visible.isEmpty()) {
    return false;
  }
  switch (m_presenter->Present(picture, visible.translated(origin),
                               viewport()->mapTo(window(), visible.topLeft()))) {
    case X11PicturePresenter::Outcome::kShown:
      picture.HoldForScreen();
      break;
    case X11PicturePresenter::Outcome::kBusy:
      // The next frame shows the newest picture.
      return true;
    case X11PicturePresenter::Outcome::kUnsuitable:
      return false;
  }
  if (m_controller.IsStreaming()) {
    m_controller.MeasureViewRate();
  }
  return true;
}

void CCameraView::RedrawNow() {
  viewport()->repaint();
  m_frame->UpdateStatusPanes();
}

void CCameraView::SizeToImage() {
  // Every connection starts pixel for pixel, as the frame is sized for it.
  m_zoom.SetImageSize(m_controller.ImageWidth(), m_controller.ImageHeight());
  m_zoom.ActualSize();
  m_viewWindowSize =
      QSize(m_controller.ImageWidth(), m_controller.ImageHeight()) + (size() - viewport()->size());
  m_frame->FitToView();
  SetupScroll();
}

void CCameraView::ClearPicture() {
  m_horizontalPage = m_verticalPage = 0;
  m_horizontalPosition = m_verticalPosition = 0;
  m_dragging = false;
  SetupScroll();
  viewport()->repaint();
}

// --- Scrolling and panning ---------------------------------------------------------

void CCameraView::SetupScroll() {
  const bool connected = m_controller.IsConnected();
  auto setup = [connected](QScrollBar* bar, int client, int image, int32_t* page,
                           int32_t* position) {
    const QSignalBlocker block(bar);
    if (connected && client < image) {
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
  m_zoom.SetViewportSize(client.width(), client.height());
  // The picture as scaled: at 1:1 the image itself.
  const int scaledWidth = static_cast<int>(m_zoom.ScaledWidth());
  const int scaledHeight = static_cast<int>(m_zoom.ScaledHeight());
  setup(horizontalScrollBar(), client.width(), scaledWidth, &m_horizontalPage,
        &m_horizontalPosition);
  setup(verticalScrollBar(), client.height(), scaledHeight, &m_verticalPage, &m_verticalPosition);
  viewport()->update();
}

std::optional<QSize> CCameraView::ScaledPicture() const {
  if (m_zoom.Fitting()) {
    return std::nullopt;
  }
  return QSize(static_cast<int>(m_zoom.ScaledWidth()), static_cast<int>(m_zoom.ScaledHeight()));
}

void CCameraView::Zoom(ViewerUi::Zoom zoom) {
  m_zoom.SetImageSize(m_controller.ImageWidth(), m_controller.ImageHeight());
  m_zoom.SetViewportSize(viewport()->width(), viewport()->height());
  m_zoom.ScrollTo({m_horizontalPosition, m_verticalPosition});
  switch (zoom) {
    case ViewerUi::Zoom::kFit:
      m_zoom.FitToWindow();
      break;
    case ViewerUi::Zoom::kActual:
      m_zoom.ActualSize();
      break;
    case ViewerUi::Zoom::kIn:
      m_zoom.ZoomIn();
      break;
    case ViewerUi::Zoom::kOut:
      m_zoom.ZoomOut();
      break;
  }
  ScaleChanged();
}

void CCameraView::ScaleChanged() {
  const ZoomGeometry::Point position = m_zoom.ScrollPosition();
  m_horizontalPosition = static_cast<int32_t>(position.x);
  m_verticalPosition = static_cast<int32_t>(position.y);
  m_frame->ApplySizeLimits();
  SetupScroll();
  m_frame->UpdateCommandUI();
}

void CCameraView::wheelEvent(QWheelEvent* event) {
  if (!(event->modifiers() & Qt::ControlModifier) || !m_controller.IsConnected()) {
    QAbstractScrollArea::wheelEvent(event);
    return;
  }
  // Ctrl+wheel zooms at the cursor: the image point under it stays there.
  const int steps = event->angleDelta().y() / QWheelEvent::DefaultDeltasPerStep;
  if (steps == 0) {
    return;
  }
  const QPoint at = event->position().toPoint();
  m_zoom.SetImageSize(m_controller.ImageWidth(), m_controller.ImageHeight());
  m_zoom.ScrollTo({m_horizontalPosition, m_verticalPosition});
  for (int i = 0; i < std::abs(steps); ++i) {
    if (steps > 0) {
      m_zoom.ZoomIn({at.x(), at.y()});
    } else {
      m_zoom.ZoomOut({at.x(), at.y()});
    }
  }
  ScaleChanged();
  event->accept();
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
  if ((horizontal ? m_horizontalPage : m_verticalPage) == 0) {
    return;  // the image fits
  }
  (horizontal ? horizontalScrollBar() : verticalScrollBar())->setValue(value);
}

void CCameraView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && m_controller.IsConnected() &&
      m_controller.CurrentIndex() >= 0) {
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
  if (!m_dragging) {
    if (m_controller.IsConnected()) {
      m_frame->HoverAt(event->position().toPoint());
    }
    return;
  }
  // The picture follows the mouse; where it cannot move, the anchor stays.
  QPoint point = event->position().toPoint();
  if (point.x() != m_lastDrag.x()) {
    const int32_t before = m_horizontalPosition;
    SetPosition(Qt::Horizontal, m_lastDrag.x() - point.x() + m_horizontalPosition);
    if (m_horizontalPosition == before) {
      point.setX(m_lastDrag.x());
    }
  }
  if (point.y() != m_lastDrag.y()) {
    const int32_t before = m_verticalPosition;
    SetPosition(Qt::Vertical, m_lastDrag.y() - point.y() + m_verticalPosition);
    if (m_verticalPosition == before) {
      point.setY(m_lastDrag.y());
    }
  }
  m_lastDrag = point;
}

bool CCameraView::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::Leave) {
    m_frame->HoverAt(std::nullopt);
  }
  return QAbstractScrollArea::viewportEvent(event);
}

void CCameraView::contextMenuEvent(QContextMenuEvent* event) {
  if (!m_controller.IsConnected()) {
    return;
  }
  QMenu* menu = m_frame->ControlMenu();
  m_frame->UpdateCommandUI();
  // The menu's right edge at the mouse.
  const QPoint at = event->globalPos();
  menu->popup(QPoint(at.x() - menu->sizeHint().width(), at.y()));
}

void CCameraView::keyPressEvent(QKeyEvent* event) {
  // The arrows belong to the accelerators (Start, Stop, Next, Previous), not
  // to scrolling; a key that finds its command disabled does nothing. So the
  // scroll area's own handler, which scrolls by them, is passed over.
  QWidget::keyPressEvent(event);  // NOLINT(bugprone-parent-virtual-call)
}

}  // namespace lumoxa
