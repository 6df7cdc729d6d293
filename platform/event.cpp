#include "platform/event.h"

#include <chrono>

namespace lumoxa {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point DeadlineAfter(uint32_t timeoutMs) {
  return Clock::now() + std::chrono::milliseconds(timeoutMs);
}

}  // namespace

// A WaitAny caller, attached to every event it waits for. Set pokes it under
// the event's lock; the caller then re-checks the events one by one, so only
// the event it reports is consumed.
struct Event::Waiter {
  std::mutex mutex;
  std::condition_variable cv;
  bool poked = false;
};

Event::Event(bool manualReset, bool initiallySet)
    : m_manualReset(manualReset), m_set(initiallySet) {}

Event::~Event() = default;

void Event::Set() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = true;
  for (Waiter* w : m_waiters) {
    std::lock_guard<std::mutex> wlock(w->mutex);
    w->poked = true;
    w->cv.notify_all();
  }
  // Every plain waiter re-checks; an auto-reset event lets only the first one
  // through because that one clears it under the lock.
  m_cv.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_set = false;
}

int Event::Wait(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (timeoutMs == kInfinite) {
    m_cv.wait(lock, [this] { return m_set; });
  } else if (!m_cv.wait_until(lock, DeadlineAfter(timeoutMs), [this] { return m_set; })) {
    return kWaitTimeout;
  }
  if (!m_manualReset) {
    m_set = false;
  }
  return kWaitObject0;
}

int Event::WaitAny(Event* const* events, int count, uint32_t timeoutMs) {
  if (events == nullptr || count <= 0) {
    return kWaitTimeout;
  }
  const bool infinite = timeoutMs == kInfinite;
  const Clock::time_point deadline = infinite ? Clock::time_point::max() : DeadlineAfter(timeoutMs);

  Waiter waiter;
  for (int i = 0; i < count; ++i) {
    events[i]->Attach(&waiter);
  }
  int found = kWaitTimeout;
  for (;;) {
    {
      std::lock_guard<std::mutex> wlock(waiter.mutex);
      waiter.poked = false;
    }
    for (int i = 0; i < count && found == kWaitTimeout; ++i) {
      std::lock_guard<std::mutex> lock(events[i]->m_mutex);
      if (events[i]->TryConsumeLocked()) {
        found = kWaitObject0 + i;
      }
    }
    if (found != kWaitTimeout) {
      break;
    }
    std::unique_lock<std::mutex> wlock(waiter.mutex);
    if (infinite) {
      waiter.cv.wait(wlock, [&] { return waiter.poked; });
    } else if (!waiter.cv.wait_until(wlock, deadline, [&] { return waiter.poked; })) {
      break;
    }
  }
  for (int i = 0; i < count; ++i) {
    events[i]->Detach(&waiter);
  }
  return found;
}

bool Event::IsSetForTest() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_set;
}

bool Event::TryConsumeLocked() {
  if (!m_set) {
    return false;
  }
  if (!m_manualReset) {
    m_set = false;
  }
  return true;
}

void Event::Attach(Waiter* w) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_waiters.push_back(w);
}

void Event::Detach(Waiter* w) {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (auto it = m_waiters.begin(); it != m_waiters.end(); ++it) {
    if (*it == w) {
      m_waiters.erase(it);
      return;
    }
  }
}

}  // namespace lumoxa
