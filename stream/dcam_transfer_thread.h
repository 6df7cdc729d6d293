#pragma once
// The camera's transfer thread: after the frame ring is started it keeps one
// BUSREQ_READ_FRAME pending at a time, each completion being one whole frame,
// and stores every frame in its FrameRing.

#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/event.h"
#include "stream/frame_ring.h"
#include "stream/isoch_transfer_thread.h"

namespace lumoxa {

// Why a stream's reception stopped or never began; kNone while it runs (or
// before it was started).
enum class ReceptionFailure : int32_t {
  kNone = 0,
  kNoMemory = 1,      // no descriptor or read buffer could be had
  kAttachFailed = 2,  // the driver refused the descriptor buffer
  kListenFailed = 3,  // the driver refused or did not answer the listen
  kReadFailed = 4,    // a frame read failed while receiving (the stream waits for a stop)
};

// What a stream's reads came to since the last ResetCounters.
struct TransferCounters {
  int64_t framesCompleted = 0;  // reads the driver completed successfully
  int64_t framesDroppedNoRead =
      0;                    // the driver's frames that found no read pending; -1: not counted
  int64_t failedReads = 0;  // reads that failed (each one a recovery)
  // When the first and the last of the completed reads came back, in
  // microseconds of the steady clock; -1 before the first.
  int64_t firstFrameUs = -1;
  int64_t lastFrameUs = -1;
  // Why the reception stopped or never began, and the driver's result code
  // of the request that failed (0 when none or not a request).
  ReceptionFailure receptionFailure = ReceptionFailure::kNone;
  int32_t failedRequestResult = 0;
};

class CDcamTransferThread : public CIsochTransferThread {
 public:
  CDcamTransferThread() = default;
  ~CDcamTransferThread() override;

  // Waits for the start event, attaches the descriptor buffer, listens and
  // reads frames until it is stopped, ended or a read fails.
  void RunTransfer() override;

  // The frame event (auto-reset, unsignalled). Created once by the camera's
  // receive start; it lives as long as the thread object, so a display that
  // waits on it never outlives it.
  void CreateFrameEvent();
  Event* FrameEvent() const { return m_frameEvent.load(); }

  // The camera object this stream belongs to; stream/ never looks inside it.
  void SetOwner(void* owner) { m_owner.store(owner); }
  void* Owner() const { return m_owner.load(); }

  void SetSignalEachFrame(int32_t on) { m_signalEachFrame.store(on != 0 ? 1 : 0); }
  int32_t SignalEachFrame() const { return m_signalEachFrame.load(); }

  // Ring operations of the camera's stream.
  int32_t AllocateRing(int32_t frameBytes, int32_t slotCount) {
    return m_ring.AllocateRing(frameBytes, slotCount);
  }
  // Stores one completed read; signals the frame event when each frame is to
  // be signalled.
  bool StoreFrame(const uint8_t* readBuffer, size_t readBufferBytes, uint32_t bytesTransferred);
  int32_t CopyRingFrame(uint8_t* destination, int32_t slot, int32_t* copiedSlot) {
    return m_ring.CopyRingFrame(destination, slot, copiedSlot);
  }
  FrameRing& Ring() { return m_ring; }
  const FrameRing& Ring() const { return m_ring; }

  // Written by the transfer thread, read from any thread.
  TransferCounters Counters() const;
  // Starts the counts again from 0 (a new transmission).
  void ResetCounters();

  // The bytes the ring's start noted for one transfer.
  void SetTransferTotal(int32_t bytes) { m_transferTotal.store(bytes); }
  int32_t TransferTotal() const { return m_transferTotal.load(); }

 private:
  // Attach stays pending for the whole stream; false when it or the listen
  // failed (the failure noted).
  bool AttachAndListen(uint8_t* descriptors, uint32_t descriptorBytes);
  void NoteFailure(ReceptionFailure failure, int32_t result);
  void ReceiveFrames(uint8_t* readBuffer, uint32_t readBufferBytes);
  // A failed read (its result): the handle is reopened and the thread waits
  // for a stop or an exit.
  void Recover(int32_t result);
  void CountCompletedRead();
  void EndReception(const uint8_t* descriptors);

  // Word 0 of the attached descriptor buffer, repeated in every read and the stop.
  uint32_t m_readResourceHandle = 0;
  std::unique_ptr<Event> m_frameEventOwner;
  std::atomic<Event*> m_frameEvent{nullptr};
  std::atomic<void*> m_owner{nullptr};
  std::atomic<int32_t> m_signalEachFrame{0};
  std::atomic<int32_t> m_transferTotal{0};
  std::atomic<int64_t> m_framesCompleted{0};
  std::atomic<int64_t> m_failedReads{0};
  std::atomic<int64_t> m_firstFrameUs{-1};
  std::atomic<int64_t> m_lastFrameUs{-1};
  // Written by the transfer thread before it enters kFailed, so a reader that
  // sees that state sees why.
  std::atomic<ReceptionFailure> m_receptionFailure{ReceptionFailure::kNone};
  std::atomic<int32_t> m_failedRequestResult{0};
  // The driver's count is for the whole resource; the reset keeps where it stood.
  std::atomic<int64_t> m_driverDropped{-1};
  std::atomic<int64_t> m_driverDroppedAtReset{0};
  FrameRing m_ring;
};

}  // namespace lumoxa
