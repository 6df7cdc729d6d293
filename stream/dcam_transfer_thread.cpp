/*
 * Runs one camera stream on a worker thread: a wait for the start signal, attach and listen, a
 * loop of frame reads, and an orderly end. RunTransfer owns the descriptor and read buffers and
 * lends them to the helpers, so EndReception has to finish before they are freed. Other threads
 * steer the worker through atomic flags and events, and follow it through its state and counters.
 * Completed reads go through StoreFrame into the ring; a failed read parks the thread in Recover
 * until a stop or an exit.
 */
#include "stream/dcam_transfer_thread.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>

#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "protocol/request_codes.h"
#include "protocol/request_layouts.h"
#include "requests/driver_request.h"
#include "requests/request_bounds.h"

namespace lumoxa {

namespace {

std::unique_ptr<uint8_t[]> AllocateZeroed(uint32_t bytes) {
  if (bytes == 0) {
    return nullptr;
  }
  return std::unique_ptr<uint8_t[]>(new (std::nothrow) uint8_t[bytes]());
}

}  // namespace

// The worker uses the ring and other members of this class, which are destroyed before the base
// destructor runs, so it has to be ended here.
CDcamTransferThread::~CDcamTransferThread() { EndWorker(); }

void CDcamTransferThread::CreateFrameEvent() {
  // Later calls only reset the existing event, because pointers handed out by FrameEvent must stay
  // valid.
  if (m_frameEventOwner == nullptr) {
    m_frameEventOwner = std::make_unique<Event>(false, false);
    m_frameEvent.store(m_frameEventOwner.get());
  } else {
    m_frameEventOwner->Reset();
  }
}

bool CDcamTransferThread::StoreFrame(const uint8_t* readBuffer, size_t readBufferBytes,
                                     uint32_t bytesTransferred) {
  Event* signal = m_signalEachFrame.load() != 0 ? FrameEvent() : nullptr;
  return m_ring.StoreFrame(readBuffer, readBufferBytes, bytesTransferred, signal);
}

// The fields are loaded one by one, not as one snapshot. The count is loaded before the times, the
// reverse of the order CountCompletedRead writes them; keep both orders together.
TransferCounters CDcamTransferThread::Counters() const {
  TransferCounters counters;
  counters.framesCompleted = m_framesCompleted.load();
  counters.failedReads = m_failedReads.load();
  counters.firstFrameUs = m_firstFrameUs.load();
  counters.lastFrameUs = m_lastFrameUs.load();
  counters.receptionFailure = m_receptionFailure.load();
  counters.failedRequestResult = m_failedRequestResult.load();
  const int64_t dropped = m_driverDropped.load();
  // A driver count of 12 with 5 at the reset gives 7; a count that fell to 3 gives 0 instead of
  // -2.
  counters.framesDroppedNoRead =
      dropped < 0 ? -1 : std::max<int64_t>(dropped - m_driverDroppedAtReset.load(), 0);
  return counters;
}

void CDcamTransferThread::ResetCounters() {
  m_framesCompleted.store(0);
  m_failedReads.store(0);
  m_firstFrameUs.store(-1);
  m_lastFrameUs.store(-1);
  // An uncounted -1 becomes a base of 0; kept as -1 it would turn a later driver count of 4 into
  // 5.
  m_driverDroppedAtReset.store(std::max<int64_t>(m_driverDropped.load(), 0));
}

void CDcamTransferThread::CountCompletedRead() {
  const int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::steady_clock::now().time_since_epoch())
                          .count();
  // The times first, so a reader that sees the count sees times at least as new.
  int64_t none = -1;
  // Succeeds only while the value is still -1, so the first time stays until ResetCounters.
  m_firstFrameUs.compare_exchange_strong(none, now);
  m_lastFrameUs.store(now);
  m_framesCompleted.fetch_add(1);
  m_driverDropped.store(m_transferHandle.FramesDroppedNoRead(m_readResourceHandle));
}

void CDcamTransferThread::NoteFailure(ReceptionFailure failure, int32_t result) {
  // The result goes first, so a reader that sees the new failure also sees its code; Counters
  // loads them in the opposite order.
  m_failedRequestResult.store(result);
  m_receptionFailure.store(failure);
}

void CDcamTransferThread::RunTransfer() {
  NoteFailure(ReceptionFailure::kNone, 0);
  SetState(TransferState::kWaitingStart);
  m_startEvent.Wait(kInfinite);
  // Ended before the ring was ever started: nothing to attach.
  if (m_quit.load() != 0 && m_stopRequest.load() == 0) {
    // If a stop was requested as well, the thread goes on instead: it attaches and listens,
    // ReceiveFrames returns at once and EndReception sends the stop.
    SetState(TransferState::kReady);
    return;
  }

  const uint32_t descriptorBytes = DescriptorBufferBytes();
  std::unique_ptr<uint8_t[]> descriptors = AllocateZeroed(descriptorBytes);
  if (descriptors == nullptr || m_frameBytes <= 0) {
    NoteFailure(ReceptionFailure::kNoMemory, 0);
    SetState(TransferState::kFailed);
    return;
  }
  BuildDescriptors(descriptors.get(), descriptorBytes, nullptr);

  if (!AttachAndListen(descriptors.get(), descriptorBytes)) {
    SetState(TransferState::kFailed);
    return;
  }

  // Summed in 64 bits so that the header cannot wrap the size; a total beyond 32 bits leaves the
  // buffer null and takes the same path as a failed allocation.
  const uint64_t readBytes = static_cast<uint64_t>(m_frameBytes) + kReadFrameHeaderBytes;
  std::unique_ptr<uint8_t[]> readBuffer;
  if (readBytes <= std::numeric_limits<uint32_t>::max()) {
    readBuffer = AllocateZeroed(static_cast<uint32_t>(readBytes));
  }
  if (readBuffer == nullptr) {
    // The attach still holds the descriptor buffer; take it back first.
    m_transferHandle.CancelIo();
    WaitRecordDone(m_attachRecord);
    NoteFailure(ReceptionFailure::kNoMemory, 0);
    SetState(TransferState::kFailed);
    return;
  }

  m_loopActive.store(1);
  SetState(TransferState::kReceiving);
  // Needed before the first read, since each read request and the driver's dropped count are
  // addressed by it.
  m_readResourceHandle = LoadLe32(descriptors.get(), kDescriptorBufferOffsetResource);
  ReceiveFrames(readBuffer.get(), static_cast<uint32_t>(readBytes));
  EndReception(descriptors.get());
  readBuffer.reset();
  descriptors.reset();
  m_loopActive.store(0);
  // This also replaces the kFailed set by Recover; the noted failure stays readable until the next
  // run clears it.
  SetState(TransferState::kReady);
}

bool CDcamTransferThread::AttachAndListen(uint8_t* descriptors, uint32_t descriptorBytes) {
  m_attachEvent.Reset();
  const int32_t attach = DriverRequest::IssuePending(m_transferHandle, BUSREQ_ATTACH_BUFFERS,
                                                     descriptors, descriptorBytes, &m_attachRecord);
  // Any other code means nothing was left pending, so the caller may free the descriptors without
  // a cancel.
  if (attach != kErrorSuccess && attach != kErrorIoPending) {
    NoteFailure(ReceptionFailure::kAttachFailed, attach);
    return false;
  }

  uint8_t listen[kListenBytes] = {};
  StoreLe32(listen, kListenOffsetResource, LoadLe32(descriptors, kDescriptorBufferOffsetResource));
  // The buffer may live on the stack because IssueWaited returns only after the driver let go of
  // it. Listen takes the default bound, 500 ms.
  const int32_t listened =
      DriverRequest::IssueWaited(m_transferHandle, BUSREQ_LISTEN, listen, kListenBytes);
  if (listened == kErrorSuccess) {
    return true;
  }
  NoteFailure(ReceptionFailure::kListenFailed, listened);
  // The descriptor buffer is freed on return: the driver must let go of it.
  m_transferHandle.CancelIo();
  WaitRecordDone(m_attachRecord);
  return false;
}

void CDcamTransferThread::ReceiveFrames(uint8_t* readBuffer, uint32_t readBufferBytes) {
  if (m_stopRequest.load() != 0) {
    return;
  }
  do {
    // An exit without a stop leaves the loop condition true, so it is caught here, also after
    // Recover returns.
    if (m_quit.load() != 0) {
      break;
    }
    // The driver answers into the same buffer, so the request fields are written again for each
    // read.
    StoreLe32(readBuffer, kReadFrameOffsetResource, m_readResourceHandle);
    StoreLe32(readBuffer, kReadFrameOffsetStatus, 0);
    StoreLe32(readBuffer, kReadFrameOffsetFrameBytes, static_cast<uint32_t>(m_frameBytes));
    // Resetting after the issue could erase the signal of a read that had already completed.
    m_readEvent.Reset();
    const int32_t result = DriverRequest::IssuePending(m_transferHandle, BUSREQ_READ_FRAME,
                                                       readBuffer, readBufferBytes, &m_readRecord);
    if (result == kErrorSuccess) {
      CountCompletedRead();
      StoreFrame(readBuffer, readBufferBytes, m_readRecord.BytesTransferred());
    } else if (result == kErrorIoPending) {
      // The stopper sets its flag before it signals this event, so a flag
      // seen here also covers a signal that came before the reset above.
      while (!m_readRecord.IsComplete() && !StopOrQuit()) {
        m_readEvent.Wait(kInfinite);
        if (!m_readRecord.IsComplete() && !StopOrQuit()) {
          // A wake with neither completion nor flag is stale, and the manual-reset event would
          // make the loop spin. The loop condition is tested again after the reset, so whatever
          // arrived just before it is still seen.
          m_readEvent.Reset();
        }
      }
      if (!m_readRecord.IsComplete()) {
        // The driver still holds the read buffer here; EndReception cancels the read and waits for
        // it.
        break;  // stopped or ended while the read pends
      }
      if (m_readRecord.Result() != kErrorSuccess) {
        Recover(m_readRecord.Result());
      } else if (!StopOrQuit() && m_readRecord.BytesTransferred() != 0) {
        // A pended read that returned 0 bytes, or finished after a stop or exit was asked for, is
        // neither counted nor stored.
        CountCompletedRead();
        StoreFrame(readBuffer, readBufferBytes, m_readRecord.BytesTransferred());
      }
    } else {
      Recover(result);
    }
  } while (m_stopRequest.load() == 0);
}

void CDcamTransferThread::Recover(int32_t result) {
  m_failedReads.fetch_add(1);
  NoteFailure(ReceptionFailure::kReadFailed, result);
  m_transferHandle.Close();
  if (m_transferHandle.Open(m_devicePath, true) != kErrorSuccess) {
    m_keepOpen.store(0);
  }
  SetState(TransferState::kFailed);
  // Cleared before the signal, so a woken WaitForFrame finds no data and returns -1 at once
  // instead of running into its time-out.
  m_ring.ClearHasData();
  if (Event* frameEvent = FrameEvent()) {
    frameEvent->Set();
  }
  // Only a stop or an exit signals the start event now.
  m_startEvent.Wait(kInfinite);
}

void CDcamTransferThread::EndReception(const uint8_t* descriptors) {
  // The stop request is read first: the stopper writes keep-open before it.
  const bool stopped = m_stopRequest.load() != 0;
  // Closing here makes the IsOpen tests below skip both the stop and the detach.
  if (m_keepOpen.load() == 0 && m_transferHandle.IsOpen()) {
    m_transferHandle.Close();
  }
  if (stopped && m_transferHandle.IsOpen()) {
    uint8_t stop[kStopBytes] = {};
    StoreLe32(stop, kStopOffsetResource, m_readResourceHandle);
    // The bound grows with the frame: 614400 bytes in packets of 2560 are 240 packets or 30 ms,
    // giving 250 + 3 x 30 = 340 ms. The result is not used, as the cancel follows either way.
    DriverRequest::IssueWaitedFor(m_transferHandle, BUSREQ_STOP, stop, kStopBytes,
                                  RequestBounds::ForStop(m_frameBytes, m_bytesPerPacket));
    // Ends the attach, which stays pending for the whole stream, and a read the stop left open.
    m_transferHandle.CancelIo();
  }
  if (!stopped && m_transferHandle.IsOpen()) {
    uint8_t detach[kDetachBytes] = {};
    StoreLe32(detach, kDetachOffsetResource,
              LoadLe32(descriptors, kDescriptorBufferOffsetResource));
    StoreLe32(detach, kDetachOffsetCount, LoadLe32(descriptors, kDescriptorBufferOffsetCount));
    DriverRequest::IssueWaited(m_transferHandle, BUSREQ_DETACH_BUFFERS, detach, kDetachBytes);
  }
  // Both buffers are freed next; a request the driver still holds (a read
  // left pending by an exit without a stop) is cancelled and waited for.
  if (!m_attachRecord.IsComplete() || !m_readRecord.IsComplete()) {
    if (m_transferHandle.IsOpen()) {
      m_transferHandle.CancelIo();
    }
  }
  WaitRecordDone(m_attachRecord);
  WaitRecordDone(m_readRecord);
}

}  // namespace lumoxa
