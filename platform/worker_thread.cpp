#include "platform/worker_thread.h"

#include <pthread.h>
#include <sched.h>

#include <condition_variable>
#include <mutex>
#include <system_error>

#include "platform/event.h"
#include "platform/message_window.h"

namespace lumoxa {

// Holds the new thread before its routine until Resume (or until the owner
// gives up on a thread it never resumed), carries the routine, and names the
// thread to wake when the routine ends.
struct WorkerThread::StartGate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  bool cancelled = false;
  std::function<void()> routine;
  std::atomic<bool> ended{false};
  MessageWindows::ThreadToken joiner = 0;
};

namespace {

// A round-robin real-time policy at its lowest priority: ahead of every normal
// thread, yet time-sliced and subject to the kernel's real-time throttling, so
// a busy transfer thread cannot starve the machine.
bool GrantTimeCritical(std::thread& thread) {
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_RR);
  if (param.sched_priority < 0) {
    return false;
  }
  return pthread_setschedparam(thread.native_handle(), SCHED_RR, &param) == 0;
}

}  // namespace

WorkerThread::WorkerThread(std::function<void()> routine) : m_gate(std::make_shared<StartGate>()) {
  m_gate->routine = std::move(routine);
}

WorkerThread::~WorkerThread() {
  if (m_created.load()) {
    if (!m_resumed.load()) {
      std::lock_guard<std::mutex> lock(m_gate->mutex);
      m_gate->cancelled = true;
      m_gate->cv.notify_all();
    }
    if (m_thread.joinable()) {
      if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
      } else {
        Join();
        if (m_thread.joinable()) {
          m_thread.join();
        }
      }
    }
  }
}

bool WorkerThread::Create(ThreadPriority priority) {
  if (m_created.load() || !m_gate->routine) {
    return false;
  }
  std::shared_ptr<StartGate> gate = m_gate;
  try {
    m_thread = std::thread([gate] {
      {
        std::unique_lock<std::mutex> lock(gate->mutex);
        gate->cv.wait(lock, [&gate] { return gate->open || gate->cancelled; });
        if (gate->cancelled) {
          return;
        }
      }
      gate->routine();
      MessageWindows::ThreadToken joiner;
      {
        std::lock_guard<std::mutex> lock(gate->mutex);
        gate->ended.store(true);
        joiner = gate->joiner;
      }
      if (joiner != 0) {
        MessageWindows::WakeThread(joiner);
      }
    });
  } catch (const std::system_error&) {
    return false;
  }
  m_created.store(true);
  const bool critical = priority == ThreadPriority::kTimeCritical && GrantTimeCritical(m_thread);
  m_granted.store(critical ? ThreadPriority::kTimeCritical : ThreadPriority::kNormal);
  return true;
}

void WorkerThread::Resume() {
  if (!m_created.load() || m_resumed.exchange(true)) {
    return;
  }
  std::lock_guard<std::mutex> lock(m_gate->mutex);
  m_gate->open = true;
  m_gate->cv.notify_all();
}

void WorkerThread::Join() {
  // A thread never resumed has nothing to wait for, and a thread cannot wait
  // for its own end.
  if (!m_created.load() || !m_resumed.load() || !m_thread.joinable()) {
    return;
  }
  if (m_thread.get_id() == std::this_thread::get_id()) {
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_gate->mutex);
    m_gate->joiner = MessageWindows::CurrentThread();
  }
  MessageWindows::ServeSendsUntil([this] { return m_gate->ended.load(); }, kInfinite);
  // A send served above may have joined the thread already.
  if (m_thread.joinable()) {
    m_thread.join();
  }
}

bool WorkerThread::HasEnded() const { return m_gate->ended.load(); }

}  // namespace lumoxa
