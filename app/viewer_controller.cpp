/*
 * Turns menu and toolbar commands into camera work and carries the state of the one connection. A
 * static table pairs each command with a rule, an action and an optional check mark; OnCommand
 * looks the row up, tests the rule against the connected, streaming and picture state, and runs
 * the action. Connect builds the display loop and stream watch, Release takes them down, and Start
 * and Stop run between the two. A depth counter marks a command in progress, so bus notices queue
 * up and are handled once it returns to zero. Frames come back through OnFrameReady, which merges
 * them into single repaint requests.
 */
#include "app/viewer_controller.h"

#include <optional>

#include "app/command_ids.h"
#include "app/viewer_settings.h"
#include "app/viewer_texts.h"
#include "camera/connect_failure_reason.h"
#include "camera/connection_title.h"
#include "camera/display_loop.h"
#include "camera/format7_rate.h"
#include "camera/mode_list.h"
#include "camera/still_save.h"
#include "platform/system_info.h"

namespace lumoxa {

namespace {

// A reason of the camera layer ("the camera refused the mode") as the
// sentence a box shows.
std::string Sentence(std::string reason) {
  // Only ASCII letters a to z are raised, so the result does not depend on the locale. An empty
  // reason would come out as a lone full stop, which is why TellConnectFailure tests for an empty
  // one first.
  if (!reason.empty() && reason.front() >= 'a' && reason.front() <= 'z') {
    reason.front() = static_cast<char>(reason.front() - 'a' + 'A');
  }
  return reason + ".";
}

constexpr const char* kDeviceChangeNotice = "The notice of device change was detected.";
constexpr const char* kBusResetNotice = "The notice of busreset was detected.";
constexpr const char* kStillNotSaved = "The image could not be saved.";

// The camera's 16-bit samples are cut to 8 bits by their width
// (StillSave::kSampleBits significant bits), not by their high byte.
constexpr int32_t kSampleHighByte = 0;

// The bitmap case leaves the switch and shares the final return with any value outside the
// enumeration. There is no default label, so a compiler can still warn when a new format is added
// and not handled here.
StillKind Kind(ViewerUi::StillFormat format) {
  switch (format) {
    case ViewerUi::StillFormat::kJpeg:
      return StillKind::kJpeg;
    case ViewerUi::StillFormat::kPng:
      return StillKind::kPng;
    case ViewerUi::StillFormat::kBitmap:
      break;
  }
  return StillKind::kBitmap;
}

// A view-rate window closes after just over this many ms.
constexpr uint32_t kRateWindowMs = 1000;

// A Setting popup: its items set one transfer setting to the item's
// position, and the item of the present value carries the check mark.
struct SettingGroupRow {
  command::SettingGroup group;
  MenuId menu;
  // A pointer to member, so one loop can build the rows for all the settings. It is applied to the
  // settings of whichever controller runs the command.
  int32_t ConnectSettings::*field;
  const char* prompt;
  // Must hold at least as many texts as the group has ids, since the loop below reads them with
  // at(), which throws when the index is out of range. A text's position is the value stored, so
  // reordering the texts changes what a saved setting means.
  std::vector<const char*> items;
};

}  // namespace

// --- The command table -------------------------------------------------------------

const std::vector<MenuRow>& ViewerController::Menus() {
  // Each row gives a menu, then the menu that holds it, with kNone for one that has no parent.
  // Every popup stands after its parent, so a single pass from the top can build the tree.
  static const std::vector<MenuRow> kMenus = {
      {MenuId::kCamera, MenuId::kNone, "Ca&mera", "cameraMenu"},
      {MenuId::kConnect, MenuId::kCamera, "&Connect", "connectMenu"},
      {MenuId::kControl, MenuId::kNone, "&Control", "controlMenu", true},
      {MenuId::kCapture, MenuId::kNone, "Ca&pture", "captureMenu"},
      {MenuId::kSetting, MenuId::kNone, "&Setting", "settingMenu"},
      {MenuId::kSpeed, MenuId::kSetting, "&Speed", "speedMenu"},
      {MenuId::kBufferSize, MenuId::kSetting, "&Buffer Size", "bufferSizeMenu"},
      {MenuId::kAccessUnit, MenuId::kSetting, "&Access Unit", "accessUnitMenu"},
      {MenuId::kStreamMode, MenuId::kSetting, "Stream &Mode", "streamModeMenu"},
      {MenuId::kSyncMode, MenuId::kSetting, "Sync Mode", "syncModeMenu"},
      {MenuId::kView, MenuId::kNone, "&View", "viewMenu"},
      {MenuId::kHelp, MenuId::kNone, "&Help", "helpMenu"},
  };
  return kMenus;
}

// Built once, on the first call, and shared by all controllers: actions and check marks get the
// controller as an argument instead of capturing one. The vector is constant afterwards, so the
// row pointers that Find hands out stay valid. The rows use designated initializers, which must
// follow the order in which CommandRow declares its fields.
const std::vector<CommandRow>& ViewerController::Commands() {
  using namespace command;
  using C = ViewerController;
  static const std::vector<CommandRow> kCommands = [] {
    std::vector<CommandRow> rows = {
        {.id = kConnectNew,
         .menu = MenuId::kConnect,
         .text = "&New",
         .prompt = "Connects with the camera by new setup",
         .rule = Rule::kCanConnect,
         .action = [](C& c) { c.Connect(false); },
         .toolbar = true,
         .toolText = "Connect"},
        {.id = kConnectRecent,
         .menu = MenuId::kConnect,
         .text = "&Recent",
         .prompt = "Connects with the camera by recent setup",
         .rule = Rule::kCanConnect,
         .action = [](C& c) { c.Connect(true); }},
        {.id = kConnectOther,
         .menu = MenuId::kConnect,
         .text = "&Other mode...",
         .prompt = "Connects in any mode the camera offers",
         .rule = Rule::kCanConnect,
         .action = [](C& c) { c.ConnectOther(); }},
        {.id = kRelease,
         .menu = MenuId::kCamera,
         .text = "&Release",
         .prompt = "Release form the camera",
         .rule = Rule::kConnected,
         .action = [](C& c) { c.Release(); }},
        {.id = kExit,
         .menu = MenuId::kCamera,
         .text = "E&xit",
         .prompt = "Quit the application",
         .rule = Rule::kAlways,
         .action = [](C& c) { c.m_ui.CloseFrame(false); },
         .shortcut = "Ctrl+Q",
         .separatorBefore = true,
         .shell = true},

        {.id = kStart,
         .menu = MenuId::kControl,
         .text = "&Start\t[Up]",
         .prompt = "Start transmission of image",
         .rule = Rule::kStopped,
         .action = [](C& c) { c.Start(); },
         .shortcut = "Up",
         .toolbar = true,
         .toolText = "Start"},
        {.id = kStop,
         .menu = MenuId::kControl,
         .text = "St&op\t[Down]",
         .prompt = "Stop transmission of image",
         .rule = Rule::kStreaming,
         .action = [](C& c) { c.Stop(); },
         .shortcut = "Down",
         .toolbar = true,
         .toolText = "Stop"},
        {.id = kNext,
         .menu = MenuId::kControl,
         .text = "Ne&xt\t[Right]",
         .prompt = "Draw next captured image",
         .rule = Rule::kBrowsable,
         .action = [](C& c) { c.Step(+1); },
         .shortcut = "Right",
         .separatorBefore = true},
        {.id = kPrevious,
         .menu = MenuId::kControl,
         .text = "Pre&vious\t[Left]",
         .prompt = "Draw previous captured image",
         .rule = Rule::kBrowsable,
         .action = [](C& c) { c.Step(-1); },
         .shortcut = "Left"},
        {.id = kParameters1,
         .menu = MenuId::kControl,
         .text = "&Parameters1",
         .prompt = "Start dialog for parameters",
         .rule = Rule::kConnected,
         .action = [](C& c) { c.m_ui.OpenParameterDialog(1); },
         .separatorBefore = true},
        {.id = kParameters2,
         .menu = MenuId::kControl,
         .text = "Parameters&2",
         .prompt = "Start dialog for parameters2",
         .rule = Rule::kConnected,
         .action = [](C& c) { c.m_ui.OpenParameterDialog(2); }},
        {.id = kParameters3,
         .menu = MenuId::kControl,
         .text = "Parameters&3",
         .prompt = "Start dialog for parameters3",
         .rule = Rule::kConnected,
         .action = [](C& c) { c.m_ui.OpenParameterDialog(3); }},
        {.id = kParameters4,
         .menu = MenuId::kControl,
         .text = "Parameters&4",
         .prompt = "Start dialog for parameters4",
         .rule = Rule::kConnected,
         .action = [](C& c) { c.m_ui.OpenParameterDialog(4); }},

        {.id = kCaptureBitmap,
         .menu = MenuId::kCapture,
         .text = "&Bitmap",
         .prompt = "Save at the file of bitmap form",
         .rule = Rule::kBrowsable,
         .action = [](C& c) { c.Capture(ViewerUi::StillFormat::kBitmap); }},
        {.id = kCaptureJpeg,
         .menu = MenuId::kCapture,
         .text = "&Jpeg",
         .prompt = "Save at the file of jpeg form",
         .rule = Rule::kBrowsable,
         .action = [](C& c) { c.Capture(ViewerUi::StillFormat::kJpeg); }},
        {.id = kCapturePng,
         .menu = MenuId::kCapture,
         .text = "P&ng",
         .prompt = "Save at the file of png form (16-bit for Mono16 and RGB16)",
         .rule = Rule::kBrowsable,
         .action = [](C& c) { c.Capture(ViewerUi::StillFormat::kPng); }},
        {.id = kSnapshot,
         .menu = MenuId::kCapture,
         .text = "&Snapshot\t[Ctrl+S]",
         .prompt = "Save the picture on show as PNG without stopping",
         .rule = Rule::kShowing,
         .action = [](C& c) { c.Snapshot(); },
         .shortcut = "Ctrl+S",
         .separatorBefore = true,
         .toolbar = true,
         .toolText = "Snapshot"},
        {.id = kRecord,
         .menu = MenuId::kCapture,
         .text = "&Record...",
         .prompt = "Write every frame to numbered files (PNG or BMP) until Stop",
         .rule = Rule::kConnected,
         .action = [](C& c) { c.Record(); },
         .checked = [](const C& c) { return c.IsRecording(); },
         .toolbar = true,
         .toolText = "Record"},
    };

    // The texts of each group run in the order of the stored value. For the speed group "200Mbps"
    // stands at position 1, so choosing it sets busSpeed to 1.
    const SettingGroupRow groups[] = {
        {kSpeed,
         MenuId::kSpeed,
         &ConnectSettings::busSpeed,
         "Choose the speed of IEEE1394 bus",
         {"100Mbps", "200Mbps", "400Mbps [Dafault]"}},
        {kBufferSize,
         MenuId::kBufferSize,
         &ConnectSettings::bufferRate,
         "Choose the rate of the ring-buffer in an available physical memory",
         {"10%", "20%", "30%", "40%", "50%", "60%", "70%", "80%", "90%"}},
        {kAccessUnit,
         MenuId::kAccessUnit,
         &ConnectSettings::accessUnit,
         "Choose the unit size of asynchronous transmission",
         {"4 Byte [Default]", "8 Byte", "16 Byte", "32 Byte", "64 Byte", "128 Byte"}},
        {kStreamMode,
         MenuId::kStreamMode,
         &ConnectSettings::streamMode,
         "Choose the mode of isochronous transmission",
         {"Stream Mode [Dafault]", "Packet Mode"}},
        {kSyncMode,
         MenuId::kSyncMode,
         &ConnectSettings::syncSy,
         "Choose the synchronous mode of frame data",
         {"No Sync", "SY Bit"}},
    };
    for (const SettingGroupRow& g : groups) {
      for (int32_t value = 0; value < g.group.count; ++value) {
        // The pointer to member is copied because the row outlives this loop: g refers to an
        // element of a local array that is gone once the table is built, so a lambda that kept g
        // by reference would dangle.
        const auto field = g.field;
        // The ids of a group are consecutive: the third speed item gets firstId + 2 and stores 2.
        // The rule kNotConnected keeps the settings still during a connection, as Connect reads
        // them when it sets the camera up. It does not ask for a working bus, so settings can be
        // changed even when the bus could not be opened.
        rows.push_back(
            {.id = g.group.firstId + value,
             .menu = g.menu,
             .text = g.items.at(static_cast<size_t>(value)),
             .prompt = g.prompt,
             .rule = Rule::kNotConnected,
             .action = [field, value](C& c) { c.m_settings.*field = value; },
             .checked = [field, value](const C& c) { return c.m_settings.*field == value; }});
      }
    }

    // The View menu: the picture's scale is the view's; the controller only
    // says when each applies.
    using Zoom = ViewerUi::Zoom;
    // Zoom commands go straight to the view and keep no state here; the check marks ask the view
    // each time, so they cannot drift from what it shows.
    rows.push_back({.id = kZoomFit,
                    .menu = MenuId::kView,
                    .text = "&Fit to Window\t[Ctrl+9]",
                    .prompt = "Scales the picture to fit the window",
                    .rule = Rule::kConnected,
                    .action = [](C& c) { c.m_ui.ZoomPicture(Zoom::kFit); },
                    .checked = [](const C& c) { return c.m_ui.IsZoomFitting(); },
                    .shortcut = "Ctrl+9",
                    .toolbar = true,
                    .toolText = "Fit"});
    rows.push_back({.id = kZoomActual,
                    .menu = MenuId::kView,
                    .text = "&Actual Size\t[Ctrl+0]",
                    .prompt = "Shows the picture pixel for pixel",
                    .rule = Rule::kConnected,
                    .action = [](C& c) { c.m_ui.ZoomPicture(Zoom::kActual); },
                    .checked = [](const C& c) { return c.m_ui.IsZoomActual(); },
                    .shortcut = "Ctrl+0",
                    .toolbar = true,
                    .toolText = "1:1"});
    // On many keyboard layouts plus is the shifted equals key, so the alternate shortcut lets the
    // same key work without Shift.
    rows.push_back({.id = kZoomIn,
                    .menu = MenuId::kView,
                    .text = "Zoom &In\t[Ctrl++]",
                    .prompt = "Enlarges the picture",
                    .rule = Rule::kConnected,
                    .action = [](C& c) { c.m_ui.ZoomPicture(Zoom::kIn); },
                    .shortcut = "Ctrl++",
                    .alternateShortcut = "Ctrl+=",
                    .toolbar = true,
                    .toolText = "+"});
    rows.push_back({.id = kZoomOut,
                    .menu = MenuId::kView,
                    .text = "Zoom &Out\t[Ctrl+-]",
                    .prompt = "Reduces the picture",
                    .rule = Rule::kConnected,
                    .action = [](C& c) { c.m_ui.ZoomPicture(Zoom::kOut); },
                    .shortcut = "Ctrl+-",
                    .toolbar = true,
                    .toolText = "-"});
    rows.push_back({.id = kFullScreen,
                    .menu = MenuId::kView,
                    .text = "F&ull Screen\t[F11]",
                    .prompt = "Shows the picture on the whole screen (Esc leaves)",
                    .rule = Rule::kAlways,
                    .action = [](C& c) { c.m_ui.ToggleFullScreen(); },
                    .checked = [](const C& c) { return c.m_ui.IsFullScreen(); },
                    .shortcut = "F11",
                    .separatorBefore = true});
    using Dock = ViewerUi::Dock;
    // The docks can be toggled without a camera, hence kAlways: the statistics dock then shows a
    // dash on every line.
    rows.push_back({.id = kShowStatistics,
                    .menu = MenuId::kView,
                    .text = "&Statistics",
                    .prompt = "Shows the frames received, dropped and failed, and the rates",
                    .rule = Rule::kAlways,
                    .action = [](C& c) { c.m_ui.ToggleDock(Dock::kStatistics); },
                    .checked = [](const C& c) { return c.m_ui.IsDockShown(Dock::kStatistics); },
                    .separatorBefore = true});
    rows.push_back({.id = kShowHistogram,
                    .menu = MenuId::kView,
                    .text = "&Histogram",
                    .prompt = "Shows the histogram of the picture on show",
                    .rule = Rule::kAlways,
                    .action = [](C& c) { c.m_ui.ToggleDock(Dock::kHistogram); },
                    .checked = [](const C& c) { return c.m_ui.IsDockShown(Dock::kHistogram); }});

    // As a shell row this runs outside CommandScope, so the depth stays as it was. A bus notice
    // that comes while the program information is open is therefore handled at once instead of
    // waiting for it to close.
    rows.push_back({.id = kAbout,
                    .menu = MenuId::kHelp,
                    .text = "&About LumoxaView...",
                    .prompt = "Display program information",
                    .rule = Rule::kAlways,
                    .action = [](C& c) { c.m_ui.ShowAbout(); },
                    .shell = true});
    return rows;
  }();
  return kCommands;
}

// A linear search that gives null for an id not in the table; callers use that to tell foreign ids
// apart. Should two rows share an id, the first one wins and the second is unreachable.
const CommandRow* ViewerController::Find(int id) {
  for (const CommandRow& row : Commands()) {
    if (row.id == id) {
      return &row;
    }
  }
  return nullptr;
}

// --- Scopes --------------------------------------------------------------------------

class ViewerController::CommandScope {
 public:
  // Marks a command in progress for as long as the object lives. Scopes may nest, as when a notice
  // is handled inside another scope's end, and only the outermost one does the closing work.
  explicit CommandScope(ViewerController* controller) : m_controller(controller) {
    ++m_controller->m_commandDepth;
  }
  // The counter drops before anything is called, because HandlePendingNotices does nothing while
  // the depth is above zero. Notices that came during the command, for instance while its file
  // dialog was open, release the connection here and not in the middle of the action.
  ~CommandScope() {
    if (--m_controller->m_commandDepth == 0) {
      m_controller->m_ui.CommandDone();
      m_controller->HandlePendingNotices();
    }
  }
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

 private:
  ViewerController* m_controller;
};

// Keeps the interface marked busy while the camera or the disk works. Restore ends it early, which
// callers do before opening a message box, so the box does not appear under the busy state.
class ViewerController::BusyScope {
 public:
  explicit BusyScope(ViewerUi& ui) : m_ui(ui) { m_ui.SetBusy(true); }
  ~BusyScope() { Restore(); }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;
  // May be called more than once: the flag makes the destructor do nothing after an explicit
  // Restore, so each SetBusy(true) is matched by exactly one SetBusy(false).
  void Restore() {
    if (m_busy) {
      m_ui.SetBusy(false);
    }
    m_busy = false;
  }

 private:
  ViewerUi& m_ui;
  bool m_busy = true;
};

// --- Life ----------------------------------------------------------------------------

ViewerController::ViewerController(ViewerUi& ui) : m_ui(ui) { ResetState(); }

// Takes the connection down in the order of Release but without its messages: the recorder is
// dropped directly instead of through EndRecording, so no confirmation or warning is raised while
// the program goes. The settings are written last.
ViewerController::~ViewerController() {
  // The raised depth is never lowered again, so a notice delivered from here on is at most queued
  // and cannot start a second Release halfway through this one.
  ++m_commandDepth;  // nothing is handled any more
  if (m_connected) {
    m_ui.StreamClosing();
  }
  m_recorder.reset();
  // The recorder and the display loop both work on m_camera, so they end before the camera is
  // released.
  m_display.reset();
  if (m_connected) {
    CameraConnection::Release(m_camera, kCameraIndex);
  }
  m_connected = false;
  m_ui.DestroyParameterDialogs();
  // Only a bus that Create opened is closed. The window is unregistered while the bus is still
  // open and destroyed afterwards, so the driver no longer has a handle to a window that is gone.
  if (m_busReady) {
    m_camera.UnregisterClientWindow(m_window);
    m_camera.CloseBus();
  }
  if (m_window != 0) {
    MessageWindows::Destroy(m_window);
  }
  ViewerSettings::WriteSettings(m_settings);
}

// Must run before any connection can be made: it reads the settings, opens the bus and makes the
// window that receives the driver's notices. When the bus does not open, m_busReady stays false,
// so kCanConnect never holds and the destructor skips the bus.
bool ViewerController::Create() {
  m_settings = ViewerSettings::ReadSettings();
  if (!m_camera.InitializeBus()) {
    m_ui.Warning(CameraConnection::kInitFailedMessage);
    m_ui.CloseFrame(true);
    return false;
  }
  m_busReady = true;
  m_camera.BuildColorTables(kSampleHighByte, StillSave::kSampleBits);
  // The callback captures this object, so the window must not outlive it; the destructor destroys
  // it. The handle and the message's parameters are dropped, since the message number alone
  // decides what happens.
  m_window = MessageWindows::Create(
      [this](WindowHandle, uint32_t message, WParam, LParam) { return OnWindowMessage(message); });
  m_camera.RegisterClientWindow(m_window, WM_DCAM_DEVICECHANGE);
  return true;
}

// --- Commands ------------------------------------------------------------------------

bool ViewerController::Holds(Rule rule) const {
  switch (rule) {
    case Rule::kAlways:
      return true;
    case Rule::kCanConnect:
      return m_busReady && !m_connected;
    case Rule::kNotConnected:
      return !m_connected;
    case Rule::kConnected:
      return m_connected;
    case Rule::kStopped:
      return m_connected && !m_streaming;
    case Rule::kStreaming:
      return m_connected && m_streaming;
    case Rule::kBrowsable:
      return m_connected && !m_streaming && CurrentIndex() >= 0;
    case Rule::kShowing:
      return m_connected && CurrentIndex() >= 0;
  }
  return false;
}

bool ViewerController::IsCommandEnabled(int id) const {
  const CommandRow* row = Find(id);
  return row != nullptr && Holds(row->rule);
}

bool ViewerController::IsCommandChecked(int id) const {
  const CommandRow* row = Find(id);
  // Rows without a checked function hold an empty one, which is tested first because calling an
  // empty std::function throws.
  return row != nullptr && row->checked && row->checked(*this);
}

// The result says whether the id belongs to the table, not whether the action ran: a disabled or
// held command also returns true, and the caller then has nothing more to do with it.
bool ViewerController::OnCommand(int id) {
  const CommandRow* row = Find(id);
  if (row == nullptr) {
    return false;
  }
  // Tested before the shell rows, so holding stops every command, Exit included.
  if (m_held) {
    return true;
  }
  if (row->shell) {
    if (Holds(row->rule)) {
      row->action(*this);
    }
    return true;
  }
  CommandScope scope(this);
  if (Holds(row->rule)) {
    row->action(*this);
  }
  return true;
}

// Holding counts as one command in progress, so notices wait until the hold ends. The early return
// for an unchanged value keeps the depth balanced: two holds in a row raise it once, and one
// release brings it back.
void ViewerController::HoldCommands(bool hold) {
  if (hold == m_held) {
    return;
  }
  m_held = hold;
  if (hold) {
    ++m_commandDepth;
  } else if (--m_commandDepth == 0) {
    m_ui.CommandDone();
    HandlePendingNotices();
  }
}

// Packs the state that the rules depend on into one number, so a caller can compare it with an
// earlier one to see a change. Streaming with a picture gives 1 + 2 + 4 = 7; stopped with a
// picture gives 5. Whether the bus is ready is not part of it.
int ViewerController::StateBits() const {
  return (m_connected ? 1 : 0) | (m_streaming ? 2 : 0) | (CurrentIndex() >= 0 ? 4 : 0);
}

// The ring slot of the picture on show; a negative value means there is none, as is the case
// without a display loop. The locked picture is a temporary, gone at the end of the statement, so
// nothing stays held by the caller.
int32_t ViewerController::CurrentIndex() const {
  return m_display != nullptr ? m_display->LockPicture().slot : -1;
}

int64_t ViewerController::FramesShown() const {
  return m_display != nullptr ? m_display->FramesShown() : 0;
}

// Resets the flags alone and frees nothing, so it belongs after the teardown in Release or before
// a new connection. The rate of -1 means not measured yet and makes the next MeasureViewRate open
// a fresh window.
void ViewerController::ResetState() {
  m_connected = false;
  m_streaming = false;
  m_viewRate = -1.0f;
}

// Reads the camera's modes first, so the access unit is set and the camera counted here as well,
// although Connect does both again.
void ViewerController::ConnectOther() {
  m_camera.SetAccessUnit(CameraConnection::AccessUnitBytes(m_settings.accessUnit));
  if (m_camera.GetCameraCount() == 0) {
    m_ui.Warning(CameraConnection::Message(ConnectResult::kNoCamera));
    return;
  }
  // What the camera's inquiry registers offer, Format_7 with the largest
  // packet of the chosen speed.
  const std::vector<ModeRow> rows =
      ModeList::Read(m_camera, kCameraIndex, CameraConnection::SpeedCode(m_settings.busSpeed));
  if (rows.empty()) {
    m_ui.Warning(CameraConnection::Message(ConnectResult::kModeFailed),
                 "The camera's inquiry registers could not be read.");
    return;
  }
  size_t chosen = 0;
  // The index is checked against the list too, so an answer outside it is treated like a cancelled
  // choice.
  if (!m_ui.ChooseOtherMode(rows, &chosen) || chosen >= rows.size()) {
    return;
  }
  // The pointer stays valid for the whole call, because the local list outlives it.
  Connect(false, &rows[chosen]);
}

// Runs in stages: pick a mode, connect, start the display, then tell the interface. Each stage
// that fails has reported its reason, or was cancelled by the user, before the method returns. A
// non-null row supplies both the mode and its placement.
void ViewerController::Connect(bool recent, const ModeRow* other) {
  ResetState();
  m_camera.SetAccessUnit(CameraConnection::AccessUnitBytes(m_settings.accessUnit));
  if (m_camera.GetCameraCount() == 0) {
    m_ui.Warning(CameraConnection::Message(ConnectResult::kNoCamera));
    return;
  }
  StoredMode mode;
  bool autoStart = false;
  if (!PickMode(recent, other, &mode, &autoStart)) {
    return;
  }

  // An optional, so that the busy state can end while the user is asked and begin again for the
  // next attempt.
  std::optional<BusyScope> busy;
  ConnectOutcome outcome;
  ConnectResult result = ConnectResult::kConnected;
  // Makes two attempts at most: only a stored mode sets autoStart, and the first refusal clears
  // it. A mode the user picked leaves the loop with whatever result it got.
  for (;;) {
    busy.emplace(m_ui);
    result = CameraConnection::Connect(m_camera, kCameraIndex, mode, m_settings, &outcome,
                                       other != nullptr ? &other->placement : nullptr);
    if (result != ConnectResult::kModeFailed || !autoStart) {
      break;
    }
    // A stored entry the camera cannot have (a damaged or hand-edited file):
    // the user learns which values and why, and chooses instead.
    busy.reset();
    m_ui.Warning(CameraConnection::Message(result),
                 StoredModeCheck::RecentRefusal(mode, outcome.reason));
    autoStart = false;
    if (!m_ui.ChooseMode(&mode)) {
      return;
    }
    // The first attempt may have filled in a reason; a fresh outcome keeps it from being told for
    // the second one.
    outcome = ConnectOutcome{};
  }
  if (result != ConnectResult::kConnected) {
    busy->Restore();
    TellConnectFailure(result, mode, outcome);
    return;
  }
  if (!BeginShowing(mode, outcome, *busy)) {
    return;
  }

  m_ui.FitToImage();
  // A Format_7 mode runs at the rate its packet size gives, not at the rate
  // code stored with it: the title says the camera's.
  m_ui.SetTitle(ViewerTexts::kProgramName +
                ConnectionTitle::Suffix(m_videoModeCode, m_colorCode, m_frameRateCode, m_imageWidth,
                                        m_imageHeight,
                                        Format7Rate::FromCamera(m_camera, kCameraIndex)));
  // Written after the connection stands, so a mode the camera refused does not replace the stored
  // one.
  ViewerSettings::WriteRecent(mode);
  m_ui.StreamOpened();
  m_ui.WatchStream(true);
  // Without this the camera stays connected but stopped, with the display thread already waiting,
  // until the user gives Start.
  if (autoStart) {
    Start();
  }
}

// Returns false only when the user cancels. A stored video mode of -1 means nothing has been
// stored yet, so even a recent connection then asks for a mode and does not start streaming by
// itself.
bool ViewerController::PickMode(bool recent, const ModeRow* other, StoredMode* mode,
                                bool* autoStart) {
  // The stored mode starts streaming at once; a first start asks.
  if (recent) {
    *mode = ViewerSettings::ReadRecent();
    *autoStart = mode->videoMode != -1;
  }
  if (other != nullptr) {
    *mode = other->mode;
    return true;
  }
  return *autoStart || m_ui.ChooseMode(mode);
}

// Chooses the most telling message for the result. For kConnectFailed the explanation is worked
// out from the camera before Release takes the connection apart, so the order of the two steps
// matters.
void ViewerController::TellConnectFailure(ConnectResult result, const StoredMode& mode,
                                          const ConnectOutcome& outcome) {
  if (result == ConnectResult::kModeFailed && !outcome.reason.empty()) {
    m_ui.Warning(CameraConnection::Message(result), Sentence(outcome.reason));
  } else if (result == ConnectResult::kConnectFailed) {
    // Most often the packet does not fit the bus speed: the user learns
    // which speed or rate would do.
    m_ui.Warning(CameraConnection::Message(result),
                 ConnectFailureReason::Explain(m_camera, kCameraIndex, mode, outcome));
  } else {
    m_ui.Warning(CameraConnection::Message(result));
  }
  if (result == ConnectResult::kConnectFailed) {
    Release();
  }
}

// Finishes a connection the camera has accepted, or undoes it: on false the user has been told and
// Release has run, so Connect just returns.
bool ViewerController::BeginShowing(const StoredMode& mode, const ConnectOutcome& outcome,
                                    BusyScope& busy) {
  // The capture start returns once the transfer thread attached and listened
  // (or failed to): a reception that never began is a failed connection.
  m_watch = StreamWatch(StreamWatch::FramePeriodMs(mode, outcome.geometry));
  // A statistics read that fails is not held against the connection; only a report that the
  // reception never began ends it. The connected flag is still false here, so bus notices that
  // come while the warning is open are ignored.
  if (StreamReport report;
      ReadStreamHealth(&report) && report.health == StreamHealth::kNotStarted) {
    busy.Restore();
    m_ui.Warning(CameraConnection::Message(ConnectResult::kConnectFailed), report.reason);
    Release();
    return false;
  }

  // The stored-mode check made sure the values fit 32 bits and match the camera.
  m_videoModeCode = static_cast<int32_t>(mode.videoMode);
  m_frameRateCode = static_cast<int32_t>(mode.frameRate);
  m_colorCode = static_cast<int32_t>(mode.colorCode);
  m_imageWidth = static_cast<int32_t>(mode.width);
  m_imageHeight = static_cast<int32_t>(mode.height);
  m_frameCount = outcome.frameCount;
  // From here on bus notices count. Those that come during the rest of Connect are queued and
  // handled when the command ends.
  m_connected = true;

  // The picture buffers follow the ring's slot, which the capture start sized.
  // The display thread converts straight into the window's pixel format,
  // in memory the window system shows as it is where it can.
  m_display = std::make_unique<DisplayLoop>(m_camera, kCameraIndex, m_ui.ScreenMemory());
  if (!StartDisplay()) {
    busy.Restore();
    m_ui.Warning(CameraConnection::Message(ConnectResult::kConnectFailed));
    Release();
    return false;
  }
  return true;
}

// Feeds the camera's current counters to the stream watch. False means the counters could not be
// read, in which case the report is left untouched and must not be used.
bool ViewerController::ReadStreamHealth(StreamReport* report) {
  StreamStatistics statistics;
  if (m_camera.ReadStreamStatistics(kCameraIndex, &statistics) == 0) {
    return false;
  }
  m_watch.Check(statistics, StreamWatch::NowUs(), report);
  return true;
}

void ViewerController::CheckStream() {
  // Between commands only, as the bus notices.
  if (!m_connected || m_commandDepth > 0) {
    return;
  }
  StreamReport report;
  // Taken before ReadStreamHealth runs the check, so that the old and new health can be compared
  // below.
  const StreamHealth before = m_watch.Health();
  if (!ReadStreamHealth(&report)) {
    return;
  }
  if (report.health == StreamHealth::kNotStarted) {
    // Holds back notices while the warning is open. Release comes first, so the user reads the
    // message with the connection already gone.
    CommandScope scope(this);
    Release();
    m_ui.Warning(CameraConnection::Message(ConnectResult::kConnectFailed), report.reason);
    return;
  }
  // A stall's text counts the seconds; the line goes when the frames return.
  if (report.health == StreamHealth::kStalled || before != report.health) {
    m_ui.SetStreamNotice(report.reason);
  }
}

// A loop that already runs counts as success, so Start can call this right after Connect, which
// has started the loop, and also after Stop, which ended it. False means there is no loop or it
// could not start.
bool ViewerController::StartDisplay() {
  if (m_display == nullptr) {
    return false;
  }
  if (m_display->IsRunning()) {
    return true;
  }
  return m_display->Start([this] { OnFrameReady(); });
}

// Also undoes a connection that failed halfway, so each step must cope with parts that were never
// made. The watch stops first, then the recording ends while the camera is still there. The view
// is told before the display loop goes, as the loop may draw into memory the interface provided,
// and the camera is released after both. The recorder itself is kept for the next recording.
void ViewerController::Release() {
  m_ui.WatchStream(false);
  m_watch.Stopped();
  m_ui.SetStreamNotice("");
  EndRecording();
  m_ui.StreamClosing();
  m_display.reset();
  CameraConnection::Release(m_camera, kCameraIndex);
  m_ui.DestroyParameterDialogs();
  ResetState();
  m_ui.SetTitle(ViewerTexts::kProgramName);
  m_ui.ClearPicture();
}

void ViewerController::Start() {
  // The display thread runs while the camera sends; a restart after Stop
  // keeps the picture until the next frame replaces it.
  StartDisplay();
  // Sent after the display thread is running, so the first frames find it ready.
  m_camera.StartTransmission(kCameraIndex);
  m_watch.Started(StreamWatch::NowUs());
  m_streaming = true;
  m_viewRate = -1.0f;
}

void ViewerController::Stop() {
  m_camera.StopTransmission(kCameraIndex);
  m_watch.Stopped();
  m_ui.SetStreamNotice("");
  m_streaming = false;
  m_viewRate = -1.0f;
  // Browsing converts on this thread, so the display thread ends here.
  if (m_display != nullptr) {
    m_display->Stop();
  }
  // Comes after the display thread has ended, so the redraw shows the picture that browsing will
  // continue from.
  m_ui.RedrawNow();
  // The camera sends no more: the recording ends with what it has.
  EndRecording();
}

// Moves one slot through the ring and wraps at both ends. With 8 slots, Next on slot 7 gives 8 and
// becomes 0; Previous on slot 0 gives -1 and becomes 7. Expects kBrowsable to hold, so the display
// loop exists and the current slot is not negative.
void ViewerController::Step(int direction) {
  int32_t index = CurrentIndex() + direction;
  if (index >= m_frameCount) {
    index = 0;
  }
  if (index < 0) {
    index = m_frameCount - 1;
  }
  m_display->ShowSlot(index);
  m_ui.RedrawNow();
}

// Runs with the stream stopped, so the slot still holds the same picture after the path dialog. A
// bus notice that comes during the dialog waits for the command to end, so the connection is still
// there when the file is written.
void ViewerController::Capture(ViewerUi::StillFormat format) {
  std::string path;
  if (!m_ui.ChooseStillPath(format, &path)) {
    return;
  }
  const int32_t slot = CurrentIndex();
  BusyScope busy(m_ui);
  const StillWriteResult result = StillSave::Save(m_camera, kCameraIndex, path, Kind(format), slot);
  busy.Restore();
  // A lost still is reported with the system's reason; the writer leaves no
  // partial file behind.
  if (!result.saved) {
    m_ui.Warning(kStillNotSaved, result.Text());
    return;
  }
  m_ui.Confirm("Saved " + path);
}

bool ViewerController::IsRecording() const {
  return m_recorder != nullptr && m_recorder->IsRecording();
}

// One command for both directions: while a recording runs, it ends it. Being connected is enough,
// so a recording can be set up before the stream is started.
void ViewerController::Record() {
  if (IsRecording()) {
    EndRecording();
    return;
  }
  std::string path;
  if (!m_ui.ChooseRecordPath(&path)) {
    return;
  }
  // The chosen name numbered: still-000001.png, still-000002.png, ...
  const size_t dot = path.rfind('.');
  // A dot before the last slash belongs to a directory, not to an extension. "/data/run.1/still"
  // becomes "/data/run.1/still-%06d.png", while "/data/still.bmp" becomes "/data/still-%06d.bmp".
  const size_t slash = path.rfind('/');
  std::string pattern = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                            ? path + "-%06d.png"
                            : path.substr(0, dot) + "-%06d" + path.substr(dot);
  // A '%' of the user's name is no conversion of the pattern.
  std::string escaped;
  // Searched from the end, because the user's own name may contain the same characters. For
  // "a%b.png" the pattern is "a%b-%06d.png" and number is 3: the percent sign at 1 is doubled, the
  // one at 4 is kept, giving "a%%b-%06d.png".
  const size_t number = pattern.rfind("-%06d");
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i != number + 1) {
      escaped += '%';
    }
    escaped += pattern[i];
  }
  if (!m_recorder) {
    m_recorder = std::make_unique<SequenceRecorder>(m_camera, kCameraIndex);
  }
  std::string why;
  if (!m_recorder->Start(escaped, &why)) {
    m_ui.Warning("The recording could not be started.", why);
    return;
  }
  // Shows the pattern without the doubled percent signs, as the files will be named.
  m_ui.Confirm("Recording to " + pattern);
}

// Does nothing when no recording runs, so Record, Stop and Release can all call it without asking.
// The recorder stops before its counts and first error are read, so they cover the whole
// recording.
void ViewerController::EndRecording() {
  if (!IsRecording()) {
    return;
  }
  m_recorder->Stop();
  const std::string error = m_recorder->FirstError();
  m_ui.Confirm("Recorded " + std::to_string(m_recorder->Written()) + " frames, skipped " +
               std::to_string(m_recorder->Skipped()));
  if (!error.empty()) {
    m_ui.Warning("Some frames of the recording could not be saved.", error);
  }
}

void ViewerController::Snapshot() {
  // The slot on show stays in the ring for as many frames as the ring has
  // slots, far longer than the write takes: the stream goes on meanwhile.
  const int32_t slot = CurrentIndex();
  // The slot has been read just before, so the file holds the picture that was on show when the
  // command came, even if newer frames arrive meanwhile.
  const std::string path = m_ui.SnapshotPath();
  const StillWriteResult result =
      StillSave::Save(m_camera, kCameraIndex, path, StillKind::kPng, slot);
  if (!result.saved) {
    m_ui.Warning(kStillNotSaved, result.Text());
    return;
  }
  m_ui.Confirm("Saved " + path);
}

// --- Notices -------------------------------------------------------------------------

intptr_t ViewerController::OnWindowMessage(uint32_t message) {
  // A notice concerns the connection that exists when it arrives: one that
  // comes while not connected (also inside Connect's dialog) is ignored.
  if ((message == WM_DCAM_DEVICECHANGE || message == WM_DCAM_BUSRESET) && m_connected) {
    // Queued even when no command runs, so both cases take the same path and the notices keep
    // their order.
    m_pendingNotices.push_back(message);
    if (m_commandDepth == 0) {
      HandlePendingNotices();
    }
  }
  return 0;
}

void ViewerController::HandlePendingNotices() {
  while (m_commandDepth == 0 && !m_pendingNotices.empty()) {
    const uint32_t message = m_pendingNotices.front();
    // Removed before it is handled: handling opens a warning and ends a CommandScope, which calls
    // this method again, and the same notice must not be found a second time.
    m_pendingNotices.erase(m_pendingNotices.begin());
    HandleNotice(message);
  }
}

// Two notices queued during one command give one warning: the first releases the connection, and
// the second finds none and returns. The scope keeps the handling itself from being interrupted by
// another notice.
void ViewerController::HandleNotice(uint32_t message) {
  CommandScope scope(this);
  if (!m_connected) {
    return;
  }
  Release();
  m_ui.Warning(message == WM_DCAM_BUSRESET ? kBusResetNotice : kDeviceChangeNotice);
}

// --- Display -------------------------------------------------------------------------

void ViewerController::OnFrameReady() {
  // The exchange sets the flag and tells whether it was set already, in one atomic step. Three
  // frames that come before the interface has handled the first request therefore post a single
  // repaint.
  if (m_repaintPending.exchange(true)) {
    return;
  }
  m_ui.PostRepaint();
}

// Must be called for each posted repaint: while the flag is set, OnFrameReady posts nothing and
// the picture would stand still. A frame that comes after the clearing posts a new request.
void ViewerController::RepaintDelivered() {
  m_repaintPending.store(false);
  ++m_repaintRequestsHandled;
}

// Counts one paint per call. The first call after a reset only opens the window and is not counted
// itself, and the rate reads 0 until that window closes. With 16 paints in 1024 ms the rate
// becomes 16 * 1000 / 1024 = 15.625; it then stands until the next window closes.
void ViewerController::MeasureViewRate() {
  const uint32_t now = GetTickCount();
  if (m_viewRate < 0.0f) {
    m_windowStart = now;
    m_paintCount = 0;
    m_viewRate = 0.0f;
    return;
  }
  ++m_paintCount;
  // Unsigned subtraction stays right across the wrap: from 4294967290 to 10 it gives 16.
  const uint32_t elapsed = now - m_windowStart;  // the tick count wraps
  if (elapsed > kRateWindowMs) {
    m_viewRate = static_cast<float>(m_paintCount) * 1000.0f / static_cast<float>(elapsed);
    m_windowStart = now;
    m_paintCount = 0;
  }
}

}  // namespace lumoxa
