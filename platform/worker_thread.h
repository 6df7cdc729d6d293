#pragma once
// A worker thread that is created suspended, resumed once, runs one routine to
// its end and is joined without a time limit by its owner.

#include <atomic>
#include <functional>
#include <thread>

namespace lumoxa {

enum class ThreadPriority { kNormal, kTimeCritical };

class WorkerThread {
 public:
  explicit WorkerThread(std::function<void()> routine);
  // Joins a thread that was resumed and not yet joined.
  ~WorkerThread();
  WorkerThread(const WorkerThread&) = delete;
  WorkerThread& operator=(const WorkerThread&) = delete;

  // Creates the OS thread, held before the routine until Resume. Returns false
  // when the thread cannot be created. A priority the OS does not grant falls
  // back to normal without an error.
  bool Create(ThreadPriority priority);
  void Resume();
  // Waits for the routine to return. While it waits, the calling thread keeps
  // serving messages sent to its own windows, so the worker may Send to it.
  void Join();
  bool HasEnded() const { return m_ended.load(); }
  // The priority the OS actually granted (kNormal when it refused).
  ThreadPriority GrantedPriority() const { return m_granted.load(); }

 private:
  std::function<void()> m_routine;
  std::thread m_thread;
  std::atomic<bool> m_created{false};
  std::atomic<bool> m_resumed{false};
  std::atomic<bool> m_ended{false};
  std::atomic<ThreadPriority> m_granted{ThreadPriority::kNormal};
  struct StartGate;
  StartGate* m_gate = nullptr;
};

}  // namespace lumoxa
