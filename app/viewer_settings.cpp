#include "app/viewer_settings.h"

#include <QSettings>
#include <QVariant>

#include "platform/number_text.h"

namespace lumoxa {

namespace {

struct SettingValue {
  const char* name;
  int32_t TransferSettings::*field;
  int32_t low;
  int32_t high;
  int32_t fallback;
};

constexpr SettingValue kSettingValues[] = {
    {"BusSpeed", &TransferSettings::busSpeed, 0, 2, 2},
    {"BufferRate", &TransferSettings::bufferRate, 0, 8, 4},
    {"StreamMode", &TransferSettings::streamMode, 0, 1, 0},
    {"AccessUnit", &TransferSettings::accessUnit, 0, 5, 0},
    {"SyncSY", &TransferSettings::syncSy, 0, 1, 1},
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

QSettings OpenSettings() {
  return QSettings(ViewerSettings::kOrganisation, ViewerSettings::kApplication);
}

// A stored value: a number the file holds as text, or an integer QVariant.
bool ReadInt32(const QSettings& settings, const char* key, int32_t* value) {
  const QVariant stored = settings.value(key);
  if (!stored.isValid()) return false;
  return ViewerSettings::ParseInt32(stored.toString(), value);
}

}  // namespace

bool ViewerSettings::ParseInt32(const QString& text, int32_t* value) {
  const QByteArray bytes = text.toLatin1();
  std::string_view digits(bytes.constData(), static_cast<size_t>(bytes.size()));
  const bool negative = !digits.empty() && digits.front() == '-';
  if (negative) digits.remove_prefix(1);
  uint64_t magnitude = 0;
  if (!ParseNumber(digits, negative ? 0x80000000ull : 0x7FFFFFFFull, &magnitude)) return false;
  *value = negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                    : static_cast<int32_t>(magnitude);
  return true;
}

TransferSettings ViewerSettings::ReadSettings() {
  QSettings settings = OpenSettings();
  settings.beginGroup("Setting");
  TransferSettings result;
  for (const SettingValue& v : kSettingValues) {
    int32_t stored = 0;
    const bool valid = ReadInt32(settings, v.name, &stored) && stored >= v.low && stored <= v.high;
    result.*v.field = valid ? stored : v.fallback;
  }
  return result;
}

void ViewerSettings::WriteSettings(const TransferSettings& values) {
  QSettings settings = OpenSettings();
  settings.beginGroup("Setting");
  for (const SettingValue& v : kSettingValues) settings.setValue(v.name, values.*v.field);
  settings.endGroup();
  settings.sync();
}

StoredMode ViewerSettings::ReadRecent() {
  QSettings settings = OpenSettings();
  settings.beginGroup("Recent");
  StoredMode mode;
  for (const RecentValue& v : kRecentValues) {
    int32_t stored = kRecentMissing;
    if (!ReadInt32(settings, v.name, &stored)) stored = kRecentMissing;
    mode.*v.field = stored;
  }
  return mode;
}

void ViewerSettings::WriteRecent(const StoredMode& mode) {
  QSettings settings = OpenSettings();
  settings.beginGroup("Recent");
  for (const RecentValue& v : kRecentValues) {
    settings.setValue(v.name, static_cast<int32_t>(mode.*v.field));
  }
  settings.endGroup();
  settings.sync();
}

}  // namespace lumoxa
