/*
 * Owns the running transfer threads and starts, stops and ends them by channel. A thread enters
 * the list only after its start has succeeded, and ending it takes it out of the list first and
 * then joins it. Stopping leaves it listed and alive, so an end call must still follow. The mutex
 * guards just the list and is not held during waits or joins; shared pointers keep a thread's
 * object alive in the meantime.
 */
#include "stream/transfer_thread_list.h"

#include <algorithm>

#include "requests/request_bounds.h"

namespace lumoxa {

namespace {

// kCreated and kReady are left out: in the first the thread has not reached its resources, in the
// second it is idle or already stopped.
bool IsStoppable(TransferState state) {
  return state == TransferState::kWaitingStart || state == TransferState::kFailed ||
         state == TransferState::kReceiving;
}

}  // namespace

TransferThreadList::TransferThreadList(Factory factory) : m_factory(std::move(factory)) {}

TransferThreadList::~TransferThreadList() { EndAll(); }

int TransferThreadList::StartIsochTransfer(const std::string& devicePath,
                                           const IsochTransferParams& params) {
  if (!m_factory) {
    return 0;
  }
  std::shared_ptr<CIsochTransferThread> thread(m_factory());
  if (thread == nullptr) {
    return 0;
  }

  // These plain fields need no lock because the worker does not exist yet; they have to be
  // complete before ResumeThread.
  thread->m_devicePath = devicePath;
  thread->m_channel = params.channel;
  thread->m_direction = params.direction;
  thread->m_reserveFlag = params.reserveFlag;
  thread->m_speedFlag = params.speedFlag;
  thread->m_syncMode = params.syncMode;
  thread->m_syncValue = params.syncValue;
  thread->m_frameBytes = params.frameBytes;
  thread->m_circularFlag = params.circularFlag;
  thread->m_packetModeFlag = params.packetModeFlag;
  // Only 0 selects the default of 640; other values pass unchanged.
  thread->m_bytesPerPacket =
      params.bytesPerPacket == 0 ? kDefaultBytesPerPacket : params.bytesPerPacket;
  thread->m_descriptorCount = 1;
  // The start and exit events are members of the thread and exist from here.

  if (!thread->CreateThread(ThreadPriority::kTimeCritical)) {
    return 0;
  }
  thread->ResumeThread();
  // Every request of the start has its own bound; this one only guards
  // against a thread that cannot get going at all.
  const bool started =
      thread->WaitWhileState([](TransferState state) { return state == TransferState::kCreated; },
                             RequestBounds::ForStreamStart() + RequestBounds::kThreadGuardMs);

  // A thread that failed is still waiting to be ended, so it is ended and joined here, before the
  // last pointer to it goes.
  if (!started || thread->State() == TransferState::kFailed) {
    EndThread(thread);
    return 0;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_threads.push_back(std::move(thread));
  return 1;
}

void TransferThreadList::StopIsochTransfer(int32_t channel, int32_t keepOpen) {
  // The shared pointer keeps the thread's object valid through the wait below, even if another
  // caller ends and removes it meanwhile.
  std::shared_ptr<CIsochTransferThread> thread = FindShared(channel);
  if (thread == nullptr) {
    return;
  }
  if (IsStoppable(thread->State()) && thread->m_attachRecord.GetEvent() != nullptr) {
    // Keep-open first: a thread that sees the stop request must also see it.
    thread->m_keepOpen.store(keepOpen);
    thread->m_stopRequest.store(1);
    thread->WakeAll();
  }
  // A guard like the start's: the stop's own requests are bounded.
  thread->WaitWhileState(
      [&thread](TransferState state) { return IsStoppable(state) && thread->Settled() == 0; },
      RequestBounds::ForStreamStop(thread->m_frameBytes, thread->m_bytesPerPacket) +
          RequestBounds::kThreadGuardMs);
  thread->SetState(TransferState::kReady);
}

void TransferThreadList::EndIsochTransfer(int32_t channel) {
  CIsochTransferThread* thread = FindTransferThread(channel);
  if (thread != nullptr) {
    EndTransferThread(thread);
  }
}

void TransferThreadList::EndTransferThread(CIsochTransferThread* thread) {
  // The pointer is only compared with the listed ones, not followed. If two callers end the same
  // thread, just one gets it back from Remove and joins it.
  std::shared_ptr<CIsochTransferThread> removed = Remove(thread);
  if (removed != nullptr) {
    EndThread(removed);
  }
}

CIsochTransferThread* TransferThreadList::FindTransferThread(int32_t channel) {
  return FindShared(channel).get();
}

// A snapshot of plain pointers that do not keep the threads alive, unlike SharedThreads.
std::vector<CIsochTransferThread*> TransferThreadList::Threads() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<CIsochTransferThread*> threads;
  for (const auto& thread : m_threads) {
    threads.push_back(thread.get());
  }
  return threads;
}

void TransferThreadList::EndAll() {
  for (;;) {
    std::shared_ptr<CIsochTransferThread> thread;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_threads.empty()) {
        return;
      }
      // Taken out under the lock but ended outside it, since a join can last long and serves
      // window messages whose handlers might use this list. The list is looked at afresh each
      // round, so a thread added meanwhile is ended too.
      thread = std::move(m_threads.front());
      m_threads.erase(m_threads.begin());
    }
    EndThread(thread);
  }
}

std::shared_ptr<CIsochTransferThread> TransferThreadList::FindShared(int32_t channel) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (const auto& thread : m_threads) {
    // The first match wins, so if two threads share a channel the one started earlier is found.
    if (thread->m_channel == channel) {
      return thread;
    }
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
  if (it == m_threads.end()) {
    return nullptr;
  }
  // Moved out before the erase, so ownership passes to the caller and the object survives its
  // removal.
  std::shared_ptr<CIsochTransferThread> removed = std::move(*it);
  m_threads.erase(it);
  return removed;
}

void TransferThreadList::EndThread(const std::shared_ptr<CIsochTransferThread>& thread) {
  // The exit request must come first: the routine's last wait is for the exit event, and the join
  // has no time limit.
  thread->RequestExit();
  thread->JoinThread();
}

}  // namespace lumoxa
