#include "app/message_pump.h"

#include <QCoreApplication>
#include <QEvent>
#include <atomic>
#include <mutex>

#include "platform/message_window.h"

namespace lumoxa {

namespace {

const QEvent::Type kPumpEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

}  // namespace

// What the hook reaches: other threads may still hold a copy of the hook
// after the pump is gone, so they find the target cleared instead.
struct MessagePump::Wake {
  std::mutex mutex;
  MessagePump* target = nullptr;
  std::atomic<bool> pending{false};

  void Schedule() {
    std::lock_guard<std::mutex> lock(mutex);
    if (target != nullptr && !pending.exchange(true)) {
      QCoreApplication::postEvent(target, new QEvent(kPumpEvent));
    }
  }
};

MessagePump::MessagePump(QObject* parent) : QObject(parent), m_wake(std::make_shared<Wake>()) {
  m_wake->target = this;
  std::shared_ptr<Wake> wake = m_wake;
  MessageWindows::SetWakeHook([wake] { wake->Schedule(); });
  m_wake->Schedule();
}

MessagePump::~MessagePump() {
  MessageWindows::SetWakeHook(nullptr);
  std::lock_guard<std::mutex> lock(m_wake->mutex);
  m_wake->target = nullptr;
}

void MessagePump::customEvent(QEvent* event) {
  if (event->type() != kPumpEvent) {
    return;
  }
  // Cleared before the pass, so a message queued during it schedules another.
  m_wake->pending.store(false);
  MessageWindows::Pump();
}

}  // namespace lumoxa
