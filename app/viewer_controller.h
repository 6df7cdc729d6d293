#pragma once
// ViewerController: the viewer without its widgets. It owns the camera object
// and the display loop, holds the connection state and the five transfer
// settings, carries out every command of its one command table under the
// command's enabling rule, and handles the bus's notices between commands.
// What needs a window (boxes, dialogs, the title, sizing, repaints) it asks of
// its ViewerUi. Painting, scrolling and dragging belong to the view widget,
// which reads the picture and the state from here.
//
// Threads: everything runs on the user-interface thread except the display
// loop's frame-ready callback, which only sets the merging flag and calls
// ViewerUi::PostRepaint.

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/command_table.h"
#include "app/viewer_ui.h"
#include "camera/c1394_dcam.h"
#include "camera/camera_connection.h"
#include "camera/sequence_recorder.h"
#include "camera/stream_watch.h"
#include "platform/message_window.h"

namespace lumoxa {

class DisplayLoop;
struct ModeRow;

class ViewerController {
 public:
  static constexpr uint32_t kCameraIndex = 0;  // the viewer always uses the first camera

  explicit ViewerController(ViewerUi& ui);
  // Releases the camera, destroys the parameter dialogs, leaves the bus and
  // writes the settings.
  ~ViewerController();
  ViewerController(const ViewerController&) = delete;
  ViewerController& operator=(const ViewerController&) = delete;

  // Reads the settings and prepares the bus. False when the bus cannot be
  // prepared: the message was shown and the frame asked to close.
  bool Create();

  // The popups in menu-bar order (a child after its parent), and every
  // command in the order of its popup's items.
  static const std::vector<MenuRow>& Menus();
  static const std::vector<CommandRow>& Commands();
  // The row of a command identifier; nullptr for none.
  static const CommandRow* Find(int id);

  bool IsCommandEnabled(int id) const;
  bool IsCommandChecked(int id) const;
  // Carries out a command when its rule holds; false when the identifier is
  // no command of the table.
  bool OnCommand(int id);
  // While a parameter dialog waits for the camera to reload, no command runs
  // (one asked for is dropped) and notices and the stream watch wait for the
  // end, as behind a command; the picture keeps painting.
  void HoldCommands(bool hold);
  bool CommandsHeld() const { return m_held; }
  // What the rules depend on between commands (connected, streaming, a
  // slot on show) as bits: the items need refreshing when it changes.
  int StateBits() const;

  bool IsConnected() const { return m_connected; }
  bool IsStreaming() const { return m_streaming; }
  // The ring slot of the picture on show; -1 for none.
  int32_t CurrentIndex() const;
  int32_t FrameCount() const { return m_frameCount; }
  float ViewRate() const { return m_viewRate; }
  int32_t ImageWidth() const { return m_imageWidth; }
  int32_t ImageHeight() const { return m_imageHeight; }
  const ConnectSettings& Settings() const { return m_settings; }
  // The recording that runs or ran last; nullptr before the first.
  const SequenceRecorder* Recorder() const { return m_recorder.get(); }
  bool IsRecording() const;
  C1394Dcam& Camera() { return m_camera; }
  // The display loop while connected (its picture is what the view paints);
  // nullptr otherwise.
  const DisplayLoop* Display() const { return m_display.get(); }
  // Frames the display thread converted since the last Start.
  int64_t FramesShown() const;
  // Repaint requests of the display thread that reached the user-interface
  // thread (merged: at most one waits, however many frames arrive).
  int64_t RepaintRequestsHandled() const { return m_repaintRequestsHandled; }

  // The queued repaint reached the user-interface thread; the next frame may
  // ask again.
  void RepaintDelivered();
  // A paint showed the picture while streaming: counted for the view rate.
  void MeasureViewRate();
  // Looks at the stream between commands (the frame calls it while asked to
  // watch): a reception that never began fails the connection, as a failed
  // capture start does; frames overdue while streaming are said in the
  // status bar until they come again.
  void CheckStream();

 private:
  // Commands run through here: a notice that arrives meanwhile (also while
  // a box or dialog of the command is open) waits until it returns.
  class CommandScope;
  // The wait cursor for the rest of a command, given up early before a box.
  class BusyScope;

  bool Holds(Rule rule) const;

  // other: a row of the camera's own offer (Connect > Other mode...).
  void Connect(bool recent, const ModeRow* other = nullptr);
  // The connect's steps: the mode to program (the stored one, the dialog's or
  // the list's; false when the user cancelled), the box of a failed connect
  // with its reason, and the display of a stream that started (false: it
  // did not, the user was told and the camera released).
  bool PickMode(bool recent, const ModeRow* other, StoredMode* mode, bool* autoStart);
  void TellConnectFailure(ConnectResult result, const StoredMode& mode,
                          const ConnectOutcome& outcome);
  bool BeginShowing(const StoredMode& mode, const ConnectOutcome& outcome, BusyScope& busy);
  void ConnectOther();
  void Release();
  void Start();
  void Stop();
  void Step(int direction);
  void Capture(ViewerUi::StillFormat format);
  void Snapshot();
  // Capture > Record: starts a recording, or ends the one that runs.
  void Record();
  void EndRecording();
  void ResetState();
  bool StartDisplay();
  // The stream as the watch finds it now; false when the camera has none.
  bool ReadStreamHealth(StreamReport* report);

  intptr_t OnWindowMessage(uint32_t message);
  void HandleNotice(uint32_t message);
  void HandlePendingNotices();
  // Display thread: asks for one repaint; requests merge until it is done.
  void OnFrameReady();

  ViewerUi& m_ui;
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

  float m_viewRate = -1.0f;
  uint32_t m_paintCount = 0;
  uint32_t m_windowStart = 0;

  ConnectSettings m_settings;
  StreamWatch m_watch;
  std::unique_ptr<SequenceRecorder> m_recorder;

  int m_commandDepth = 0;
  bool m_held = false;
  std::vector<uint32_t> m_pendingNotices;
  std::atomic<bool> m_repaintPending{false};
  int64_t m_repaintRequestsHandled = 0;
};

}  // namespace lumoxa
