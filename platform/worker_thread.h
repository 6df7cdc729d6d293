#pragma once
// A worker thread that is created suspended, resumed once, runs one routine to
// its end and is joined without a time limit by its owner.

#include <atomic>
#include <functional>
#include <memory>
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
  // A Join made again from a send served meanwhile returns as well once the
  // thread has ended. The routine may destroy its own WorkerThread (the
  // thread then runs out detached).
  void Join();
  bool HasEnded() const;
  // The priority the OS actually granted (kNormal when it refused).
  ThreadPriority GrantedPriority() const { return m_granted.load(); }

 private:
  // What the running thread uses lives in the gate, which it shares: the
  // thread never touches this object, so the object may go before it.
  struct StartGate;
  std::shared_ptr<StartGate> m_gate;
  std::thread m_thread;
  std::atomic<bool> m_created{false};
  std::atomic<bool> m_resumed{false};
  std::atomic<ThreadPriority> m_granted{ThreadPriority::kNormal};
};

}  // namespace lumoxa
