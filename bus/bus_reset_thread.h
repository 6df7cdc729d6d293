#pragma once
// The bus-reset watcher: keeps a BUSREQ_WAIT_BUS_RESET pending on the first
// device path and, each time it completes, sends WM_DCAM_BUSRESET to every
// hidden notice window of the NodeTable, then watches again on a fresh handle.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "bus/node_table.h"
#include "platform/event.h"
#include "platform/worker_thread.h"

namespace lumoxa {

class CBusResetThread {
 public:
  // noticeWindows reads the NodeTable's notice-window slots at the moment of
  // delivery. canOpen tells whether a path is one the watcher may open.
  CBusResetThread(std::string devicePath, std::function<NodeTable::NoticeWindows()> noticeWindows,
                  std::function<bool(const std::string&)> canOpen);
  ~CBusResetThread();  // stops and joins
  CBusResetThread(const CBusResetThread&) = delete;
  CBusResetThread& operator=(const CBusResetThread&) = delete;

  // Creates the thread at normal priority and lets it run; false when it
  // cannot be created.
  bool Start();
  // Sets the stop flag, wakes the watcher and waits for it to end. While it
  // waits, sends to the caller's windows are served, so a notice the watcher
  // is delivering to them completes; the watcher delivers nothing after it
  // sees the stop flag.
  void Stop();
  bool HasEnded() const;
  const std::string& DevicePath() const { return m_devicePath; }
  // Bus resets delivered so far (one per completed wait, however many windows).
  int Deliveries() const { return m_deliveries.load(); }

 private:
  void Run();
  void Deliver();

  const std::string m_devicePath;
  const std::function<NodeTable::NoticeWindows()> m_noticeWindows;
  const std::function<bool(const std::string&)> m_canOpen;
  std::atomic<bool> m_stop{false};
  std::atomic<int> m_deliveries{0};
  // The overlapped record's event; it lives as long as the object so that
  // Stop can signal it at any moment.
  Event m_event{true, false};
  std::unique_ptr<WorkerThread> m_thread;
};

}  // namespace lumoxa
