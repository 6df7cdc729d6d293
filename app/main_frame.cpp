#include "app/main_frame.h"

#include <QAction>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLayout>
#include <QListWidget>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>

#include "app/about_dlg.h"
#include "app/camera_view.h"
#include "app/histogram_dock.h"
#include "app/modal_seam.h"
#include "app/statistics_dock.h"
#include "app/status_pane.h"
#include "app/video_setting_dlg.h"
#include "app/viewer_controller.h"
#include "app/viewer_settings.h"
#include "app/viewer_texts.h"
#include "camera/ring_frame.h"
#include "dialogs/parameter_dialog.h"
#include "image/pixel_probe.h"

namespace lumoxa {

namespace {

constexpr const char* kReady = "Ready";
constexpr const char* kMenuBarName = "128";
// How often the stream's health is looked at while connected: as a frame
// is shown, once this long has passed since the last look; by the watch's
// timer when no frame has come for twice as long. A frame brings the look,
// so the user-interface thread is not woken for it as well, unless frames
// come more rarely than every quarter of a second.
constexpr int kStreamWatchMs = 250;
constexpr int kStreamWatchWithoutFramesMs = 2 * kStreamWatchMs;
constexpr const char* kWindowGeometry = "Window/Geometry";
constexpr const char* kWindowState = "Window/State";
constexpr const char* kStillFolderKey = "Window/StillFolder";
// The still names sort by time and never depend on the locale.
constexpr const char* kStillStamp = "yyyyMMdd-HHmmss-zzz";

}  // namespace

CMainFrame::CMainFrame()
    : m_controller(std::make_unique<ViewerController>(static_cast<ViewerUi&>(*this))) {
  setObjectName("mainFrame");
  setWindowTitle(ViewerTexts::kProgramName);
  BuildMenus();

  m_view = new CCameraView(this, *m_controller);
  setCentralWidget(m_view);

  // Pane 0 stretches and shows the menu prompts; panes 1 and 2 are as wide
  // as their templates. Pane 0 takes only the room the others leave (a long
  // prompt is cut off, it never pushes them), and in a frame narrower than
  // all panes pane 2 is cut off at the edge instead of covering pane 1.
  QStatusBar* bar = statusBar();
  bar->setObjectName("statusBar");
  bar->setSizeGripEnabled(true);
  m_prompt = new QLabel(kReady, bar);
  m_prompt->setObjectName("pane0");
  m_prompt->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  m_panes[1] =
      new StatusPane(ViewerTexts::kBufferIndexTemplate, StatusPane::Edge::kKeepsWidth, bar);
  m_panes[1]->setObjectName("pane1");
  m_panes[2] =
      new StatusPane(ViewerTexts::kViewRateTemplate, StatusPane::Edge::kCutOffAtTheEdge, bar);
  m_panes[2]->setObjectName("pane2");
  m_pixelPane = new QLabel(bar);
  m_pixelPane->setObjectName("pixelPane");
  bar->addWidget(m_prompt, 1);
  bar->addPermanentWidget(m_pixelPane);
  bar->addPermanentWidget(m_panes[1]);
  bar->addPermanentWidget(m_panes[2]);

  resize(kInitialWidth, kInitialHeight);
  UpdateStatusPanes();

  m_streamWatch = new QTimer(this);
  m_streamWatch->setObjectName("streamWatch");
  m_streamWatch->setInterval(kStreamWatchWithoutFramesMs);
  connect(m_streamWatch, &QTimer::timeout, this, &CMainFrame::CheckStreamNow);

  m_pixelTimer = new QTimer(this);
  m_pixelTimer->setSingleShot(true);
  m_pixelTimer->setInterval(kPixelProbeMs);
  connect(m_pixelTimer, &QTimer::timeout, this, &CMainFrame::ProbePixel);
  BuildDocks();

  // A parameter dialog's reload wait: the status bar says what the camera
  // does, and the commands wait; the picture keeps painting.
  ParameterDialog::SetReloadObserver([this](const QString& status) { OnReload(status); });
}

void CMainFrame::OnReload(const QString& status) {
  if (m_controller == nullptr) {
    return;
  }
  if (!status.isEmpty()) {
    m_messageBeforeReload = statusBar()->currentMessage();
    m_controller->HoldCommands(true);
    statusBar()->showMessage(status);
    return;
  }
  if (m_messageBeforeReload.isEmpty()) {
    statusBar()->clearMessage();
  } else {
    statusBar()->showMessage(m_messageBeforeReload);
  }
  m_messageBeforeReload.clear();
  // The dialog still reads the camera after its wait: the commands and a
  // notice that came meanwhile (whose Release deletes the dialogs) wait
  // until its command has returned.
  QMetaObject::invokeMethod(
      this,
      [this] {
        if (m_controller != nullptr) {
          m_controller->HoldCommands(false);
        }
      },
      Qt::QueuedConnection);
}

CMainFrame::~CMainFrame() {
  ParameterDialog::SetReloadObserver(nullptr);
  m_streamWatch->stop();
  m_pixelTimer->stop();
  SaveWindow();
  // The controller goes first, while the windows it reports to still exist.
  m_controller.reset();
  // The docks go while the frame is whole: their visibility signal calls the
  // frame back, which QObject's own clean-up would do on a frame half gone.
  for (QDockWidget* dock :
       {static_cast<QDockWidget*>(m_histogram), static_cast<QDockWidget*>(m_statistics)}) {
    if (dock != nullptr) {
      disconnect(dock, nullptr, this, nullptr);
    }
    delete dock;
  }
  m_histogram = nullptr;
  m_statistics = nullptr;
  delete m_view;
  m_view = nullptr;
}

bool CMainFrame::Create() {
  const bool created = m_controller->Create();
  if (created) {
    m_view->SetupScroll();
  }
  RestoreWindow();
  UpdateCommandUI();
  UpdateStatusPanes();
  ApplySizeLimits();
  return created;
}

// --- Menus from the command table ----------------------------------------------------

void CMainFrame::BuildMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName(kMenuBarName);
  QMap<MenuId, QMenu*> menus;
  for (const MenuRow& row : ViewerController::Menus()) {
    QMenu* menu = row.parent == MenuId::kNone ? bar->addMenu(row.title)
                                              : menus[row.parent]->addMenu(row.title);
    menu->setObjectName(row.objectName);
    // Every display of a menu checks the rules first.
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
    menus.insert(row.id, menu);
    if (row.contextMenu) {
      m_contextMenu = menu;
    }
  }

  QToolBar* tools = nullptr;
  for (const CommandRow& row : ViewerController::Commands()) {
    const int id = row.id;
    auto* action = new QAction(row.text, this);
    action->setObjectName(QString::number(id));
    action->setStatusTip(row.prompt);
    action->setCheckable(static_cast<bool>(row.checked));
    if (row.shortcut != nullptr) {
      // The text after the tab is what the menu shows; the key is the accelerator.
      QList<QKeySequence> keys{QKeySequence(row.shortcut, QKeySequence::PortableText)};
      if (row.alternateShortcut != nullptr) {
        keys.append(QKeySequence(row.alternateShortcut, QKeySequence::PortableText));
      }
      action->setShortcuts(keys);
      action->setShortcutContext(Qt::WindowShortcut);
    }
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    if (QMenu* menu = menus.value(row.menu, nullptr)) {
      if (row.separatorBefore) {
        menu->addSeparator();
      }
      menu->addAction(action);
    } else {
      addAction(action);  // no menu: its accelerator still reaches the frame
    }
    if (row.toolbar) {
      if (tools == nullptr) {
        tools = addToolBar(QString());
        tools->setObjectName("toolBar");
      }
      tools->addAction(action);
      // The button's text: the menu text without its mnemonic and key text.
      QString label =
          row.toolText != nullptr ? QString(row.toolText) : QString(row.text).section('\t', 0, 0);
      action->setIconText(label.remove('&'));
    }
    m_actions.insert(id, action);
  }
}

void CMainFrame::BuildDocks() {
  m_statistics = new StatisticsDock(this, *m_controller);
  m_histogram = new HistogramDock(this, *m_controller);
  for (QDockWidget* dock :
       {static_cast<QDockWidget*>(m_statistics), static_cast<QDockWidget*>(m_histogram)}) {
    addDockWidget(Qt::RightDockWidgetArea, dock);
    dock->hide();
    // Closed by its own button: the View items follow.
    connect(dock, &QDockWidget::visibilityChanged, this, [this] { UpdateCommandUI(); });
  }
}

void CMainFrame::RestoreWindow() {
  std::string why;
  if (!ViewerSettings::CanRead(&why)) {
    return;
  }
  QSettings settings(ViewerSettings::FilePath(), QSettings::IniFormat);
  m_stillFolder = settings.value(kStillFolderKey).toString();
  const QByteArray geometry = settings.value(kWindowGeometry).toByteArray();
  const QByteArray state = settings.value(kWindowState).toByteArray();
  // Without stored values the window opens at its first size.
  if (!geometry.isEmpty()) {
    restoreGeometry(geometry);
  }
  if (!state.isEmpty()) {
    restoreState(state);
  }
}

void CMainFrame::SaveWindow() {
  std::string why;
  if (!ViewerSettings::CanSave(&why)) {
    return;  // the settings' own notice tells why
  }
  QSettings settings(ViewerSettings::FilePath(), QSettings::IniFormat);
  settings.setValue(kWindowGeometry, saveGeometry());
  settings.setValue(kWindowState, saveState());
  if (!m_stillFolder.isEmpty()) {
    settings.setValue(kStillFolderKey, m_stillFolder);
  }
}

QString CMainFrame::StillFolder() const {
  if (!m_stillFolder.isEmpty() && QFileInfo(m_stillFolder).isDir()) {
    return m_stillFolder;
  }
  const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
  if (!pictures.isEmpty() && QFileInfo(pictures).isDir()) {
    return pictures;
  }
  return QDir::homePath();
}

QString CMainFrame::PixelText() const { return m_pixelPane->text(); }

void CMainFrame::HoverAt(std::optional<QPoint> viewportPoint) {
  m_hover = viewportPoint;
  if (!m_hover) {
    m_pixelTimer->stop();
    m_pixelPane->clear();
    return;
  }
  // Throttled: the probe runs once the timer ends, at the newest point.
  if (!m_pixelTimer->isActive()) {
    m_pixelTimer->start();
  }
}

void CMainFrame::ProbePixel() {
  const int32_t slot = m_controller->CurrentIndex();
  ZoomGeometry::Point image;
  if (!m_hover || m_probeFrame == nullptr || slot < 0 ||
      !m_view->Geometry().WindowToImage({m_hover->x(), m_hover->y()}, &image) ||
      m_probeFrame->Copy(slot) < 0) {
    m_pixelPane->clear();
    return;
  }
  const FrameGeometry& g = m_probeFrame->Geometry();
  // The probe reads within the copied bytes only, whatever the size says.
  const FrameView frame{g.colorCode, g.width, g.height, m_probeFrame->Bytes(),
                        m_probeFrame->ByteCount()};
  const PixelValue value = PixelProbe::Read(
      m_controller->Camera(), frame, static_cast<int32_t>(image.x), static_cast<int32_t>(image.y));
  m_pixelPane->setText(QString::fromStdString(PixelProbe::StatusText(value)));
}

void CMainFrame::OnCommand(int id) {
  if (m_controller != nullptr) {
    m_controller->OnCommand(id);
  }
}

void CMainFrame::UpdateCommandUI() {
  if (m_controller == nullptr) {
    return;
  }
  m_commandState = m_controller->StateBits();
  for (auto it = m_actions.begin(); it != m_actions.end(); ++it) {
    it.value()->setEnabled(m_controller->IsCommandEnabled(it.key()));
    if (it.value()->isCheckable()) {
      it.value()->setChecked(m_controller->IsCommandChecked(it.key()));
    }
  }
}

void CMainFrame::UpdateStatusPanes(const StatusPane::ScreenPut& put) {
  if (m_controller == nullptr) {
    return;
  }
  const ViewerController& c = *m_controller;
  const bool connected = c.IsConnected();
  m_panes[1]->setText(QString::fromStdString(ViewerTexts::BufferIndexPane(
                          connected, c.CurrentIndex(), c.FrameCount())),
                      put);
  const float rate = c.ViewRate();
  if (!m_viewRateText || m_viewRateText->connected != connected || m_viewRateText->rate != rate) {
    m_viewRateText = ViewRateText{
        connected, rate, QString::fromStdString(ViewerTexts::ViewRatePane(connected, rate))};
  }
  m_panes[2]->setText(m_viewRateText->text, put);
  // The accelerators follow the state as it changes (a paint changes it only
  // when the first frame arrives).
  if (c.StateBits() != m_commandState) {
    UpdateCommandUI();
  }
}

QString CMainFrame::PaneText(int pane) const {
  if (pane == 0) {
    return m_prompt->text();
  }
  return pane == 1 || pane == 2 ? m_panes[pane]->text() : QString();
}

bool CMainFrame::event(QEvent* event) {
  if (event->type() == QEvent::StatusTip) {
    const QString tip = static_cast<QStatusTipEvent*>(event)->tip();
    m_prompt->setText(tip.isEmpty() ? QString(kReady) : tip);
    return true;
  }
  return QMainWindow::event(event);
}

// --- Size ------------------------------------------------------------------------------

CMainFrame::SizeLimits CMainFrame::MaxFrameSize() const {
  // Around the picture: the menu bar, the status bar, the view's frame and
  // its scroll bars (the window manager's decorations lie outside).
  const QSize viewBorder = m_view->size() - m_view->viewport()->size();
  const QSize border = size() - m_view->size() + viewBorder;
  SizeLimits limits;
  QSize picture(kIdleMaximumWidth, kIdleMaximumHeight);
  if (m_controller->IsConnected()) {
    // The picture as the view scales it; while fitting, or on the whole
    // screen, the frame takes any size.
    const std::optional<QSize> scaled = m_view->ScaledPicture();
    picture = scaled && !isFullScreen() ? *scaled : QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  }
  limits.maximum = (border + picture).boundedTo(QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  limits.minimum = QSize(kMinimumWidth, border.height() + kMinimumPictureHeight);
  // Where the two conflict, the maximum wins.
  limits.minimum = limits.minimum.boundedTo(limits.maximum);
  return limits;
}

void CMainFrame::ApplySizeLimits() {
  const SizeLimits limits = MaxFrameSize();
  setMinimumSize(limits.minimum);
  setMaximumSize(limits.maximum);
}

void CMainFrame::FitToView() {
  ApplySizeLimits();
  if (isMaximized() || isFullScreen()) {
    return;
  }
  // The frame takes the new picture's size in both directions: it shrinks
  // where it was larger and grows back where an earlier, smaller picture
  // left it too small, but it grows only as far as the screen's free area
  // (beside its panels) holds the whole window, decorations included.
  const QRect area = screen() != nullptr ? screen()->availableGeometry() : QRect();
  const QSize decorations = frameGeometry().size() - size();
  const QSize room = area.isValid() ? area.size() - decorations : maximumSize();
  // A grown frame may lay the menu bar out anew (a wrapped bar takes one
  // line again), which changes the border: one more pass settles it.
  for (int pass = 0; pass < 2; ++pass) {
    const QSize wanted = m_view->ViewWindowSize();
    const QSize fitted = size() - m_view->size() + wanted;
    QSize target = size();
    if (fitted.width() < width()) {
      target.setWidth(fitted.width());
    } else if (fitted.width() > width()) {
      target.setWidth(std::max(width(), std::min(fitted.width(), room.width())));
    }
    if (fitted.height() < height()) {
      target.setHeight(fitted.height());
    } else if (fitted.height() > height()) {
      target.setHeight(std::max(height(), std::min(fitted.height(), room.height())));
    }
    ApplySizeLimits();
    target = target.boundedTo(maximumSize()).expandedTo(minimumSize());
    if (target == size()) {
      break;
    }
    resize(target);
    if (QLayout* frameLayout = layout()) {
      frameLayout->activate();
    }
  }
  // A frame that grew past the free area's right or bottom edge moves back
  // into it (its top-left corner stays where that is enough).
  if (area.isValid()) {
    QRect outer = frameGeometry();
    if (outer.right() > area.right()) {
      outer.moveRight(area.right());
    }
    if (outer.bottom() > area.bottom()) {
      outer.moveBottom(area.bottom());
    }
    if (outer.left() < area.left()) {
      outer.moveLeft(area.left());
    }
    if (outer.top() < area.top()) {
      outer.moveTop(area.top());
    }
    if (outer.topLeft() != frameGeometry().topLeft()) {
      move(outer.topLeft());
    }
  }
}

// --- What the controller asks of the windows ------------------------------------------

void CMainFrame::Warning(const std::string& text) {
  ModalSeam::Warning(this, QString::fromStdString(text));
}

void CMainFrame::Warning(const std::string& text, const std::string& reason) {
  ModalSeam::Warning(this, QString::fromStdString(text), QString::fromStdString(reason));
}

void CMainFrame::WatchStream(bool on) {
  m_streamWatched = on;
  if (on) {
    m_streamChecked.start();
    m_streamWatch->start();
  } else {
    m_streamWatch->stop();
  }
}

void CMainFrame::CheckStreamNow() {
  // Put off first: a look that ends the stream stops the watch.
  m_streamChecked.start();
  m_streamWatch->start();
  m_controller->CheckStream();
}

void CMainFrame::SetStreamNotice(const std::string& text) {
  if (text.empty()) {
    statusBar()->clearMessage();
  } else {
    statusBar()->showMessage(QString::fromStdString(text));
  }
}

bool CMainFrame::ChooseMode(StoredMode* mode) {
  CVideoSettingDlg dialog(this, m_controller->Settings().busSpeed);
  if (ModalSeam::Exec(dialog) != QDialog::Accepted) {
    return false;
  }
  mode->videoMode = dialog.VideoModeCode();
  mode->frameRate = dialog.FrameRateCode();
  mode->colorCode = dialog.ColorCode();
  mode->width = dialog.Width();
  mode->height = dialog.Height();
  return true;
}

bool CMainFrame::ChooseStillPath(StillFormat format, std::string* path) {
  struct Kind {
    const char* title;
    const char* name;
    const char* filter;
    const char* suffix;
  };
  static const Kind kBitmap{"Capture Still Image [BITMAP]", "captureBitmapDialog", "Bitmap (*.bmp)",
                            "bmp"};
  static const Kind kJpeg{"Capture Still Image [JPEG]", "captureJpegDialog", "jpeg (*.jpg)", "jpg"};
  static const Kind kPng{"Capture Still Image [PNG]", "capturePngDialog", "PNG (*.png)", "png"};
  const Kind& kind = format == StillFormat::kJpeg  ? kJpeg
                     : format == StillFormat::kPng ? kPng
                                                   : kBitmap;
  QFileDialog dialog(this, kind.title);
  dialog.setObjectName(kind.name);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(QStringList{kind.filter, "All files (*)"});
  dialog.setDefaultSuffix(kind.suffix);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  // A name from the time, in the folder of the last still.
  dialog.setDirectory(StillFolder());
  dialog.selectFile(QString(ViewerTexts::kProgramName) + "-" +
                    QDateTime::currentDateTime().toString(kStillStamp) + "." + kind.suffix);
  if (ModalSeam::Exec(dialog) != QDialog::Accepted) {
    return false;
  }
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.front().isEmpty()) {
    return false;
  }
  m_stillFolder = QFileInfo(files.front()).absolutePath();
  *path = QFile::encodeName(files.front()).toStdString();
  return true;
}

bool CMainFrame::ChooseOtherMode(const std::vector<ModeRow>& rows, size_t* index) {
  QDialog dialog(this);
  dialog.setObjectName("otherModeDialog");
  dialog.setWindowTitle("Other mode");
  auto* layout = new QVBoxLayout(&dialog);
  layout->addWidget(new QLabel("The modes this camera offers:", &dialog));
  auto* list = new QListWidget(&dialog);
  list->setObjectName("modeList");
  for (const ModeRow& row : rows) {
    list->addItem(QString::fromStdString(row.text));
  }
  list->setCurrentRow(0);
  layout->addWidget(list, 1);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  connect(list, &QListWidget::itemDoubleClicked, &dialog, &QDialog::accept);
  dialog.resize(460, 360);
  if (ModalSeam::Exec(dialog) != QDialog::Accepted || list->currentRow() < 0) {
    return false;
  }
  *index = static_cast<size_t>(list->currentRow());
  return true;
}

bool CMainFrame::ChooseRecordPath(std::string* path) {
  QFileDialog dialog(this, "Record");
  dialog.setObjectName("recordDialog");
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setNameFilters(QStringList{"PNG (*.png)", "Bitmap (*.bmp)"});
  dialog.setDefaultSuffix("png");
  dialog.setDirectory(StillFolder());
  // The files are numbered after this name.
  dialog.selectFile(QString(ViewerTexts::kProgramName) + "-" +
                    QDateTime::currentDateTime().toString(kStillStamp) + ".png");
  if (ModalSeam::Exec(dialog) != QDialog::Accepted) {
    return false;
  }
  const QStringList files = dialog.selectedFiles();
  if (files.isEmpty() || files.front().isEmpty()) {
    return false;
  }
  m_stillFolder = QFileInfo(files.front()).absolutePath();
  *path = QFile::encodeName(files.front()).toStdString();
  return true;
}

std::string CMainFrame::SnapshotPath() {
  // The folder the user chose last, also when it is gone (the failure then
  // says so): a snapshot never lands somewhere unexpected.
  const QString folder = m_stillFolder.isEmpty() ? StillFolder() : m_stillFolder;
  const QString file =
      QDir(folder).filePath(QString(ViewerTexts::kProgramName) + "-" +
                            QDateTime::currentDateTime().toString(kStillStamp) + ".png");
  return QFile::encodeName(file).toStdString();
}

void CMainFrame::Confirm(const std::string& text) {
  statusBar()->showMessage(QString::fromStdString(text), kConfirmMs);
}

void CMainFrame::StreamOpened() {
  m_probeFrame =
      std::make_unique<RingFrame>(m_controller->Camera(), ViewerController::kCameraIndex);
  if (!m_probeFrame->Prepare()) {
    m_probeFrame.reset();
  }
  m_histogram->StreamOpened();
  m_statistics->Refresh();
}

void CMainFrame::StreamClosing() {
  // Before the release: nothing reads the ring afterwards.
  m_histogram->StreamClosing();
  m_probeFrame.reset();
  m_pixelTimer->stop();
  m_pixelPane->clear();
}

void CMainFrame::ToggleDock(Dock dock) {
  QDockWidget* widget = dock == Dock::kStatistics ? static_cast<QDockWidget*>(m_statistics)
                                                  : static_cast<QDockWidget*>(m_histogram);
  widget->setVisible(!widget->isVisible());
}

bool CMainFrame::IsDockShown(Dock dock) const {
  const QDockWidget* widget = dock == Dock::kStatistics
                                  ? static_cast<const QDockWidget*>(m_statistics)
                                  : static_cast<const QDockWidget*>(m_histogram);
  return widget != nullptr && widget->isVisible();
}

void CMainFrame::SetBusy(bool busy) {
  if (busy) {
    m_waitCursor.emplace();
  } else {
    m_waitCursor.reset();
  }
}

void CMainFrame::SetTitle(const std::string& title) {
  setWindowTitle(QString::fromStdString(title));
}

void CMainFrame::FitToImage() { m_view->SizeToImage(); }

void CMainFrame::ClearPicture() {
  m_view->ClearPicture();
  ApplySizeLimits();
}

void CMainFrame::RedrawNow() {
  m_view->RedrawNow();
  m_histogram->FollowPicture();
}

void CMainFrame::PostRepaint() {
  // From the display thread: the view's queue carries it to the
  // user-interface thread; it is dropped if the view is gone by then.
  QMetaObject::invokeMethod(
      m_view,
      [this] {
        if (m_controller == nullptr) {
          return;
        }
        m_controller->RepaintDelivered();
        // The panes follow the new picture. Marked here, they are painted and
        // sent with it in one pass over the window (or put on the screen
        // with it, in one message to the X server); a change made inside the
        // view's paint would ask for a second pass and a second flush.
        UpdateStatusPanes(m_view->PanePut());
        m_view->ShowNewPicture();
        if (m_streamWatched && m_streamChecked.hasExpired(kStreamWatchMs)) {
          CheckStreamNow();
        }
      },
      Qt::QueuedConnection);
}

std::shared_ptr<PictureMemory> CMainFrame::ScreenMemory() { return m_view->ScreenMemory(); }

void CMainFrame::CommandDone() {
  UpdateCommandUI();
  UpdateStatusPanes();
}

void CMainFrame::OpenParameterDialog(int slot) { m_view->OpenParameterDialog(slot); }

void CMainFrame::DestroyParameterDialogs() { m_view->DestroyParameterDialogs(); }

void CMainFrame::ZoomPicture(Zoom zoom) { m_view->Zoom(zoom); }

bool CMainFrame::IsZoomFitting() const { return m_view != nullptr && m_view->IsFitting(); }

bool CMainFrame::IsZoomActual() const { return m_view != nullptr && m_view->IsActualSize(); }

void CMainFrame::ToggleFullScreen() {
  if (isFullScreen()) {
    showNormal();
    ApplySizeLimits();
  } else {
    // The limits first: a frame held to its picture's size cannot fill the screen.
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    showFullScreen();
  }
}

bool CMainFrame::IsFullScreen() const { return isFullScreen(); }

void CMainFrame::keyPressEvent(QKeyEvent* event) {
  // Escape leaves full screen, as in every viewer.
  if (event->key() == Qt::Key_Escape && isFullScreen()) {
    ToggleFullScreen();
    UpdateCommandUI();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

void CMainFrame::ShowAbout() {
  CAboutDlg about(this);
  ModalSeam::Exec(about);
}

void CMainFrame::CloseFrame(bool later) {
  if (later) {
    QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
  } else {
    close();
  }
}

}  // namespace lumoxa
