/*
 * Runs one stream's worker from taking the bus resources to giving them back. CreateThread and
 * ResumeThread start InitInstance, which calls AllocateResources, RunTransfer and FreeResources in
 * turn and then stays alive until the exit event is set. Other threads steer it by setting a flag
 * and then signalling an event, and follow it through SetState and WaitWhileState. RequestExit has
 * to come before JoinThread, because the routine does not return without the exit event.
 */
#include "stream/isoch_transfer_thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>

#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "protocol/request_codes.h"
#include "protocol/request_layouts.h"
#include "requests/driver_request.h"

namespace lumoxa {

namespace {

// Upper limit on one sleep in WaitWhileState, so a condition that changes without a notification
// is still noticed.
constexpr auto kPollInterval = std::chrono::milliseconds(100);

// One buffer layout serves all three free requests; the value is a driver handle for bandwidth and
// resources, but the channel number for a channel. The result is dropped, so a failed free does
// not keep the caller from giving back the rest.
void IssueFree(DeviceHandle& handle, uint32_t code, uint32_t value) {
  uint8_t buffer[kFreeBytes] = {};
  StoreLe32(buffer, kFreeOffsetHandle, value);
  DriverRequest::IssueWaited(handle, code, buffer, kFreeBytes);
}

}  // namespace

CIsochTransferThread::CIsochTransferThread() = default;

CIsochTransferThread::~CIsochTransferThread() { EndWorker(); }

void CIsochTransferThread::EndWorker() {
  // The owner normally joins before deleting; a thread that was never resumed
  // is let go here so that it returns at once.
  if (m_worker != nullptr && !m_worker->HasEnded()) {
    // The quit flag has to be up before the resume below, so that a thread that never ran returns
    // from InitInstance without opening the device. Without the resume, the join would wait for a
    // thread that cannot end.
    RequestExit();
    if (!m_resumed) {
      m_resumed = true;
      m_worker->Resume();
    }
    m_worker->Join();
  }
}

// Takes things in the order handle, bandwidth, channel, resource, and each failure gives back what
// was taken before it. Since the handle is closed on failure, the later FreeResources call in
// InitInstance finds nothing to do.
int32_t CIsochTransferThread::AllocateResources() {
  if (m_transferHandle.Open(m_devicePath, true) != kErrorSuccess) {
    return 0;
  }

  uint8_t hostInfo[kHostInfoBytes] = {};
  StoreLe32(hostInfo, kHostInfoOffsetLevel, kHostInfoLevelCaps);
  StoreLe32(hostInfo, kHostInfoOffsetSize, kHostInfoBytes);
  // The buffer carries the question in and the answer out, so the capabilities are read from the
  // same bytes afterwards.
  if (DriverRequest::IssueWaited(m_transferHandle, BUSREQ_HOST_INFO, hostInfo, kHostInfoBytes) !=
      kErrorSuccess) {
    m_transferHandle.Close();
    return 0;
  }
  m_hostCapabilities = LoadLe32(hostInfo, kHostInfoOffsetCaps);

  if (m_reserveFlag != 0) {
    uint8_t bandwidth[kBandwidthBytes] = {};
    StoreLe32(bandwidth, kBandwidthOffsetBytesPerPacket, static_cast<uint32_t>(m_bytesPerPacket));
    StoreLe32(bandwidth, kBandwidthOffsetSpeed, static_cast<uint32_t>(m_speedFlag));
    if (DriverRequest::IssueWaited(m_transferHandle, BUSREQ_ALLOC_BANDWIDTH, bandwidth,
                                   kBandwidthBytes) != kErrorSuccess) {
      m_transferHandle.Close();
      return 0;
    }
    m_bandwidthHandle = LoadLe32(bandwidth, kBandwidthOffsetHandle);

    uint8_t channel[kChannelBytes] = {};
    StoreLe32(channel, kChannelOffsetChannel, static_cast<uint32_t>(m_channel));
    if (DriverRequest::IssueWaited(m_transferHandle, BUSREQ_ALLOC_CHANNEL, channel,
                                   kChannelBytes) != kErrorSuccess) {
      // FreeReservation would not fit here, as it also frees the channel, which was not obtained.
      IssueFree(m_transferHandle, BUSREQ_FREE_BANDWIDTH, m_bandwidthHandle);
      m_bandwidthHandle = 0;
      m_transferHandle.Close();
      return 0;
    }
  }

  uint8_t resources[kResourcesBytes] = {};
  uint32_t flags = kResourceFlagReceive;
  uint32_t headerCount = 0;
  // The header flag and the header count go together: both are set only when the host reports the
  // capability.
  if ((m_hostCapabilities & kHostCapHeader) != 0) {
    flags += kResourceFlagHeader;
    headerCount = 1;
  }
  // Packet mode needs both the host's capability and the starter's wish; a wish the host cannot
  // meet is dropped without failing the start.
  if ((m_hostCapabilities & kHostCapPacketMode) != 0 && m_packetModeFlag != 0) {
    flags += kResourceFlagPacketMode;
  }
  if (m_circularFlag != 0) {
    flags += kResourceFlagCircular;
  }
  StoreLe32(resources, kResourcesOffsetSpeed, static_cast<uint32_t>(m_speedFlag));
  StoreLe32(resources, kResourcesOffsetFlags, flags);
  StoreLe32(resources, kResourcesOffsetChannel, static_cast<uint32_t>(m_channel));
  StoreLe32(resources, kResourcesOffsetBytesPerPacket, static_cast<uint32_t>(m_bytesPerPacket));
  StoreLe32(resources, kResourcesOffsetDescriptorCount, static_cast<uint32_t>(m_descriptorCount));
  StoreLe32(resources, kResourcesOffsetDescriptorBytes, static_cast<uint32_t>(m_frameBytes));
  StoreLe32(resources, kResourcesOffsetHeaderCount, headerCount);
  if (DriverRequest::IssueWaited(m_transferHandle, BUSREQ_ALLOC_RESOURCES, resources,
                                 kResourcesBytes) == kErrorSuccess) {
    m_resourceHandle = LoadLe32(resources, kResourcesOffsetHandle);
    return 1;
  }

  if (m_reserveFlag != 0) {
    FreeReservation();
  }
  m_transferHandle.Close();
  return 0;
}

void CIsochTransferThread::RunTransfer() {
  // The state is published before the wait, so that a stopper finds the thread stoppable and sets
  // the start event that ends the wait.
  SetState(TransferState::kWaitingStart);
  m_startEvent.Wait(kInfinite);
  SetState(TransferState::kReady);
}

void CIsochTransferThread::FreeResources() {
  if (!m_transferHandle.IsOpen()) {
    return;
  }
  // Released in the reverse of the order taken, with the handle closed last because every free
  // request travels through it.
  if (m_resourceHandle != 0) {
    IssueFree(m_transferHandle, BUSREQ_FREE_RESOURCES, m_resourceHandle);
    m_resourceHandle = 0;
  }
  if (m_reserveFlag != 0) {
    FreeReservation();
  }
  m_transferHandle.Close();
}

void CIsochTransferThread::FreeReservation() {
  // The channel is freed by its number, so there is no stored handle to test or clear; callers
  // come here only when the reserve flag is set.
  IssueFree(m_transferHandle, BUSREQ_FREE_CHANNEL, static_cast<uint32_t>(m_channel));
  if (m_bandwidthHandle != 0) {
    IssueFree(m_transferHandle, BUSREQ_FREE_BANDWIDTH, m_bandwidthHandle);
    m_bandwidthHandle = 0;
  }
}

uint32_t CIsochTransferThread::DescriptorBufferBytes() const {
  if (m_frameBytes < 0 || m_descriptorCount < 0) {
    return 0;
  }
  // Computed in 64 bits, where two non-negative 32-bit values cannot overflow. One frame of
  // 1,000,000 bytes gives 1,000,036 + 32 = 1,000,068, while two of 2,147,483,647 give
  // 4,294,967,398, which is above the 32-bit limit and returns 0.
  const uint64_t bytes =
      (static_cast<uint64_t>(m_frameBytes) + (kDescriptorHeaderBytes + kDescriptorSpareBytes)) *
          static_cast<uint64_t>(m_descriptorCount) +
      kDescriptorBufferHeaderBytes;
  return bytes > std::numeric_limits<uint32_t>::max() ? 0 : static_cast<uint32_t>(bytes);
}

void CIsochTransferThread::BuildDescriptors(uint8_t* buffer, uint32_t size, const uint8_t* source) {
  if (buffer == nullptr || size < kDescriptorBufferHeaderBytes) {
    return;
  }
  StoreLe32(buffer, kDescriptorBufferOffsetResource, m_resourceHandle);
  StoreLe32(buffer, kDescriptorBufferOffsetCount, static_cast<uint32_t>(m_descriptorCount));
  StoreLe32(buffer, kDescriptorBufferOffsetTotalBytes, size);

  uint32_t flags = 0;
  uint32_t syValue = 0;
  // Outside sy-field mode the sync value is left out and 0 is written, even if the starter set
  // one.
  if (m_syncMode == kSyncModeSyField) {
    flags = kDescriptorFlagSync;
    syValue = static_cast<uint32_t>(m_syncValue);
  }
  if (m_continuousFlag.load() != 0) {
    flags |= kDescriptorFlagContinuous;
  }

  const uint64_t frameBytes = m_frameBytes < 0 ? 0 : static_cast<uint64_t>(m_frameBytes);
  const uint64_t stride = frameBytes + (kDescriptorHeaderBytes + kDescriptorSpareBytes);
  uint64_t offset = kDescriptorBufferHeaderBytes;
  // A descriptor is written only if it fits whole. With frames of 1000 bytes the stride is 1036,
  // so a 2104-byte buffer holds two, at offsets 32 and 1068, and the second ends exactly at 2104.
  for (int32_t i = 0; i < m_descriptorCount && offset + stride <= size; ++i, offset += stride) {
    uint8_t* descriptor = buffer + offset;
    StoreLe32(descriptor, kDescriptorOffsetFlags, flags);
    StoreLe32(descriptor, kDescriptorOffsetDataBytes, static_cast<uint32_t>(frameBytes));
    StoreLe32(descriptor, kDescriptorOffsetBytesPerPacket, static_cast<uint32_t>(m_bytesPerPacket));
    StoreLe32(descriptor, kDescriptorOffsetSyValue, syValue);
    StoreLe32(descriptor, kDescriptorOffsetConstOne, 1);
    if (source != nullptr) {
      // The source frames lie back to back, without the header and spare bytes that separate them
      // in the buffer.
      std::memcpy(descriptor + kDescriptorOffsetData, source + i * frameBytes, frameBytes);
    }
  }
}

int32_t CIsochTransferThread::CopyOutData([[maybe_unused]] uint8_t* destination,
                                          [[maybe_unused]] uint32_t bytes) {
  return 0;
}

void CIsochTransferThread::InitInstance() {
  // Ended before it ever ran (its owner gave up on it while it was suspended).
  if (m_quit.load() != 0) {
    return;
  }
  if (AllocateResources() != 0) {
    SetState(TransferState::kReady);
    RunTransfer();
  } else {
    // Loop active goes up before the failed state is visible, so that the
    // starter's RequestExit always finds it and wakes this wait.
    m_loopActive.store(1);
    SetState(TransferState::kFailed);
    m_startEvent.Wait(kInfinite);
  }
  // A stopper waiting for this thread to leave kWaitingStart, kFailed or
  // kReceiving must not
  // wait for a thread whose state can no longer change.
  m_settled.store(1);
  // StopIsochTransfer also tests the settled flag in its predicate, so waiters need a wake here
  // although the state itself has not changed.
  NotifyStateWaiters();
  FreeResources();
  // Keeps the thread alive after its resources are gone. The event is manual-reset, so an exit
  // requested earlier is still seen here.
  m_exitEvent.Wait(kInfinite);
}

void CIsochTransferThread::RequestExit() {
  // The start event and the read record's event are signalled whatever the
  // loop is doing: a thread still waiting to be started, or waiting for a
  // frame that never comes, must not keep its ender waiting forever.
  m_quit.store(1);
  m_startEvent.Set();
  m_readEvent.Set();
  m_exitEvent.Set();
}

// The routine captures this object, so the object must outlive the thread; EndWorker sees to that
// on destruction. The worker is kept only once it has been created, so after a failure HasThread
// still reports what it did before.
bool CIsochTransferThread::CreateThread(ThreadPriority priority) {
  auto worker = std::make_unique<WorkerThread>([this] { InitInstance(); });
  if (!worker->Create(priority)) {
    return false;
  }
  m_worker = std::move(worker);
  return true;
}

void CIsochTransferThread::ResumeThread() {
  // Resumes at most once; EndWorker relies on the same flag to know whether the thread ever got
  // going.
  if (m_worker != nullptr && !m_resumed) {
    m_resumed = true;
    m_worker->Resume();
  }
}

void CIsochTransferThread::JoinThread() {
  if (m_worker != nullptr) {
    m_worker->Join();
  }
}

void CIsochTransferThread::SetState(TransferState state) {
  m_state.store(state);
  NotifyStateWaiters();
}

void CIsochTransferThread::NotifyStateWaiters() {
  // Taking the mutex orders the notification after a waiter's check of the
  // state, so the change cannot slip in between its check and its wait.
  std::lock_guard<std::mutex> lock(m_stateMutex);
  m_stateChanged.notify_all();
}

// The predicate runs with m_stateMutex held, so it must not call SetState, which locks the same
// mutex. It is tested before the deadline, so a timeout of 0 still gets one look.
bool CIsochTransferThread::WaitWhileState(const std::function<bool(TransferState)>& pred,
                                          uint32_t timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(m_stateMutex);
  while (pred(m_state.load())) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) {
      return false;
    }
    // Sleeps for the shorter of the poll interval and the time left: with 250 ms and no
    // notification, that is about 100, 100 and 50 ms.
    m_stateChanged.wait_for(
        lock, std::min<std::chrono::steady_clock::duration>(kPollInterval, deadline - now));
  }
  return true;
}

// Sets no flag itself, so the caller stores its request first. The exit event is left alone: a
// stopped thread stays until RequestExit.
void CIsochTransferThread::WakeAll() {
  m_startEvent.Set();
  m_attachEvent.Set();
  m_readEvent.Set();
}

void CIsochTransferThread::WaitRecordDone(Overlapped& record) {
  uint32_t bytes = 0;
  // Still pending after the grace time means the driver may yet write to the buffer, so the record
  // has to be cancelled before the caller frees it.
  if (m_transferHandle.WaitOverlappedResult(&record, &bytes, DeviceHandle::kCancelGraceMs) ==
      kErrorIoPending) {
    m_transferHandle.CancelRequest(&record);
  }
}

}  // namespace lumoxa
