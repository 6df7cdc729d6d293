#pragma once
// The viewer's command identifiers: menu items, accelerators and the context
// menu all carry these, and the actions' object names are these numbers.

#include <cstdint>

namespace lumoxa::command {

constexpr int kConnectNew = 32812;
constexpr int kConnectRecent = 32813;
constexpr int kConnectOther = 32850;
constexpr int kRelease = 32772;
constexpr int kExit = 57665;
constexpr int kStart = 32773;
constexpr int kStop = 32774;
constexpr int kNext = 32775;
constexpr int kPrevious = 32776;
constexpr int kParameters1 = 32777;
constexpr int kParameters2 = 32809;
constexpr int kParameters3 = 32810;
constexpr int kParameters4 = 32811;
constexpr int kCaptureBitmap = 32778;
constexpr int kCaptureJpeg = 32779;
constexpr int kAbout = 57664;

// The View menu: how the picture is scaled, and full screen.
constexpr int kZoomFit = 32840;
constexpr int kZoomActual = 32841;
constexpr int kZoomIn = 32842;
constexpr int kZoomOut = 32843;
constexpr int kFullScreen = 32844;
constexpr int kShowStatistics = 32847;
constexpr int kShowHistogram = 32848;

// Capture beside the stills of the ring: PNG, and a snapshot while live.
constexpr int kCapturePng = 32845;
constexpr int kSnapshot = 32846;
constexpr int kRecord = 32849;

// The Setting groups: the item of value v is the group's first identifier + v.
struct SettingGroup {
  int firstId;
  int count;
};
constexpr SettingGroup kSpeed{32780, 3};
constexpr SettingGroup kBufferSize{32787, 9};
constexpr SettingGroup kAccessUnit{32796, 6};
constexpr SettingGroup kStreamMode{32802, 2};
constexpr SettingGroup kSyncMode{32807, 2};

constexpr bool InGroup(const SettingGroup& group, int id) {
  return id >= group.firstId && id < group.firstId + group.count;
}

}  // namespace lumoxa::command
