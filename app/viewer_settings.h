#pragma once
// The viewer's stored values: the five transfer settings (group "Setting")
// and the last successful connection (group "Recent"), as 32-bit integers in
// QSettings("Velmora", "LumoxaView").

#include <QString>
#include <cstdint>

#include "camera/stored_mode_check.h"

namespace lumoxa {

// The five settings. Each reads as its default when it is missing, not a
// number or outside its range.
struct TransferSettings {
  int32_t busSpeed = 2;    // 0..2: 100, 200, 400 Mbit/s
  int32_t bufferRate = 4;  // 0..8: (value + 1) x 10 percent of the free memory for the ring
  int32_t streamMode = 0;  // 0..1: stream mode, packet mode
  int32_t accessUnit = 0;  // 0..5: 4 x 2^value bytes per asynchronous request
  int32_t syncSy = 1;      // 0..1: no frame sync, frames start at the SY bit
};

class ViewerSettings {
 public:
  static constexpr const char* kOrganisation = "Velmora";
  static constexpr const char* kApplication = "LumoxaView";

  static TransferSettings ReadSettings();
  static void WriteSettings(const TransferSettings& settings);

  // The "Recent" values, each -1 when missing or not a 32-bit number; no
  // range check (the connect judges the mode).
  static StoredMode ReadRecent();
  static void WriteRecent(const StoredMode& mode);

  // A stored text as a signed 32-bit decimal number, independent of the
  // locale; false for anything else.
  static bool ParseInt32(const QString& text, int32_t* value);
};

}  // namespace lumoxa
