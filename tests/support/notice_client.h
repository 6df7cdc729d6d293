#pragma once
// A client window of the test thread that counts the bus notices posted to
// it: device changes at the client's message number, bus resets at the next.

#include <cstdint>

#include "platform/message_window.h"

namespace lumoxa::testsupport {

class NoticeClient {
 public:
  explicit NoticeClient(uint32_t clientMessage) {
    m_window = MessageWindows::Create(
        [this, clientMessage](WindowHandle, uint32_t message, WParam, LParam) {
          if (message == clientMessage) {
            ++m_deviceChanges;
          }
          if (message == clientMessage + 1) {
            ++m_busResets;
          }
          return intptr_t{0};
        });
  }
  ~NoticeClient() { MessageWindows::Destroy(m_window); }
  NoticeClient(const NoticeClient&) = delete;
  NoticeClient& operator=(const NoticeClient&) = delete;

  WindowHandle Window() const { return m_window; }
  int DeviceChanges() const { return m_deviceChanges; }
  int BusResets() const { return m_busResets; }
  void Clear() { m_deviceChanges = m_busResets = 0; }

 private:
  WindowHandle m_window = 0;
  int m_deviceChanges = 0;
  int m_busResets = 0;
};

}  // namespace lumoxa::testsupport
