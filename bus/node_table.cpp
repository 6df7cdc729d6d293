/*
 * Reads and writes the fields of one fixed-layout memory block through byte offsets, as
 * little-endian 32-bit words and zero-terminated path slots. The plain field accessors and the
 * device-list functions take no lock, so a caller that needs a consistent sequence holds a Lock
 * around them. The notice-window functions and ZeroFill take the Lock themselves. Counts and paths
 * are checked as they are read, because another process may have written them.
 */
#include "bus/node_table.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "platform/byte_order.h"

namespace lumoxa {

namespace {
// One mutex serves every table on plain memory in this process, whichever block the table views.
std::mutex& PlainMemoryLock() {
  static std::mutex lock;
  return lock;
}
}  // namespace

NodeTable::Lock::Lock(const NodeTable& table) {
  if (table.m_memory != nullptr) {
    m_shared.emplace(*table.m_memory, kLockWaitMs);
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLockWaitMs);
  // The wait is bounded: after kLockWaitMs the constructor returns with m_plainHeld false, and the
  // caller proceeds unlocked. The mutex is not recursive, so a thread must not construct a second
  // Lock while holding one.
  while (!(m_plainHeld = PlainMemoryLock().try_lock())) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

NodeTable::Lock::~Lock() {
  if (m_plainHeld) {
    PlainMemoryLock().unlock();
  }
}

WindowHandle NodeTable::Owner() const { return LoadLe32(m_view, kOffsetOwner); }
void NodeTable::SetOwner(WindowHandle window) { StoreLe32(m_view, kOffsetOwner, window); }

// Raising or lowering the count is a separate read and write; without a Lock across both, two
// attachers could store the same number.
uint32_t NodeTable::AttachCount() const { return LoadLe32(m_view, kOffsetAttachCount); }
void NodeTable::SetAttachCount(uint32_t count) { StoreLe32(m_view, kOffsetAttachCount, count); }

int32_t NodeTable::PlatformId() const {
  return static_cast<int32_t>(LoadLe32(m_view, kOffsetPlatformId));
}
void NodeTable::SetPlatformId(int32_t id) {
  StoreLe32(m_view, kOffsetPlatformId, static_cast<uint32_t>(id));
}

uint32_t NodeTable::DeviceCount() const {
  return ClampDeviceCount(LoadLe32(m_view, kOffsetDeviceCount));
}
void NodeTable::SetDeviceCount(uint32_t count) { StoreLe32(m_view, kOffsetDeviceCount, count); }

bool NodeTable::SetPath(size_t index, const std::string& path) {
  if (index >= kMaxPaths || path.size() > kMaxPathChars) {
    return false;
  }
  uint8_t* slot = m_view + kOffsetPaths + index * kPathSlotBytes;
  // Clearing the whole slot also removes the tail of a longer path stored there before.
  std::memset(slot, 0, kPathSlotBytes);
  // The slot was zeroed and the path is shorter than it, so its terminator is there.
  std::memcpy(slot, path.data(), path.size());  // NOLINT(bugprone-not-null-terminated-result)
  return true;
}

std::string NodeTable::Path(size_t index) const {
  if (index >= kMaxPaths) {
    return std::string();
  }
  return ReadPathSlot(m_view + kOffsetPaths + index * kPathSlotBytes);
}

NodeTable::NoticeWindows NodeTable::ReadNoticeWindows() const {
  NoticeWindows windows{};
  const Lock hold(*this);
  for (size_t i = 0; i < kNoticeSlots; ++i) {
    windows[i] = LoadLe32(m_view, kOffsetNoticeWindows + 4 * i);
  }
  return windows;
}

bool NodeTable::AttachNoticeWindow(WindowHandle window) {
  const Lock hold(*this);
  for (size_t i = 0; i < kNoticeSlots; ++i) {
    const size_t at = kOffsetNoticeWindows + 4 * i;
    // Zero marks a free slot, so a window attached twice occupies two slots.
    if (LoadLe32(m_view, at) == 0) {
      StoreLe32(m_view, at, window);
      return true;
    }
  }
  return false;
}

void NodeTable::DetachNoticeWindow(WindowHandle window) {
  const Lock hold(*this);
  NoticeWindows kept{};
  size_t count = 0;
  for (size_t i = 0; i < kNoticeSlots; ++i) {
    const WindowHandle w = LoadLe32(m_view, kOffsetNoticeWindows + 4 * i);
    // Packing matters because BroadcastNotice stops at the first zero: detaching 7 from 5, 7, 9
    // leaves 5, 9, 0. Every duplicate of the window goes too.
    if (w != 0 && w != window) {
      kept[count++] = w;
    }
  }
  for (size_t i = 0; i < kNoticeSlots; ++i) {
    StoreLe32(m_view, kOffsetNoticeWindows + 4 * i, kept[i]);
  }
}

uint32_t NodeTable::WriteDeviceList(const std::vector<std::string>& paths) {
  uint32_t count = 0;
  for (const std::string& path : paths) {
    if (count == kMaxPaths) {
      break;
    }
    // A path that does not fit its slot is left out; the rest still get theirs.
    if (path.empty() || !SetPath(count, path)) {
      // The count stays put, so the next path that fits takes this slot and the list has no gaps.
      continue;
    }
    ++count;
  }
  SetDeviceCount(count);
  return count;
}

void NodeTable::CopyDeviceList(uint8_t* out) const {
  std::memcpy(out, m_view + kOffsetDeviceList, kDeviceListBytes);
}

void NodeTable::ZeroFill() {
  const Lock hold(*this);
  std::memset(m_view, 0, kBytes);
}

std::string NodeTable::ReadPathSlot(const uint8_t* slot) {
  // The search is bounded by the slot, so an unterminated path cannot run on into its neighbour.
  const void* end = std::memchr(slot, 0, kPathSlotBytes);
  if (end == nullptr) {
    return std::string();
  }
  return std::string(reinterpret_cast<const char*>(slot), static_cast<const uint8_t*>(end) - slot);
}

uint32_t NodeTable::ClampDeviceCount(uint32_t stored) {
  // The stored word is a signed count in the other processes' view; a negative
  // one is as good as none.
  if (static_cast<int32_t>(stored) < 0) {
    return 0;
  }
  // A stored 12 becomes 10, which keeps indexes below the count inside the path slots.
  return stored > kMaxPaths ? static_cast<uint32_t>(kMaxPaths) : stored;
}

}  // namespace lumoxa
