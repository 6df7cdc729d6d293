/*
 * Runs the camera's receive operations by finding a channel's thread in the transfer-thread list
 * and acting on that thread, its frame ring and its frame event. Starting a ring prepares the
 * thread and signals its start event; readers then wait on the frame event and fetch a slot from
 * the ring. The functions keep no state of their own: what they share lives in the list and its
 * threads. AttachReceiver has to come before WaitForFrame, which gives -1 at once while the thread
 * has no frame event.
 */
#include "stream/dcam_streams.h"

#include <memory>
#include <vector>

#include "requests/request_bounds.h"
#include "stream/dcam_transfer_thread.h"

namespace lumoxa {

namespace {

// The cast gives null both for a channel without a thread and for a thread of another type, so
// callers need one check. The returned shared pointer keeps the thread object alive while a caller
// uses it, even if the list drops it meanwhile.
std::shared_ptr<CDcamTransferThread> FindCamera(TransferThreadList& list, int32_t channel) {
  return std::dynamic_pointer_cast<CDcamTransferThread>(list.FindShared(channel));
}

}  // namespace

// The shared reference ends with this call, so the raw pointer is good only while something else,
// such as the list, still holds the thread.
CDcamTransferThread* DcamStreams::Find(TransferThreadList& list, int32_t channel) {
  return FindCamera(list, channel).get();
}

int32_t DcamStreams::AttachReceiver(TransferThreadList& list, int32_t channel, void* owner) {
  std::shared_ptr<CDcamTransferThread> thread = FindCamera(list, channel);
  if (thread == nullptr) {
    return 0;
  }
  thread->CreateFrameEvent();
  thread->SetOwner(owner);
  return 1;
}

int32_t DcamStreams::StopReceive(TransferThreadList& list, int32_t channel, int32_t keepOpen) {
  std::shared_ptr<CIsochTransferThread> thread = list.FindShared(channel);
  if (thread == nullptr) {
    return 0;
  }
  thread->m_continuousFlag.store(0);
  list.StopIsochTransfer(channel, keepOpen);
  return 1;
}

void DcamStreams::StopAllStreams(TransferThreadList& list, int32_t keepOpen) {
  // The channels are taken first: ending a thread deletes it.
  std::vector<int32_t> channels;
  for (const CIsochTransferThread* thread : list.Threads()) {
    channels.push_back(thread->m_channel);
  }
  for (const int32_t channel : channels) {
    StopReceive(list, channel, keepOpen);
    list.EndIsochTransfer(channel);
  }
  list.EndAll();
}

int32_t DcamStreams::StartFrameRing(TransferThreadList& list, int32_t channel, int32_t frameBytes,
                                    int32_t slotCount, int32_t signalAll) {
  std::shared_ptr<CDcamTransferThread> thread = FindCamera(list, channel);
  if (thread == nullptr) {
    return 0;
  }
  // The ring comes first, so that a failed allocation returns before the state, the continuous
  // flag or the start event is touched.
  if (thread->AllocateRing(frameBytes, slotCount) == 0) {
    return 0;
  }
  // Set before the start event: once signalled, the thread may move on at any moment, and a later
  // write here could put it back to kWaitingStart.
  thread->SetState(TransferState::kWaitingStart);
  thread->m_continuousFlag.store(1);
  thread->SetTransferTotal(frameBytes);
  SetFrameSignalling(list, signalAll);
  thread->m_startEvent.Set();
  // The attach and listen that end this wait are bounded requests; the
  // bound here is only a guard, as the stop's.
  thread->WaitWhileState(
      [&thread](TransferState state) {
        // For 614400-byte frames in 2560-byte packets, 240 cycles make 30 ms, so the bound is 250
        // + 90 + 1000 + 2000 ms plus four cancel grace times. The wait's outcome isn't examined,
        // so running out of time also returns 1.
        return state == TransferState::kWaitingStart && thread->Settled() == 0;
      },
      RequestBounds::ForStreamStop(thread->m_frameBytes, thread->m_bytesPerPacket) +
          RequestBounds::kThreadGuardMs);
  return 1;
}

void DcamStreams::SetFrameSignalling(TransferThreadList& list, int32_t signalAll) {
  std::vector<std::shared_ptr<CIsochTransferThread>> threads = list.SharedThreads();
  for (size_t i = 0; i < threads.size(); ++i) {
    auto* camera = dynamic_cast<CDcamTransferThread*>(threads[i].get());
    if (camera == nullptr) {
      continue;
    }
    // The position counts every thread in the list, not just camera threads. With three camera
    // threads and signalAll 0, the values are 0, 0, 1.
    camera->SetSignalEachFrame(signalAll != 0 || i + 1 == threads.size() ? 1 : 0);
  }
}

int32_t DcamStreams::WaitForFrame(TransferThreadList& list, int32_t channel, uint32_t timeoutMs) {
  std::shared_ptr<CDcamTransferThread> thread = FindCamera(list, channel);
  if (thread == nullptr) {
    return -1;
  }
  Event* frameEvent = thread->FrameEvent();
  if (frameEvent == nullptr || frameEvent->Wait(timeoutMs) != kWaitObject0) {
    return -1;
  }
  // Read after the wait, so the slot may be newer than the frame that set the event.
  return thread->Ring().NewestIndex();
}

void DcamStreams::WakeFrameWaiter(TransferThreadList& list, int32_t channel) {
  std::shared_ptr<CDcamTransferThread> thread = FindCamera(list, channel);
  Event* frameEvent = thread != nullptr ? thread->FrameEvent() : nullptr;
  if (frameEvent != nullptr) {
    frameEvent->Set();
  }
}

int32_t DcamStreams::CopyFrame(TransferThreadList& list, int32_t channel, uint8_t* destination,
                               int32_t slot) {
  std::shared_ptr<CDcamTransferThread> thread = FindCamera(list, channel);
  if (thread == nullptr) {
    return -1;
  }
  int32_t copied = -1;
  if (thread->CopyRingFrame(destination, slot, &copied) == 0) {
    return -1;
  }
  return copied;
}

int32_t DcamStreams::ReadFrameInPlace(TransferThreadList& list, int32_t channel, int32_t slot,
                                      const std::function<void(const uint8_t*, size_t)>& read) {
  std::shared_ptr<CDcamTransferThread> thread = FindCamera(list, channel);
  if (thread == nullptr) {
    return -1;
  }
  return thread->Ring().ReadSlot(slot, read);
}

int32_t DcamStreams::ReceivedCount(TransferThreadList& list, int32_t channel) {
  std::shared_ptr<CDcamTransferThread> thread = FindCamera(list, channel);
  // -1 means no camera thread, which keeps it apart from 0, a stream without frames so far.
  return thread == nullptr ? -1 : thread->Ring().ReceivedCount();
}

void DcamStreams::ResetForTransmission(TransferThreadList& list, int32_t channel) {
  std::shared_ptr<CDcamTransferThread> thread = FindCamera(list, channel);
  if (thread == nullptr) {
    return;
  }
  thread->Ring().ResetReceivedCount();
  thread->ResetCounters();
  if (Event* frameEvent = thread->FrameEvent()) {
    frameEvent->Reset();
  }
}

}  // namespace lumoxa
