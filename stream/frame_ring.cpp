#include "stream/frame_ring.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "platform/byte_order.h"
#include "platform/event.h"
#include "platform/zeroed_pages.h"
#include "protocol/request_layouts.h"

namespace lumoxa {

FrameRing::~FrameRing() { FreeRing(); }

int32_t FrameRing::AllocateRing(int32_t frameBytes, int32_t slotCount) {
  ScopedLock lock(m_lock);
  // FreeRing takes m_lock again while it is held here, so the lock has to be re-entrant. Freeing
  // comes before the size check, so a refused size also leaves the ring empty.
  FreeRing();
  if (frameBytes <= 0 || slotCount <= 0) {
    return 0;
  }
  const size_t slotBytes = static_cast<size_t>(frameBytes);
  const size_t slots = static_cast<size_t>(slotCount);
  // Dividing avoids the overflow that multiplying first could cause: with a 32-bit size_t and
  // slots of 1,000,000 bytes the limit is 4294, so 4295 slots are refused.
  if (slots > std::numeric_limits<size_t>::max() / slotBytes) {
    return 0;
  }
  uint8_t* memory = ZeroedPages::Allocate(slots * slotBytes);
  if (memory == nullptr) {
    return 0;
  }
  m_memory = memory;
  m_memoryBytes = slots * slotBytes;
  m_slotCount.store(slotCount);
  m_frameBytes.store(frameBytes);
  m_writeIndex.store(0);
  m_hasData.store(0);
  return 1;
}

void FrameRing::FreeRing() {
  ScopedLock lock(m_lock);
  // Not while a reader looks at a slot in place.
  std::lock_guard<std::mutex> reading(m_readMutex);
  ZeroedPages::Free(m_memory, m_memoryBytes);
  m_memory = nullptr;
  m_memoryBytes = 0;
  m_slotCount.store(0);
  m_frameBytes.store(0);
  m_writeIndex.store(0);
  m_hasData.store(0);
}

bool FrameRing::StoreFrame(const uint8_t* readBuffer, size_t readBufferBytes,
                           uint32_t bytesTransferred, Event* signal) {
  // kReadFrameHeaderBytes counts the 12 header bytes and the 4 spare ones.
  if (readBuffer == nullptr || readBufferBytes < kReadFrameHeaderBytes) {
    return false;
  }
  if (static_cast<int32_t>(LoadLe32(readBuffer, kReadFrameOffsetStatus)) < 0) {
    return false;
  }
  if (bytesTransferred == 0) {
    return false;
  }

  // The frame bytes the driver says it wrote after the header, never more
  // than the buffer's frame area holds.
  const size_t arrived =
      std::min<size_t>(bytesTransferred, readBufferBytes - kReadFrameHeaderBytes);

  ScopedLock lock(m_lock);
  if (m_memory == nullptr) {
    return false;
  }
  const size_t slotBytes = static_cast<size_t>(m_frameBytes.load());
  const int32_t slotCount = m_slotCount.load();
  const int32_t index = m_writeIndex.load();
  uint8_t* slot = m_memory + static_cast<size_t>(index) * slotBytes;
  // With m_lock held no new reader can take the slot after this check, and the reader waited for
  // does not need m_lock to finish, so the two cannot block each other.
  if (m_heldSlot.load() == index) {
    // A reader looks at this very slot in place: the whole ring came round
    // during one read. Wait for it to finish.
    std::lock_guard<std::mutex> reading(m_readMutex);
  }
  // With 1000 bytes arrived, a slot of 800 takes the first 800, while a slot of 1024 takes all
  // 1000 and has its last 24 zeroed.
  const size_t copied = std::min(arrived, slotBytes);
  std::memcpy(slot, readBuffer + kReadFrameOffsetData, copied);
  if (copied < slotBytes) {
    std::memset(slot + copied, 0, slotBytes - copied);
  }

  // The index moves before the flag goes up. In the other order, an unlocked NewestIndex call
  // during the first store could see data with the index still 0 and name the last slot, which is
  // empty.
  m_writeIndex.store(index + 1 >= slotCount ? 0 : index + 1);
  m_hasData.store(1);
  m_receivedCount.fetch_add(1);
  if (signal != nullptr) {
    signal->Set();
  }
  return true;
}

int32_t FrameRing::CopyRingFrame(uint8_t* destination, int32_t slot, int32_t* copiedSlot) {
  ScopedLock lock(m_lock);
  if (m_memory == nullptr || m_hasData.load() == 0 || destination == nullptr) {
    return 0;
  }
  const int32_t slotCount = m_slotCount.load();
  // In a ring of 8, slot 10 means slot 2.
  int32_t index = slot < 0 ? NewestIndex() : slot % slotCount;
  if (index < 0) {
    return 0;
  }
  const size_t slotBytes = static_cast<size_t>(m_frameBytes.load());
  std::memcpy(destination, m_memory + static_cast<size_t>(index) * slotBytes, slotBytes);
  if (copiedSlot != nullptr) {
    *copiedSlot = index;
  }
  return 1;
}

int32_t FrameRing::ReadSlot(int32_t slot,
                            const std::function<void(const uint8_t*, size_t)>& read) const {
  std::unique_lock<std::mutex> reading(m_readMutex, std::defer_lock);
  const uint8_t* bytes = nullptr;
  size_t slotBytes = 0;
  int32_t index = -1;
  {
    ScopedLock lock(m_lock);
    if (m_memory == nullptr || m_hasData.load() == 0) {
      return -1;
    }
    const int32_t slotCount = m_slotCount.load();
    index = slot < 0 ? NewestIndex() : slot % slotCount;
    if (index < 0) {
      return -1;
    }
    // Locked while m_lock is still held, so neither a store nor FreeRing can reach the slot
    // between choosing it and holding it. The lock then lasts until the method returns.
    reading.lock();
    m_heldSlot.store(index);
    slotBytes = static_cast<size_t>(m_frameBytes.load());
    bytes = m_memory + static_cast<size_t>(index) * slotBytes;
  }
  read(bytes, slotBytes);
  m_heldSlot.store(-1);
  return index;
}

int32_t FrameRing::NewestIndex() const {
  if (m_hasData.load() == 0) {
    return -1;
  }
  const int32_t slotCount = m_slotCount.load();
  if (slotCount <= 0) {
    return -1;
  }
  const int32_t writeIndex = m_writeIndex.load();
  // In a ring of 4, write index 0 means the last store went to slot 3.
  return writeIndex == 0 ? slotCount - 1 : writeIndex - 1;
}

FrameRing::NewestFrame FrameRing::Newest() const {
  ScopedLock lock(m_lock);
  return NewestFrame{NewestIndex(), m_receivedCount.load()};
}

void FrameRing::ClearHasData() {
  ScopedLock lock(m_lock);
  // The write index and slot bytes stay as they are, so the next frame goes where it would have
  // gone anyway.
  m_hasData.store(0);
}

const uint8_t* FrameRing::SlotForTest(int32_t slot) const {
  ScopedLock lock(m_lock);
  if (m_memory == nullptr || slot < 0 || slot >= m_slotCount.load()) {
    return nullptr;
  }
  return m_memory + static_cast<size_t>(slot) * static_cast<size_t>(m_frameBytes.load());
}

}  // namespace lumoxa
