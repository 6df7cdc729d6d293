/*
 * Waits on a worker thread for bus resets and posts each one to the windows on the notice list.
 * Run() keeps one overlapped request pending, sleeps on m_event, calls Deliver(), then closes and
 * reopens the device for the next round. Completion and Stop() share that event, so m_stop tells
 * which of them woke the thread. A failed open or request ends the thread quietly, which
 * HasEnded() shows.
 */
#include "bus/bus_reset_thread.h"

#include "bus/firewire_comm.h"
#include "platform/device_handle.h"
#include "platform/driver_backend.h"
#include "platform/error_codes.h"
#include "protocol/request_codes.h"

namespace lumoxa {

CBusResetThread::CBusResetThread(std::string devicePath,
                                 std::function<NodeTable::NoticeWindows()> noticeWindows,
                                 std::function<bool(const std::string&)> canOpen)
    : m_devicePath(std::move(devicePath)),
      m_noticeWindows(std::move(noticeWindows)),
      m_canOpen(std::move(canOpen)) {}

CBusResetThread::~CBusResetThread() { Stop(); }

bool CBusResetThread::Start() {
  if (m_thread) {
    return true;
  }
  m_thread = std::make_unique<WorkerThread>([this] { Run(); });
  if (!m_thread->Create(ThreadPriority::kNormal)) {
    m_thread.reset();
    return false;
  }
  m_thread->Resume();
  return true;
}

void CBusResetThread::Stop() {
  if (!m_thread) {
    return;
  }
  // The flag goes up before the event, so the woken thread finds it set.
  m_stop.store(true);
  m_event.Set();
  m_thread->Join();
  m_thread.reset();
}

bool CBusResetThread::HasEnded() const { return !m_thread || m_thread->HasEnded(); }

void CBusResetThread::Run() {
  if (!m_canOpen(m_devicePath)) {
    return;
  }
  DeviceHandle handle;
  if (handle.Open(m_devicePath, true) != kErrorSuccess) {
    return;
  }
  Overlapped record(&m_event);
  for (;;) {
    m_event.Reset();
    // Checked after the reset: a stop that signalled the event before it is
    // seen here, one that comes later finds the event to set.
    if (m_stop.load()) {
      break;
    }
    uint32_t bytes = 0;
    // Only a pending request will signal the event later; any other result, immediate success
    // included, ends the loop.
    if (handle.Control(BUSREQ_WAIT_BUS_RESET, nullptr, 0, &bytes, &record) != kErrorIoPending) {
      break;
    }
    m_event.Wait(kInfinite);
    if (m_stop.load()) {
      // The record goes with this frame: the driver must have let go of it.
      handle.CancelRequest(&record);
      break;
    }
    if (handle.GetOverlappedResult(&record, &bytes, false) != kErrorSuccess) {
      break;
    }
    Deliver();
    handle.Close();
    // m_canOpen is asked again before each reopen, so a device refused after a reset ends the
    // thread.
    if (m_stop.load() || !m_canOpen(m_devicePath) ||
        handle.Open(m_devicePath, true) != kErrorSuccess) {
      return;
    }
  }
  handle.Close();
}

void CBusResetThread::Deliver() {
  m_deliveries.fetch_add(1);
  const NodeTable::NoticeWindows windows = m_noticeWindows();
  for (WindowHandle window : windows) {
    // A zero handle ends the list: {5, 0, 7} notifies only 5.
    if (window == 0 || m_stop.load()) {
      break;
    }
    MessageWindows::Send(window, WM_DCAM_BUSRESET, 0, 0);
  }
}

}  // namespace lumoxa
