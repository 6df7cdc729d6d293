#pragma once
// Drains the platform's message windows of the user-interface thread from
// the Qt event loop. Whatever thread queues a message wakes the pump through
// the wake hook; the wake-ups merge into one queued event, so a burst of
// notices costs one pass.

#include <QObject>
#include <memory>

namespace lumoxa {

class MessagePump : public QObject {
  Q_OBJECT
 public:
  // Installs the wake hook for the calling thread, which must be this
  // object's (the user-interface) thread, and schedules a first pass for
  // what is already queued.
  explicit MessagePump(QObject* parent = nullptr);
  ~MessagePump() override;

 protected:
  void customEvent(QEvent* event) override;

 private:
  struct Wake;
  std::shared_ptr<Wake> m_wake;
};

}  // namespace lumoxa
