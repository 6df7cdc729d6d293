#include "app/viewer_settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QVariant>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>

#include "platform/number_text.h"

namespace lumoxa {

namespace {

// An organisation whose file never exists: its QSettings tells where the
// user's settings files lie without opening ours.
constexpr const char* kPathProbe = "lumoxa-settings-path-probe";

struct Notices {
  ViewerSettings::NoticeHandler handler;
  bool toldNotRead = false;
  bool toldNotSaved = false;
};

Notices& TheNotices() {
  static Notices notices;
  return notices;
}

void Tell(const char* text, bool* told, const std::string& reason) {
  if (*told) {
    return;
  }
  *told = true;
  const Notices& notices = TheNotices();
  if (notices.handler) {
    notices.handler(text, reason);
  } else {
    std::cerr << "lumoxa-view: " << text << " " << reason << "\n";
  }
}

std::string Text(const QString& path) { return path.toStdString(); }

const char* KindOf(mode_t mode) {
  if (S_ISDIR(mode)) {
    return "a directory";
  }
  if (S_ISFIFO(mode)) {
    return "a FIFO";
  }
  if (S_ISCHR(mode)) {
    return "a character device";
  }
  if (S_ISBLK(mode)) {
    return "a block device";
  }
  if (S_ISSOCK(mode)) {
    return "a socket";
  }
  return "not a regular file";
}

// stat() of what a path leads to (links followed: the target is what would
// be opened); false with errno set.
bool Stat(const QString& path, struct stat* st) {
  return ::stat(QFile::encodeName(path).constData(), st) == 0;
}

bool Accessible(const QString& path, int how) {
  return ::access(QFile::encodeName(path).constData(), how) == 0;
}

std::string SystemReason(const QString& path, int error) {
  return Text(path) + ": " + std::strerror(error);
}

// The settings for reading, or nullptr when the file must not be opened.
std::unique_ptr<QSettings> OpenForReading() {
  std::string reason;
  if (!ViewerSettings::CanRead(&reason)) {
    Tell(ViewerSettings::kNotRead, &TheNotices().toldNotRead, reason);
    // The reason says that nothing is saved there either.
    TheNotices().toldNotSaved = true;
    return nullptr;
  }
  return std::make_unique<QSettings>(ViewerSettings::FilePath(), QSettings::IniFormat);
}

// The settings for writing, or nullptr (told) when they cannot be saved.
std::unique_ptr<QSettings> OpenForWriting() {
  std::string reason;
  if (!ViewerSettings::CanSave(&reason)) {
    Tell(ViewerSettings::kNotSaved, &TheNotices().toldNotSaved, reason);
    return nullptr;
  }
  return std::make_unique<QSettings>(ViewerSettings::FilePath(), QSettings::IniFormat);
}

bool Saved(QSettings& settings) {
  settings.sync();
  // A format error is about what was read; only an access error loses values.
  if (settings.status() != QSettings::AccessError) {
    return true;
  }
  Tell(ViewerSettings::kNotSaved, &TheNotices().toldNotSaved,
       Text(settings.fileName()) + " could not be written");
  return false;
}

struct SettingValue {
  const char* name;
  int32_t ConnectSettings::*field;
  int32_t low;
  int32_t high;
};

constexpr SettingValue kSettingValues[] = {
    {"BusSpeed", &ConnectSettings::busSpeed, 0, 2},
    {"BufferRate", &ConnectSettings::bufferRate, 0, 8},
    {"StreamMode", &ConnectSettings::streamMode, 0, 1},
    {"AccessUnit", &ConnectSettings::accessUnit, 0, 5},
    {"SyncSY", &ConnectSettings::syncSy, 0, 1},
};

struct RecentValue {
  const char* name;
  int64_t StoredMode::*field;
};

constexpr RecentValue kRecentValues[] = {
    {"VideoMode", &StoredMode::videoMode},   {"FrameRate", &StoredMode::frameRate},
    {"PixelFormat", &StoredMode::colorCode}, {"Width", &StoredMode::width},
    {"Height", &StoredMode::height},
};

constexpr int32_t kRecentMissing = -1;

// A stored value: a number the file holds as text, or an integer QVariant.
bool ReadInt32(const QSettings& settings, const char* key, int32_t* value) {
  const QVariant stored = settings.value(key);
  if (!stored.isValid()) {
    return false;
  }
  return ViewerSettings::ParseInt32(stored.toString(), value);
}

}  // namespace

bool ViewerSettings::ParseInt32(const QString& text, int32_t* value) {
  const QByteArray bytes = text.toLatin1();
  std::string_view digits(bytes.constData(), static_cast<size_t>(bytes.size()));
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) {
    digits.remove_prefix(1);
  }
  uint64_t magnitude = 0;
  if (!ParseNumber(digits, negative ? 0x80000000ull : 0x7FFFFFFFull, &magnitude)) {
    return false;
  }
  *value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                    : static_cast<int32_t>(magnitude);
  return true;
}

ConnectSettings ViewerSettings::ReadSettings() {
  ConnectSettings result;  // the defaults, each replaced by a valid stored value
  const std::unique_ptr<QSettings> settings = OpenForReading();
  if (settings == nullptr) {
    return result;
  }
  settings->beginGroup("Setting");
  for (const SettingValue& v : kSettingValues) {
    int32_t stored = 0;
    const bool valid = ReadInt32(*settings, v.name, &stored) && stored >= v.low && stored <= v.high;
    if (valid) {
      result.*v.field = stored;
    }
  }
  return result;
}

bool ViewerSettings::WriteSettings(const ConnectSettings& values) {
  const std::unique_ptr<QSettings> settings = OpenForWriting();
  if (settings == nullptr) {
    return false;
  }
  settings->beginGroup("Setting");
  for (const SettingValue& v : kSettingValues) {
    settings->setValue(v.name, values.*v.field);
  }
  settings->endGroup();
  return Saved(*settings);
}

StoredMode ViewerSettings::ReadRecent() {
  StoredMode mode;
  for (const RecentValue& v : kRecentValues) {
    mode.*v.field = kRecentMissing;
  }
  const std::unique_ptr<QSettings> settings = OpenForReading();
  if (settings == nullptr) {
    return mode;
  }
  settings->beginGroup("Recent");
  for (const RecentValue& v : kRecentValues) {
    int32_t stored = kRecentMissing;
    if (!ReadInt32(*settings, v.name, &stored)) {
      stored = kRecentMissing;
    }
    mode.*v.field = stored;
  }
  return mode;
}

bool ViewerSettings::WriteRecent(const StoredMode& mode) {
  const std::unique_ptr<QSettings> settings = OpenForWriting();
  if (settings == nullptr) {
    return false;
  }
  settings->beginGroup("Recent");
  for (const RecentValue& v : kRecentValues) {
    settings->setValue(v.name, static_cast<int32_t>(mode.*v.field));
  }
  settings->endGroup();
  return Saved(*settings);
}

QString ViewerSettings::FilePath() {
  const QSettings probe(kPathProbe, QString());
  return QFileInfo(probe.fileName()).path() + "/" + kOrganisation + "/" + kApplication + ".conf";
}

bool ViewerSettings::CanRead(std::string* reason) {
  const QString path = FilePath();
  struct stat st = {};
  // A file that is missing or out of reach, or a directory, is simply not
  // read: open() fails at once for it, it never waits (saving says more).
  if (!Stat(path, &st) || S_ISREG(st.st_mode) || S_ISDIR(st.st_mode)) {
    return true;
  }
  *reason = Text(path) + " is " + KindOf(st.st_mode) +
            ", not a regular file: the defaults are used, and the settings are not saved there.";
  return false;
}

bool ViewerSettings::CanSave(std::string* reason) {
  const QString path = FilePath();
  struct stat st = {};
  if (Stat(path, &st)) {
    if (S_ISDIR(st.st_mode)) {
      *reason = Text(path) + " is a directory.";
      return false;
    }
    if (!S_ISREG(st.st_mode)) {
      *reason = Text(path) + " is " + KindOf(st.st_mode) + ", not a regular file.";
      return false;
    }
    if (!Accessible(path, W_OK)) {
      *reason = SystemReason(path, errno);
      return false;
    }
  } else if (errno != ENOENT) {
    *reason = SystemReason(path, errno);
    return false;
  }
  // The file is written as a new file beside it, then renamed over it, so
  // its folder (or the nearest one that exists, where it is made) must take
  // new files.
  QString folder = QFileInfo(path).path();
  for (;;) {
    if (Stat(folder, &st)) {
      if (!S_ISDIR(st.st_mode)) {
        *reason = Text(folder) + " is " + KindOf(st.st_mode) + ", not a folder.";
        return false;
      }
      if (!Accessible(folder, W_OK | X_OK)) {
        *reason = SystemReason(folder, errno);
        return false;
      }
      return true;
    }
    if (errno != ENOENT) {
      *reason = SystemReason(folder, errno);
      return false;
    }
    const QString parent = QFileInfo(folder).path();
    if (parent == folder) {
      return true;
    }
    folder = parent;
  }
}

void ViewerSettings::CheckFile() {
  std::string reason;
  if (!CanRead(&reason)) {
    Tell(kNotRead, &TheNotices().toldNotRead, reason);
    TheNotices().toldNotSaved = true;
    return;
  }
  if (!CanSave(&reason)) {
    Tell(kNotSaved, &TheNotices().toldNotSaved, reason);
  }
}

void ViewerSettings::SetNoticeHandler(NoticeHandler handler) {
  Notices& notices = TheNotices();
  notices.handler = std::move(handler);
  notices.toldNotRead = false;
  notices.toldNotSaved = false;
}

}  // namespace lumoxa
