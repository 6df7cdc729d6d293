#include "app/main_frame.h"

#include <QAction>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QStatusTipEvent>

#include "app/about_dlg.h"
#include "app/camera_view.h"
#include "app/command_ids.h"
#include "app/modal_seam.h"
#include "app/status_pane.h"
#include "app/viewer_texts.h"

namespace lumoxa {

namespace {

constexpr const char* kTitle = "LumoxaView";
constexpr const char* kReady = "Ready";

}  // namespace

CMainFrame::CMainFrame() {
  setObjectName("mainFrame");
  setWindowTitle(kTitle);
  BuildMenus();

  m_view = new CCameraView(this);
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
  bar->addWidget(m_prompt, 1);
  bar->addPermanentWidget(m_panes[1]);
  bar->addPermanentWidget(m_panes[2]);

  resize(kInitialWidth, kInitialHeight);
  UpdateStatusPanes();
}

CMainFrame::~CMainFrame() {
  // The view goes first, while the frame it reports to still exists.
  delete m_view;
  m_view = nullptr;
}

bool CMainFrame::Create() {
  const bool created = m_view->Create();
  UpdateCommandUI();
  UpdateStatusPanes();
  ApplySizeLimits();
  return created;
}

QAction* CMainFrame::AddCommand(QMenu* menu, const char* text, int id, const char* prompt,
                                bool checkable) {
  auto* action = new QAction(text, this);
  action->setObjectName(QString::number(id));
  action->setStatusTip(prompt);
  action->setCheckable(checkable);
  connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
  menu->addAction(action);
  m_actions.insert(id, action);
  return action;
}

void CMainFrame::BuildMenus() {
  using namespace command;
  QMenuBar* bar = menuBar();
  bar->setObjectName("128");
  // Every display of a menu checks the rules first.
  auto popup = [this, bar](QMenu* parent, const char* title, const char* name) {
    QMenu* menu = parent != nullptr ? parent->addMenu(title) : bar->addMenu(title);
    menu->setObjectName(name);
    connect(menu, &QMenu::aboutToShow, this, &CMainFrame::UpdateCommandUI);
    return menu;
  };

  QMenu* camera = popup(nullptr, "Ca&mera", "cameraMenu");
  QMenu* connectMenu = popup(camera, "&Connect", "connectMenu");
  AddCommand(connectMenu, "&New", kConnectNew, "Connects with the camera by new setup");
  AddCommand(connectMenu, "&Recent", kConnectRecent, "Connects with the camera by recent setup");
  AddCommand(camera, "&Release", kRelease, "Release form the camera");
  camera->addSeparator();
  AddCommand(camera, "E&xit", kExit, "Quit the application");

  m_controlMenu = popup(nullptr, "&Control", "controlMenu");
  struct Accelerated {
    const char* text;
    int id;
    const char* prompt;
    Qt::Key key;
  };
  const Accelerated accelerated[] = {
      {"&Start\t[Up]", kStart, "Start transmission of image", Qt::Key_Up},
      {"St&op\t[Down]", kStop, "Stop transmission of image", Qt::Key_Down},
      {"Ne&xt\t[Right]", kNext, "Draw next captured image", Qt::Key_Right},
      {"Pre&vious\t[Left]", kPrevious, "Draw previous captured image", Qt::Key_Left},
  };
  for (const Accelerated& a : accelerated) {
    if (a.id == kNext) m_controlMenu->addSeparator();
    QAction* action = AddCommand(m_controlMenu, a.text, a.id, a.prompt);
    // The text after the tab is what the menu shows; the key is the accelerator.
    action->setShortcut(QKeySequence(a.key));
    action->setShortcutContext(Qt::WindowShortcut);
  }
  m_controlMenu->addSeparator();
  AddCommand(m_controlMenu, "&Parameters1", kParameters1, "Start dialog for parameters");
  AddCommand(m_controlMenu, "Parameters&2", kParameters2, "Start dialog for parameters2");
  AddCommand(m_controlMenu, "Parameters&3", kParameters3, "Start dialog for parameters3");
  AddCommand(m_controlMenu, "Parameters&4", kParameters4, "Start dialog for parameters4");

  QMenu* capture = popup(nullptr, "Ca&pture", "captureMenu");
  AddCommand(capture, "&Bitmap", kCaptureBitmap, "Save at the file of bitmap form");
  AddCommand(capture, "&Jpeg", kCaptureJpeg, "Save at the file of jpeg form");

  QMenu* setting = popup(nullptr, "&Setting", "settingMenu");
  struct Group {
    const char* title;
    const char* name;
    SettingGroup group;
    const char* prompt;
    std::vector<const char*> items;
  };
  const Group groups[] = {
      {"&Speed",
       "speedMenu",
       kSpeed,
       "Choose the speed of IEEE1394 bus",
       {"100Mbps", "200Mbps", "400Mbps [Dafault]"}},
      {"&Buffer Size",
       "bufferSizeMenu",
       kBufferSize,
       "Choose the rate of the ring-buffer in an available physical memory",
       {"10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%"}},
      {"&Access Unit",
       "accessUnitMenu",
       kAccessUnit,
       "Choose the unit size of asynchronous transmission",
       {"4 Byte [Default]", "8 Byte", "16 Byte", "32 Byte", "64 Byte", "128 Byte"}},
      {"Stream &Mode",
       "streamModeMenu",
       kStreamMode,
       "Choose the mode of isochronous transmission",
       {"Stream Mode [Dafault]", "Packet Mode"}},
      {"Sync Mode",
       "syncModeMenu",
       kSyncMode,
       "Choose the synchronous mode of frame data",
       {"No Sync", "SY Bit"}},
  };
  for (const Group& g : groups) {
    QMenu* menu = popup(setting, g.title, g.name);
    for (int i = 0; i < g.group.count; ++i) {
      AddCommand(menu, g.items[static_cast<size_t>(i)], g.group.firstId + i, g.prompt, true);
    }
  }

  QMenu* help = popup(nullptr, "&Help", "helpMenu");
  AddCommand(help, "&About LumoxaView...", kAbout, "Display program information");
}

void CMainFrame::OnCommand(int id) {
  if (m_view != nullptr && m_view->OnCommand(id)) return;
  if (id == command::kExit) {
    close();
  } else if (id == command::kAbout) {
    CAboutDlg about(this);
    ModalSeam::Exec(about);
  }
}

void CMainFrame::UpdateCommandUI() {
  if (m_view == nullptr) return;
  m_commandState = (m_view->IsConnected() ? 1 : 0) | (m_view->IsStreaming() ? 2 : 0) |
                   (m_view->CurrentIndex() >= 0 ? 4 : 0);
  for (auto it = m_actions.begin(); it != m_actions.end(); ++it) {
    const int id = it.key();
    const bool always = id == command::kExit || id == command::kAbout;
    it.value()->setEnabled(always || m_view->IsCommandEnabled(id));
    if (it.value()->isCheckable()) it.value()->setChecked(m_view->IsCommandChecked(id));
  }
}

void CMainFrame::UpdateStatusPanes() {
  if (m_view == nullptr) return;
  const bool connected = m_view->IsConnected();
  m_panes[1]->setText(QString::fromStdString(
      ViewerTexts::BufferIndexPane(connected, m_view->CurrentIndex(), m_view->FrameCount())));
  m_panes[2]->setText(
      QString::fromStdString(ViewerTexts::ViewRatePane(connected, m_view->ViewRate())));
  // The accelerators follow the state as it changes (a paint changes it only
  // when the first frame arrives).
  const int state =
      (connected ? 1 : 0) | (m_view->IsStreaming() ? 2 : 0) | (m_view->CurrentIndex() >= 0 ? 4 : 0);
  if (state != m_commandState) UpdateCommandUI();
}

QString CMainFrame::PaneText(int pane) const {
  if (pane == 0) return m_prompt->text();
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

CMainFrame::SizeLimits CMainFrame::MaxFrameSize() const {
  // Around the picture: the menu bar, the status bar, the view's frame and
  // its scroll bars (the window manager's decorations lie outside).
  const QSize viewBorder = m_view->size() - m_view->viewport()->size();
  const QSize border = size() - m_view->size() + viewBorder;
  SizeLimits limits;
  const QSize picture = m_view->IsConnected() ? QSize(m_view->ImageWidth(), m_view->ImageHeight())
                                              : QSize(kIdleMaximumWidth, kIdleMaximumHeight);
  limits.maximum = border + picture;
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
  const QSize available = m_view->size();
  const QSize wanted = m_view->ViewWindowSize();
  QSize target = size();
  if (available.width() > wanted.width()) {
    target.setWidth(width() - available.width() + wanted.width());
  }
  if (available.height() > wanted.height()) {
    target.setHeight(height() - available.height() + wanted.height());
  }
  ApplySizeLimits();
  if (target != size() && !isMaximized()) resize(target);
}

}  // namespace lumoxa
