#pragma once
// The ring of equally sized frame slots that a stream's transfer thread fills
// one frame after the other, overwriting the oldest, and that the display,
// browsing and capture code copy from or read in place. The lock guards the
// slot bytes and the write index; the indices and flags can also be read
// without it (a frame stored in between only makes the next copy newer).

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

#include "platform/critical_section.h"

namespace lumoxa {

class Event;

class FrameRing {
 public:
  FrameRing() = default;
  ~FrameRing();
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  // Frees any ring held, then takes slotCount x frameBytes zero-filled bytes.
  // 1 on success; 0 (and no ring) for a size that is not positive, does not
  // fit in memory arithmetic, or cannot be had.
  int32_t AllocateRing(int32_t frameBytes, int32_t slotCount);
  void FreeRing();

  // Stores one completed read into the slot at the write index. The read
  // buffer is readBufferBytes long and the driver reported bytesTransferred
  // frame bytes written from offset 12 (the header not counted); the frame
  // area is the buffer less 12 header and 4 spare bytes. Nothing is stored when the status word is
  // negative, no byte was transferred, or there is no ring. Otherwise the
  // frame counts as stored: up to FrameBytes() of the bytes that arrived
  // after the header are copied (more are dropped), and a slot that a short
  // read did not fill is zeroed beyond what arrived, so it never shows the
  // slot's older frame. signal, when given, is set under the lock. Returns
  // whether a frame was stored.
  bool StoreFrame(const uint8_t* readBuffer, size_t readBufferBytes, uint32_t bytesTransferred,
                  Event* signal);

  // Copies FrameBytes() bytes of a slot into destination (which holds at least
  // that many). A negative slot means the newest; others are taken modulo the
  // slot count. 1 with *copiedSlot set, or 0 when the ring holds no data.
  int32_t CopyRingFrame(uint8_t* destination, int32_t slot, int32_t* copiedSlot);

  // Lets `read` look at a slot's FrameBytes() bytes where they lie, with no
  // copy: the slot (chosen as CopyRingFrame does) is held for the call, so
  // frames keep being stored into the other slots meanwhile, and a store
  // that comes round to the held slot waits for the call to end. `read`
  // must not call this ring. The slot read, or -1 when the ring holds no
  // data.
  int32_t ReadSlot(int32_t slot, const std::function<void(const uint8_t*, size_t)>& read) const;

  // The slot written last, or -1 when the ring holds no data.
  int32_t NewestIndex() const;
  // The slot written last (-1 when the ring holds no data) and the frames
  // stored so far, read together: a store between two separate reads would
  // pair one frame's count with another frame's slot.
  struct NewestFrame {
    int32_t slot = -1;
    int32_t received = 0;
  };
  NewestFrame Newest() const;
  // A failed read: the ring reports no data until the next stored frame.
  void ClearHasData();

  bool HasData() const { return m_hasData.load() != 0; }
  int32_t WriteIndex() const { return m_writeIndex.load(); }
  int32_t SlotCount() const { return m_slotCount.load(); }
  int32_t FrameBytes() const { return m_frameBytes.load(); }
  int32_t ReceivedCount() const { return m_receivedCount.load(); }
  void ResetReceivedCount() { m_receivedCount.store(0); }
  // The bytes of one slot, for tests and benchmarks that look inside; nullptr
  // for a slot outside the ring.
  const uint8_t* SlotForTest(int32_t slot) const;

 private:
  mutable CriticalSection m_lock;
  // Held by ReadSlot while it reads the slot in m_heldSlot in place; taken
  // after m_lock, never before it.
  mutable std::mutex m_readMutex;
  mutable std::atomic<int32_t> m_heldSlot{-1};
  uint8_t* m_memory = nullptr;
  size_t m_memoryBytes = 0;
  std::atomic<int32_t> m_slotCount{0};
  std::atomic<int32_t> m_frameBytes{0};
  std::atomic<int32_t> m_writeIndex{0};
  std::atomic<int32_t> m_hasData{0};
  std::atomic<int32_t> m_receivedCount{0};
};

}  // namespace lumoxa
