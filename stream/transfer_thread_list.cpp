#include "stream/transfer_thread_list.h"

#include <algorithm>

#include "requests/request_bounds.h"

namespace lumoxa {

namespace {

bool IsStoppable(int32_t state) {
  return state == kStateWaitingStart || state == kStateFailed || state == kStateReceiving;
}

}  // namespace

TransferThreadList::TransferThreadList(Factory factory) : m_factory(std::move(factory)) {}

TransferThreadList::~TransferThreadList() { EndAll(); }

int TransferThreadList::StartIsochTransfer(const std::string& devicePath, int32_t packetModeFlag,
                                           int32_t channel, int32_t direction, int32_t reserveFlag,
                                           int32_t speedFlag, int32_t syncMode,
                                           int32_t bytesPerPacket, int32_t frameBytes,
                                           int32_t circularFlag, int32_t syncValue) {
  if (!m_factory) return 0;
  std::shared_ptr<CIsochTransferThread> thread(m_factory());
  if (thread == nullptr) return 0;

  thread->m_devicePath = devicePath;
  thread->m_channel = channel;
  thread->m_direction = direction;
  thread->m_reserveFlag = reserveFlag;
  thread->m_speedFlag = speedFlag;
  thread->m_syncMode = syncMode;
  thread->m_syncValue = syncValue;
  thread->m_frameBytes = frameBytes;
  thread->m_circularFlag = circularFlag;
  thread->m_packetModeFlag = packetModeFlag;
  thread->m_bytesPerPacket = bytesPerPacket == 0 ? kDefaultBytesPerPacket : bytesPerPacket;
  thread->m_descriptorCount = 1;
  // The start and exit events are members of the thread and exist from here.

  if (!thread->CreateThread(ThreadPriority::kTimeCritical)) return 0;
  thread->ResumeThread();
  // Every request of the start has its own bound; this one only guards
  // against a thread that cannot get going at all.
  const bool started =
      thread->WaitWhileState([](int32_t state) { return state == kStateCreated; },
                             RequestBounds::ForStreamStart() + RequestBounds::kThreadGuardMs);

  if (!started || thread->State() == kStateFailed) {
    EndThread(thread);
    return 0;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_threads.push_back(std::move(thread));
  return 1;
}

void TransferThreadList::StopIsochTransfer(int32_t channel, int32_t keepOpen) {
  std::shared_ptr<CIsochTransferThread> thread = FindShared(channel);
  if (thread == nullptr) return;
  if (IsStoppable(thread->State()) && thread->m_attachRecord.GetEvent() != nullptr) {
    // Keep-open first: a thread that sees the stop request must also see it.
    thread->m_keepOpen.store(keepOpen);
    thread->m_stopRequest.store(1);
    thread->WakeAll();
  }
  // A guard like the start's: the stop's own requests are bounded.
  thread->WaitWhileState(
      [&thread](int32_t state) { return IsStoppable(state) && thread->Settled() == 0; },
      RequestBounds::ForStreamStop(thread->m_frameBytes, thread->m_bytesPerPacket) +
          RequestBounds::kThreadGuardMs);
  thread->SetState(kStateReady);
}

void TransferThreadList::EndIsochTransfer(int32_t channel) {
  CIsochTransferThread* thread = FindTransferThread(channel);
  if (thread != nullptr) EndTransferThread(thread);
}

void TransferThreadList::EndTransferThread(CIsochTransferThread* thread) {
  std::shared_ptr<CIsochTransferThread> removed = Remove(thread);
  if (removed != nullptr) EndThread(removed);
}

CIsochTransferThread* TransferThreadList::FindTransferThread(int32_t channel) {
  return FindShared(channel).get();
}

std::vector<CIsochTransferThread*> TransferThreadList::Threads() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<CIsochTransferThread*> threads;
  for (const auto& thread : m_threads) threads.push_back(thread.get());
  return threads;
}

void TransferThreadList::EndAll() {
  for (;;) {
    std::shared_ptr<CIsochTransferThread> thread;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_threads.empty()) return;
      thread = std::move(m_threads.front());
      m_threads.erase(m_threads.begin());
    }
    EndThread(thread);
  }
}

std::shared_ptr<CIsochTransferThread> TransferThreadList::FindShared(int32_t channel) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& thread : m_threads) {
    if (thread->m_channel == channel) return thread;
  }
  return nullptr;
}

std::vector<std::shared_ptr<CIsochTransferThread>> TransferThreadList::SharedThreads() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_threads;
}

std::shared_ptr<CIsochTransferThread> TransferThreadList::Remove(CIsochTransferThread* thread) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = std::find_if(m_threads.begin(), m_threads.end(),
                         [thread](const auto& listed) { return listed.get() == thread; });
  if (it == m_threads.end()) return nullptr;
  std::shared_ptr<CIsochTransferThread> removed = std::move(*it);
  m_threads.erase(it);
  return removed;
}

void TransferThreadList::EndThread(const std::shared_ptr<CIsochTransferThread>& thread) {
  thread->RequestExit();
  thread->JoinThread();
}

}  // namespace lumoxa
