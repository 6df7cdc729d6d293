#pragma once
// The camera's stream operations on a transfer-thread list: the camera object
// forwards its receive start and stop, its frame-ring start and its frame
// access here, naming each stream by its channel (the camera's device index).
// Threads of the list that are not CDcamTransferThread have no ring and are
// treated as absent by the ring operations.
//
// Calling order for one stream: TransferThreadList::StartIsochTransfer ->
// AttachReceiver -> StartFrameRing -> frames flow (WaitForFrame, CopyFrame)
// -> StopReceive(channel, 1) -> TransferThreadList::EndIsochTransfer.
// StopAllStreams may replace the last two at any time.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "stream/transfer_thread_list.h"

namespace lumoxa {

class CDcamTransferThread;

class DcamStreams {
 public:
  // After a successful StartIsochTransfer: gives the channel's thread its
  // frame event (auto-reset, unsignalled) and its owner. 1, or 0 when the
  // channel has no camera thread.
  static int32_t AttachReceiver(TransferThreadList& list, int32_t channel, void* owner);

  // Clears the thread's continuous flag and stops its transfer (returns when
  // stopped). 0 when the channel has no thread, else 1.
  static int32_t StopReceive(TransferThreadList& list, int32_t channel, int32_t keepOpen);

  // Stops and ends every thread in list order and leaves the list empty.
  // keepOpen is 1 while the camera table holds a camera, else 0 (the threads
  // then close their handles).
  static void StopAllStreams(TransferThreadList& list, int32_t keepOpen);

  // Allocates the channel's ring (slotCount x frameBytes, zero-filled), turns
  // on the continuous flag, sets the frame signalling and starts the thread;
  // returns once it has left kWaitingStart. 1 when the ring is allocated and the
  // thread was told to start (also when it then failed), 0 when the channel
  // has no camera thread or the ring cannot be had (size not positive, too
  // large to multiply, or no memory).
  static int32_t StartFrameRing(TransferThreadList& list, int32_t channel, int32_t frameBytes,
                                int32_t slotCount, int32_t signalAll);

  // signalAll nonzero: every thread signals each frame; 0: only the last
  // thread of the list does.
  static void SetFrameSignalling(TransferThreadList& list, int32_t signalAll);

  // Waits up to timeoutMs for the channel's frame event. The newest stored
  // slot, or -1 (no thread, no frame in time, or the ring holds no data, as
  // after a failed read).
  static int32_t WaitForFrame(TransferThreadList& list, int32_t channel, uint32_t timeoutMs);
  // Ends a WaitForFrame on the channel's stream at once, as a frame would
  // (the waiter finds the newest frame again); nothing without a stream.
  static void WakeFrameWaiter(TransferThreadList& list, int32_t channel);

  // Copies a slot (-1 = the newest; others modulo the slot count) into
  // destination, which holds at least the ring's frame bytes. The slot
  // copied, or -1 when the channel has no thread or the ring no data.
  static int32_t CopyFrame(TransferThreadList& list, int32_t channel, uint8_t* destination,
                           int32_t slot);

  // Lets `read` look at a slot's bytes in place (FrameRing::ReadSlot). The
  // slot read, or -1 when the channel has no thread or the ring no data.
  static int32_t ReadFrameInPlace(TransferThreadList& list, int32_t channel, int32_t slot,
                                  const std::function<void(const uint8_t*, size_t)>& read);

  // Frames stored since the last reset; -1 when the channel has no thread.
  static int32_t ReceivedCount(TransferThreadList& list, int32_t channel);
  // For a new transmission: received count and transfer counters 0 and the frame event reset, so
  // that a wait does not return at once on a signal left from before.
  static void ResetForTransmission(TransferThreadList& list, int32_t channel);

  // The channel's first thread as a camera thread, or nullptr.
  static CDcamTransferThread* Find(TransferThreadList& list, int32_t channel);
};

}  // namespace lumoxa
