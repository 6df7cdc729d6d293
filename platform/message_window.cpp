#include "platform/message_window.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

#include "platform/event.h"

namespace lumoxa {

namespace {

using Clock = std::chrono::steady_clock;

struct ThreadState;

// A cross-thread send waiting for its answer. `done` and `result` are guarded
// by the sender's state mutex, which is also what the sender waits on.
struct SendRecord {
  std::shared_ptr<ThreadState> sender;
  bool done = false;
  intptr_t result = 0;
};

struct QueuedMessage {
  WindowHandle window = 0;
  uint32_t message = 0;
  WParam wparam = 0;
  LParam lparam = 0;
  std::shared_ptr<SendRecord> send;  // null for a post
};

// The message queue of one thread and what wakes it.
struct ThreadState {
  MessageWindows::ThreadToken token = 0;
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<QueuedMessage> queue;
  bool alive = true;
  bool woken = false;  // WakeThread was called since the last check
  std::function<void()> wakeHook;
};

struct Window {
  WindowHandle handle = 0;
  std::shared_ptr<MessageHandler> handler;
  std::shared_ptr<ThreadState> owner;
  bool destroying = false;
};

constexpr uint32_t kHandleIndexBits = 10;
constexpr uint32_t kHandleIndexMask = (1u << kHandleIndexBits) - 1;
constexpr uint32_t kHandlePidMask = (1u << (32 - kHandleIndexBits)) - 1;

// Lock order: the registry mutex before any thread's state mutex; a state
// mutex is never held while another thread's state mutex is taken.
struct Registry {
  std::mutex mutex;
  std::map<WindowHandle, std::shared_ptr<Window>> windows;
  std::map<MessageWindows::ThreadToken, std::weak_ptr<ThreadState>> threads;
  uint32_t nextIndex = 1;
  MessageWindows::ThreadToken nextToken = 1;
};

// Never destroyed: threads may end (and release their windows) after static
// destructors have started.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

void CompleteSend(const std::shared_ptr<SendRecord>& record, intptr_t result) {
  std::lock_guard<std::mutex> lock(record->sender->mutex);
  if (record->done) {
    return;
  }
  record->result = result;
  record->done = true;
  record->sender->cv.notify_all();
}

void ReleaseSends(std::deque<QueuedMessage>& dropped) {
  for (QueuedMessage& m : dropped) {
    if (m.send) {
      CompleteSend(m.send, 0);
    }
  }
}

// Removes every message for `window` from the owner's queue. Called with the
// registry locked; the removed sends are answered by the caller afterwards.
std::deque<QueuedMessage> TakeMessagesFor(ThreadState& owner, WindowHandle window) {
  std::deque<QueuedMessage> dropped;
  std::lock_guard<std::mutex> lock(owner.mutex);
  for (auto it = owner.queue.begin(); it != owner.queue.end();) {
    if (it->window == window) {
      dropped.push_back(std::move(*it));
      it = owner.queue.erase(it);
    } else {
      ++it;
    }
  }
  return dropped;
}

// The calling thread ends: its windows go away (without messages: whatever
// their handlers refer to may be gone already) and senders waiting for them
// get 0.
void EndThread(const std::shared_ptr<ThreadState>& state) {
  Registry& reg = TheRegistry();
  std::deque<QueuedMessage> dropped;
  {
    std::lock_guard<std::mutex> lock(reg.mutex);
    for (auto it = reg.windows.begin(); it != reg.windows.end();) {
      if (it->second->owner == state) {
        it = reg.windows.erase(it);
      } else {
        ++it;
      }
    }
    reg.threads.erase(state->token);
    std::lock_guard<std::mutex> slock(state->mutex);
    state->alive = false;
    dropped.swap(state->queue);
    state->wakeHook = nullptr;
  }
  ReleaseSends(dropped);
}

struct ThreadHolder {
  std::shared_ptr<ThreadState> state;
  ThreadHolder() : state(std::make_shared<ThreadState>()) {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    state->token = reg.nextToken++;
    reg.threads[state->token] = state;
  }
  ~ThreadHolder() { EndThread(state); }
};

const std::shared_ptr<ThreadState>& Current() {
  thread_local ThreadHolder holder;
  return holder.state;
}

std::shared_ptr<Window> FindWindow(WindowHandle handle) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto it = reg.windows.find(handle);
  return it == reg.windows.end() ? nullptr : it->second;
}

// The handler of a window owned by the calling thread, or null.
std::shared_ptr<MessageHandler> OwnHandler(WindowHandle handle) {
  std::shared_ptr<Window> w = FindWindow(handle);
  if (!w || w->owner != Current()) {
    return nullptr;
  }
  return w->handler;
}

void Dispatch(QueuedMessage& m) {
  std::shared_ptr<MessageHandler> handler = OwnHandler(m.window);
  const intptr_t result = handler ? (*handler)(m.window, m.message, m.wparam, m.lparam) : 0;
  if (m.send) {
    CompleteSend(m.send, result);
  }
}

// Takes the first queued message (sendsOnly: the first send) of the calling
// thread.
bool TakeNext(bool sendsOnly, QueuedMessage* out) {
  ThreadState& me = *Current();
  std::lock_guard<std::mutex> lock(me.mutex);
  for (auto it = me.queue.begin(); it != me.queue.end(); ++it) {
    if (!sendsOnly || it->send) {
      *out = std::move(*it);
      me.queue.erase(it);
      return true;
    }
  }
  return false;
}

bool HasSendLocked(const ThreadState& state) {
  for (const QueuedMessage& m : state.queue) {
    if (m.send) {
      return true;
    }
  }
  return false;
}

// Queues the message for the window's owner; false when the window or its
// owner thread is gone. The owner's wake hook is returned for the caller to
// run outside every lock.
bool Enqueue(WindowHandle window, QueuedMessage message, std::function<void()>* hook) {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  auto it = reg.windows.find(window);
  if (it == reg.windows.end()) {
    return false;
  }
  ThreadState& owner = *it->second->owner;
  std::lock_guard<std::mutex> olock(owner.mutex);
  if (!owner.alive) {
    return false;
  }
  message.window = window;
  owner.queue.push_back(std::move(message));
  owner.cv.notify_all();
  *hook = owner.wakeHook;
  return true;
}

bool WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, uint32_t timeoutMs,
               Clock::time_point deadline) {
  if (timeoutMs == kInfinite) {
    cv.wait(lock);
    return true;
  }
  return cv.wait_until(lock, deadline) == std::cv_status::no_timeout;
}

}  // namespace

WindowHandle MessageWindows::Create(MessageHandler handler) {
  if (!handler) {
    return 0;
  }
  auto window = std::make_shared<Window>();
  window->handler = std::make_shared<MessageHandler>(std::move(handler));
  window->owner = Current();
  {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    // The process id fills the high bits, so that a handle stored in shared
    // memory (the NodeTable) never names a window of another process; the
    // low bits count the process's own windows and are not reused while
    // their window exists.
    const WindowHandle prefix = (static_cast<uint32_t>(getpid()) & kHandlePidMask)
                                << kHandleIndexBits;
    WindowHandle handle = 0;
    for (uint32_t tries = 0; tries < kHandleIndexMask && handle == 0; ++tries) {
      if (reg.nextIndex == 0 || reg.nextIndex > kHandleIndexMask) {
        reg.nextIndex = 1;
      }
      const WindowHandle candidate = prefix | reg.nextIndex++;
      if (reg.windows.count(candidate) == 0) {
        handle = candidate;
      }
    }
    if (handle == 0) {
      return 0;  // every index of this process is in use
    }
    window->handle = handle;
    reg.windows[window->handle] = window;
  }
  const WindowHandle handle = window->handle;
  if ((*window->handler)(handle, kMsgCreate, 0, 0) == -1) {
    Destroy(handle);
    return 0;
  }
  return handle;
}

bool MessageWindows::Destroy(WindowHandle window) {
  const std::shared_ptr<ThreadState>& me = Current();  // before the lock: it may register us
  std::shared_ptr<Window> w;
  {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.windows.find(window);
    if (it == reg.windows.end() || it->second->owner != me || it->second->destroying) {
      return false;
    }
    w = it->second;
    w->destroying = true;
  }
  (*w->handler)(window, kMsgDestroy, 0, 0);
  std::deque<QueuedMessage> dropped;
  {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    reg.windows.erase(window);
    dropped = TakeMessagesFor(*w->owner, window);
  }
  ReleaseSends(dropped);
  return true;
}

bool MessageWindows::IsWindow(WindowHandle window) { return window != 0 && FindWindow(window); }

std::vector<WindowHandle> MessageWindows::AllWindows() {
  Registry& reg = TheRegistry();
  std::lock_guard<std::mutex> lock(reg.mutex);
  std::vector<WindowHandle> all;
  all.reserve(reg.windows.size());
  for (const auto& entry : reg.windows) {
    all.push_back(entry.first);
  }
  return all;
}

intptr_t MessageWindows::Send(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  std::shared_ptr<Window> w = FindWindow(window);
  if (!w) {
    return 0;
  }
  const std::shared_ptr<ThreadState>& me = Current();
  if (w->owner == me) {
    return (*w->handler)(window, message, wparam, lparam);
  }

  auto record = std::make_shared<SendRecord>();
  record->sender = me;
  QueuedMessage queued;
  queued.message = message;
  queued.wparam = wparam;
  queued.lparam = lparam;
  queued.send = record;
  std::function<void()> hook;
  if (!Enqueue(window, std::move(queued), &hook)) {
    return 0;
  }
  if (hook) {
    hook();
  }

  std::unique_lock<std::mutex> lock(me->mutex);
  while (!record->done) {
    if (HasSendLocked(*me)) {
      lock.unlock();
      ServeSends();
      lock.lock();
      continue;
    }
    me->cv.wait(lock);
  }
  return record->result;
}

bool MessageWindows::Post(WindowHandle window, uint32_t message, WParam wparam, LParam lparam) {
  QueuedMessage queued;
  queued.message = message;
  queued.wparam = wparam;
  queued.lparam = lparam;
  std::function<void()> hook;
  if (!Enqueue(window, std::move(queued), &hook)) {
    return false;
  }
  if (hook) {
    hook();
  }
  return true;
}

int MessageWindows::Pump() {
  // Only what is queued now: a handler that posts to its own window does not
  // keep this call busy for ever.
  size_t budget;
  {
    ThreadState& me = *Current();
    std::lock_guard<std::mutex> lock(me.mutex);
    budget = me.queue.size();
  }
  int handled = 0;
  QueuedMessage m;
  while (budget-- > 0 && TakeNext(false, &m)) {
    Dispatch(m);
    ++handled;
  }
  return handled;
}

bool MessageWindows::PumpUntil(const std::function<bool()>& pred, uint32_t timeoutMs) {
  // The predicate may turn true without a message (another thread's flag), so
  // waits are cut into short slices.
  constexpr auto kSlice = std::chrono::milliseconds(2);
  const bool infinite = timeoutMs == kInfinite;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    if (pred()) {
      return true;
    }
    Pump();
    if (pred()) {
      return true;
    }
    const Clock::time_point now = Clock::now();
    if (!infinite && now >= deadline) {
      return false;
    }
    ThreadState& me = *Current();
    std::unique_lock<std::mutex> lock(me.mutex);
    if (me.queue.empty()) {
      const Clock::time_point until = infinite ? now + kSlice : std::min(deadline, now + kSlice);
      me.cv.wait_until(lock, until);
    }
  }
}

int MessageWindows::ServeSends() {
  int handled = 0;
  QueuedMessage m;
  while (TakeNext(true, &m)) {
    Dispatch(m);
    ++handled;
  }
  return handled;
}

void MessageWindows::SetWakeHook(std::function<void()> hook) {
  ThreadState& me = *Current();
  std::lock_guard<std::mutex> lock(me.mutex);
  me.wakeHook = std::move(hook);
}

bool MessageWindows::WaitForMessages(uint32_t timeoutMs) {
  ThreadState& me = *Current();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  std::unique_lock<std::mutex> lock(me.mutex);
  while (me.queue.empty()) {
    if (!WaitUntil(lock, me.cv, timeoutMs, deadline)) {
      break;
    }
  }
  return !me.queue.empty();
}

bool MessageWindows::ServeSendsUntil(const std::function<bool()>& done, uint32_t timeoutMs) {
  const std::shared_ptr<ThreadState>& me = Current();
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(me->mutex);
      me->woken = false;
    }
    // done() runs without our lock; a WakeThread meanwhile leaves `woken` set.
    if (done()) {
      return true;
    }
    if (ServeSends() > 0) {
      continue;
    }
    std::unique_lock<std::mutex> lock(me->mutex);
    if (me->woken || HasSendLocked(*me)) {
      continue;
    }
    if (!WaitUntil(lock, me->cv, timeoutMs, deadline)) {
      lock.unlock();
      return done();
    }
  }
}

MessageWindows::ThreadToken MessageWindows::CurrentThread() { return Current()->token; }

void MessageWindows::WakeThread(ThreadToken thread) {
  std::shared_ptr<ThreadState> state;
  {
    Registry& reg = TheRegistry();
    std::lock_guard<std::mutex> lock(reg.mutex);
    auto it = reg.threads.find(thread);
    if (it != reg.threads.end()) {
      state = it->second.lock();
    }
  }
  if (!state) {
    return;
  }
  std::lock_guard<std::mutex> lock(state->mutex);
  state->woken = true;
  state->cv.notify_all();
}

}  // namespace lumoxa
