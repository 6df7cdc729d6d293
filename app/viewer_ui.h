#pragma once
// What the viewer controller asks of its windows: the few things that need a
// widget. The main frame implements it; everything but PostRepaint is called
// on the user-interface thread.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "camera/mode_list.h"
#include "camera/picture_memory.h"
#include "camera/stored_mode_check.h"

namespace lumoxa {

class ViewerUi {
 public:
  enum class StillFormat { kBitmap, kJpeg, kPng };

  // A modal message box titled with the program name, the warning icon and
  // an OK button (through the modal seam).
  virtual void Warning(const std::string& text) = 0;
  // The same with the reason under the message (the box's informative text).
  virtual void Warning(const std::string& text, const std::string& reason) = 0;
  // Runs the video setting dialog; false when it was not closed with OK.
  virtual bool ChooseMode(StoredMode* mode) = 0;
  // Lists the modes the camera offers; false when not closed with OK,
  // otherwise *index is the row chosen.
  virtual bool ChooseOtherMode(const std::vector<ModeRow>& rows, size_t* index) = 0;
  // Runs the save dialog of a still; false when cancelled or no file was
  // chosen. path: the file name in the system's encoding.
  virtual bool ChooseStillPath(StillFormat format, std::string* path) = 0;
  // Runs the save dialog of a recording; path: the file name chosen, in the
  // system's encoding (its extension picks PNG or BMP).
  virtual bool ChooseRecordPath(std::string* path) = 0;
  // The wait cursor on or off.
  virtual void SetBusy(bool busy) = 0;
  virtual void SetTitle(const std::string& title) = 0;

  // After a connect: the view and the frame sized to the image.
  virtual void FitToImage() = 0;
  // After a release: scrolling reset, the picture area cleared at once, the
  // frame's idle size limits.
  virtual void ClearPicture() = 0;
  // Draws the picture at once and updates the status panes.
  virtual void RedrawNow() = 0;
  // From the display thread: a repaint of the new picture, queued to the
  // user-interface thread, which then calls RepaintDelivered.
  virtual void PostRepaint() = 0;
  // Where a new connection's display loop keeps its pictures: memory the
  // window system shows without a copy, or none (the loop's own pages).
  virtual std::shared_ptr<PictureMemory> ScreenMemory() { return nullptr; }
  // The outermost command returned: the items and panes follow the state.
  virtual void CommandDone() = 0;
  // While on, ViewerController::CheckStream is called a few times a second.
  virtual void WatchStream(bool on) = 0;
  // A status-bar line about the stream; "" takes it away.
  virtual void SetStreamNotice(const std::string& text) = 0;

  // The modeless parameter dialog of slot 1..4: brought to the front when it
  // is open, otherwise made anew.
  virtual void OpenParameterDialog(int slot) = 0;
  virtual void DestroyParameterDialogs() = 0;

  // How the picture is scaled (the view's own matter: it keeps the scale).
  enum class Zoom { kFit, kActual, kIn, kOut };
  virtual void ZoomPicture(Zoom zoom) = 0;
  virtual bool IsZoomFitting() const = 0;
  virtual bool IsZoomActual() const = 0;
  virtual void ToggleFullScreen() = 0;
  virtual bool IsFullScreen() const = 0;

  // The stream of a new connection runs (after the connect), or is about to
  // go (before the release, also at the end): the docks and the pixel
  // inspector start and stop what reads the camera's ring.
  virtual void StreamOpened() = 0;
  virtual void StreamClosing() = 0;
  // Pane 0 says it for a few seconds (a saved still).
  virtual void Confirm(const std::string& text) = 0;
  // Where a snapshot goes, without asking: the folder of the last still and
  // a name from the time. path: in the system's encoding.
  virtual std::string SnapshotPath() = 0;
  // The docks beside the picture.
  enum class Dock { kStatistics, kHistogram };
  virtual void ToggleDock(Dock dock) = 0;
  virtual bool IsDockShown(Dock dock) const = 0;

  virtual void ShowAbout() = 0;
  // Closes the frame now (Exit) or once the event loop runs again (a bus
  // that could not be prepared).
  virtual void CloseFrame(bool later) = 0;

 protected:
  ~ViewerUi() = default;
};

}  // namespace lumoxa
