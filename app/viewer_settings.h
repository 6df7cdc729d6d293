#pragma once
// The viewer's stored values: the five transfer settings (group "Setting")
// and the last successful connection (group "Recent"), as 32-bit integers in
// QSettings("Velmora", "LumoxaView").

#include <QString>
#include <cstdint>
#include <functional>
#include <string>

#include "app/viewer_texts.h"
#include "camera/camera_connection.h"
#include "camera/stored_mode_check.h"

namespace lumoxa {

// The file is read only when it is a regular file (or missing): a FIFO would
// hold the start in open() for ever, and a device is no settings file. The
// defaults stand in for a file that is not read. A value that cannot be
// saved is not lost silently: the notice handler hears of each of the two
// problems (not read, not saved) once, with the reason.
class ViewerSettings {
 public:
  static constexpr const char* kOrganisation = "Velmora";
  static constexpr const char* kApplication = ViewerTexts::kProgramName;
  static constexpr const char* kNotRead = "The settings could not be read.";
  static constexpr const char* kNotSaved = "The settings could not be saved.";

  // The five settings. Each reads as its default when it is missing, not a
  // number or outside its range.
  static ConnectSettings ReadSettings();
  // False when the values could not be saved (the notice says why).
  static bool WriteSettings(const ConnectSettings& settings);

  // The "Recent" values, each -1 when missing or not a 32-bit number; no
  // range check (the connect judges the mode).
  static StoredMode ReadRecent();
  static bool WriteRecent(const StoredMode& mode);

  // The user's settings file: QSettings' native file for the organisation
  // and application (QSettings::setPath moves it, as for QSettings itself).
  static QString FilePath();
  // Whether the file could be read; false with the reason when it exists
  // and is not a regular file.
  static bool CanRead(std::string* reason);
  // Whether values could be saved now: the file, when it exists, is a
  // writable regular file, and its folder exists and is writable or can be
  // made. False with the reason. Nothing is written.
  static bool CanSave(std::string* reason);
  // Tells the notice handler now, once, when the file cannot be read or
  // values cannot be saved (the start asks, so that a user learns it before
  // the values of the session are lost at exit).
  static void CheckFile();

  // text is kNotRead or kNotSaved, reason says why. Without a handler the
  // notice goes to the standard error. Setting a handler (also an empty one)
  // lets each notice be told once more.
  using NoticeHandler = std::function<void(const char* text, const std::string& reason)>;
  static void SetNoticeHandler(NoticeHandler handler);

  // A stored text as a signed 32-bit decimal number, independent of the
  // locale; false for anything else.
  static bool ParseInt32(const QString& text, int32_t* value);
};

}  // namespace lumoxa
