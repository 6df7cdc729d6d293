#pragma once
// Auto-reset and manual-reset events with time-outs, and waits for one of
// several events.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace lumoxa {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr int kWaitObject0 = 0;  // the first event (index added for WaitAny)
constexpr int kWaitTimeout = 258;

class Event {
 public:
  // manualReset: stays set until Reset; otherwise one waiter is released and the
  // event resets itself.
  Event(bool manualReset, bool initiallySet);
  ~Event();
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set();
  void Reset();
  // kWaitObject0 when the event was (or became) set, kWaitTimeout after
  // timeoutMs (kInfinite waits without limit).
  int Wait(uint32_t timeoutMs);
  // Index of the first set event among events (kWaitObject0 + i), consuming it
  // when it is auto-reset; kWaitTimeout after timeoutMs.
  static int WaitAny(Event* const* events, int count, uint32_t timeoutMs);

  bool IsSetForTest();

 private:
  struct Waiter;
  bool TryConsumeLocked();
  void Attach(Waiter* w);
  void Detach(Waiter* w);

  const bool m_manualReset;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_set;
  std::vector<Waiter*> m_waiters;  // WaitAny callers woken on Set
};

}  // namespace lumoxa
