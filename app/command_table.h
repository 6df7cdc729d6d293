#pragma once
// The rows of the viewer's one command table (ViewerController::Commands)
// and of its menus (ViewerController::Menus). The frame builds the menu bar,
// the accelerators, the context menu and the enabling of every item from
// them; the controller carries out a command by its row.

#include <functional>

namespace lumoxa {

class ViewerController;

// The popups, each once; a command row names the popup it stands in.
enum class MenuId {
  kNone,  // a command on no menu (an accelerator or tool-bar button only)
  kCamera,
  kConnect,
  kControl,
  kCapture,
  kSetting,
  kSpeed,
  kBufferSize,
  kAccessUnit,
  kStreamMode,
  kSyncMode,
  kView,
  kHelp,
};

struct MenuRow {
  MenuId id;
  MenuId parent;  // kNone: on the menu bar
  const char* title;
  const char* objectName;
  bool contextMenu = false;  // also the view's context menu
};

// When a command may be carried out (from the menu, the context menu, an
// accelerator or a tool-bar button alike); the items are enabled by it.
enum class Rule {
  kAlways,
  kCanConnect,    // the bus is prepared and no camera is connected
  kNotConnected,  // the Setting items
  kConnected,
  kStopped,    // connected and not streaming
  kStreaming,  // connected and streaming
  kBrowsable,  // connected, not streaming, a ring slot on show
  kShowing,    // connected, a ring slot on show (streaming or not)
};

struct CommandRow {
  int id;  // command_ids.h; also the item's object name
  MenuId menu;
  // As the menu shows it: the mnemonic, and after a tab the key text.
  const char* text;
  const char* prompt;  // status pane 0 while the item is highlighted
  Rule rule;
  std::function<void(ViewerController&)> action;
  // A check mark, for a checkable item; empty: not checkable.
  std::function<bool(const ViewerController&)> checked = nullptr;
  // The accelerator in Qt's portable key text ("Up", "Ctrl+S"); nullptr: none.
  const char* shortcut = nullptr;
  // A second key for the same command (Ctrl+= beside Ctrl++, where + needs
  // the shift key); nullptr: none.
  const char* alternateShortcut = nullptr;
  bool separatorBefore = false;
  // Also a button of the frame's tool bar (the bar exists once a row asks).
  bool toolbar = false;
  // The button's text where the menu text is too long for a tool bar;
  // nullptr: the menu text without its mnemonic and key text.
  const char* toolText = nullptr;
  // A command of the application shell (Exit, About): it runs at once, not
  // as one of the view's commands, so a notice is not held back during it
  // and the items are not refreshed after it.
  bool shell = false;
};

}  // namespace lumoxa
