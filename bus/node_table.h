#pragma once
// The NodeTable: a block of named shared memory that every process using the
// bus driver maps. It lists the driver's device interfaces and the hidden
// notice windows of all attached bus access objects. Any process of the user
// may write it, so every field read from it is checked before use. Changes
// that read and write several fields, and copies of the device list, are made
// under NodeTable::Lock, which orders them among this process's threads and
// among all processes that hold the table.

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/message_window.h"
#include "platform/shared_memory.h"

namespace lumoxa {

class NodeTable {
 public:
  static constexpr const char* kName = "Nimbo1394Class_SharedDataMap";
  static constexpr size_t kBytes = 2632;

  // Hidden window of the first attacher, the one registered for device notices.
  static constexpr size_t kOffsetOwner = 0;
  static constexpr size_t kOffsetAttachCount = 4;
  // 1 = the family that reports a removal only with the next node change,
  // 2 = the family that reports it at once.
  static constexpr size_t kOffsetPlatformId = 8;
  static constexpr size_t kOffsetDeviceCount = 12;
  static constexpr size_t kOffsetPaths = 16;
  static constexpr size_t kPathSlotBytes = 255;
  static constexpr size_t kMaxPaths = 10;
  static constexpr size_t kMaxPathChars = kPathSlotBytes - 1;
  static constexpr size_t kOffsetNoticeWindows = 2568;
  static constexpr size_t kNoticeSlots = 16;
  // What each process copies privately: the count and the ten path slots.
  static constexpr size_t kOffsetDeviceList = kOffsetDeviceCount;
  static constexpr size_t kDeviceListBytes = 2556;

  static_assert(kOffsetPaths + kMaxPaths * kPathSlotBytes + 2 == kOffsetNoticeWindows);
  static_assert(kOffsetNoticeWindows + 4 * kNoticeSlots == kBytes);
  static_assert(kOffsetDeviceList + kDeviceListBytes == kOffsetNoticeWindows);

  using NoticeWindows = std::array<WindowHandle, kNoticeSlots>;

  // How long a lock waits for another holder's change (a few copies long).
  // A holder that is frozen (stopped in a debugger) cannot keep the others
  // waiting longer; they then go on without the lock.
  static constexpr uint32_t kLockWaitMs = 1000;

  // Held for its lifetime: the lock of the table's shared memory, which
  // orders its holders' threads and processes (a holder's death lets go of
  // it); for a table on plain memory, a lock of this process's threads.
  class Lock {
   public:
    explicit Lock(const NodeTable& table);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    std::optional<SharedMemory::UpdateLock> m_shared;
    bool m_plainHeld = false;
  };

  NodeTable() = default;
  // memory: the shared memory the view belongs to, for the cross-process lock.
  explicit NodeTable(uint8_t* view, SharedMemory* memory = nullptr)
      : m_view(view), m_memory(memory) {}
  bool IsMapped() const { return m_view != nullptr; }

  WindowHandle Owner() const;
  void SetOwner(WindowHandle window);
  uint32_t AttachCount() const;
  void SetAttachCount(uint32_t count);
  int32_t PlatformId() const;
  void SetPlatformId(int32_t id);
  // The device count as stored, clamped to 0..kMaxPaths.
  uint32_t DeviceCount() const;
  void SetDeviceCount(uint32_t count);
  // Writes the path zero-padded into its slot; false (nothing written) for a
  // slot beyond the table or a path longer than kMaxPathChars.
  bool SetPath(size_t index, const std::string& path);
  // The path of slot index, or "" when the slot holds no terminated path.
  std::string Path(size_t index) const;

  // Writes the paths that fit into the first slots, in order (at most
  // kMaxPaths), then their count; later slots keep what they held. Call
  // under Lock, so that no reader copies a list half written. Returns the
  // count written.
  uint32_t WriteDeviceList(const std::vector<std::string>& paths);

  // The notice-window slots, read and written under Lock (taken inside), so
  // that a reader never races a writer of this or another process.
  NoticeWindows ReadNoticeWindows() const;
  // Puts the window into the first empty slot; false when all are taken.
  bool AttachNoticeWindow(WindowHandle window);
  // Rewrites the slots with the other nonzero entries packed from the start.
  void DetachNoticeWindow(WindowHandle window);

  // Copies the device count and the path slots (kDeviceListBytes); call
  // under Lock.
  void CopyDeviceList(uint8_t* out) const;
  void ZeroFill();

  // A path slot's string: up to the first zero inside the slot; a slot that
  // has no zero holds no path.
  static std::string ReadPathSlot(const uint8_t* slot);
  static uint32_t ClampDeviceCount(uint32_t stored);

 private:
  uint8_t* m_view = nullptr;
  SharedMemory* m_memory = nullptr;
};

}  // namespace lumoxa
