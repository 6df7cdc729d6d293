#pragma once
// Message windows: 32-bit handles unique among the processes (the process id
// in the high bits, a count in the low ten), each owned by the thread that
// created it, with a handler per window. Send runs the handler on the owner's
// thread and waits for its result; Post queues the message. Each thread has a
// queue that its owner drains with Pump (or a host event loop, woken through
// the wake hook).

#include <cstdint>
#include <functional>
#include <vector>

namespace lumoxa {

using WindowHandle = uint32_t;  // 0 = no window
using WParam = uintptr_t;
using LParam = intptr_t;
using MessageHandler = std::function<intptr_t(WindowHandle, uint32_t message, WParam, LParam)>;

constexpr uint32_t kMsgCreate = 0x0001;        // WM_CREATE; a result of -1 fails the creation
constexpr uint32_t kMsgDestroy = 0x0002;       // WM_DESTROY
constexpr uint32_t kMsgDeviceChange = 0x0219;  // WM_DEVICECHANGE
constexpr uint32_t kMsgUser = 0x0400;          // WM_USER

class MessageWindows {
 public:
  // Creates a window owned by the calling thread. The handler receives
  // kMsgCreate before Create returns; a result of -1 destroys the window and
  // Create returns 0.
  static WindowHandle Create(MessageHandler handler);
  // Sends kMsgDestroy, then forgets the window. Only its owner thread may call
  // it. Messages still queued for it are dropped.
  static bool Destroy(WindowHandle window);
  static bool IsWindow(WindowHandle window);
  // All windows that exist now (for notices that reach every top-level window).
  static std::vector<WindowHandle> AllWindows();

  // Runs the handler on the owner thread and returns its result; 0 when the
  // window does not exist. While the sender waits it serves sends addressed to
  // its own windows, so two threads sending to each other do not deadlock.
  static intptr_t Send(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);
  // Queues the message for the owner thread; false when the window does not exist.
  static bool Post(WindowHandle window, uint32_t message, WParam wparam, LParam lparam);

  // Handles the sends and posts queued for the calling thread's windows;
  // returns how many it handled. Never blocks.
  static int Pump();
  // Pumps until pred() is true or timeoutMs passes; returns pred().
  static bool PumpUntil(const std::function<bool()>& pred, uint32_t timeoutMs);
  // Serves only the sends queued for the calling thread (what a thread does
  // while it waits for another one).
  static int ServeSends();
  // Called (from any thread) whenever a send or post is queued for the calling
  // thread's windows, so a host event loop can schedule a Pump.
  static void SetWakeHook(std::function<void()> hook);
  // Blocks until something is queued for the calling thread or timeoutMs passes.
  static bool WaitForMessages(uint32_t timeoutMs);

  // What a thread that waits for something else does: serves the sends queued
  // for the calling thread until done() is true or timeoutMs passes (kInfinite:
  // no limit); returns done(). done() is checked again after every served send
  // and whenever another thread calls WakeThread for this thread.
  using ThreadToken = uint64_t;
  static bool ServeSendsUntil(const std::function<bool()>& done, uint32_t timeoutMs);
  // A token for the calling thread (nonzero), for WakeThread.
  static ThreadToken CurrentThread();
  // Makes the thread's ServeSendsUntil check its condition again; harmless when
  // the thread has ended.
  static void WakeThread(ThreadToken thread);
};

}  // namespace lumoxa
