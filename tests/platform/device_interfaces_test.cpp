/*
 * Checks the process-wide registry of device paths kept per interface class, and the notices it
 * sends to message windows when a path arrives or is removed. NoticeWindow decodes device-change
 * messages into Notice entries, which the tests compare with what Arrive and Remove should have
 * sent. A window registered for the class gets a notice with a record, followed by a bare one
 * saying that the device nodes changed; other windows get only the bare one. Because the registry
 * outlives a test, the tests use separate class numbers and remove their paths and registrations
 * when done.
 */
#include "platform/device_interfaces.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/byte_order.h"

namespace lumoxa {
namespace {

// Each test uses its own class, as the registry is shared by the process.
Guid TestClass(uint8_t n) {
  // Only the last byte differs between classes, so n alone keeps tests apart and must not be
  // reused in another test.
  Guid g = Guid::Parse("{5A1E0000-0000-4000-8000-000000000000}");
  g.bytes[15] = n;
  return g;
}

// When hasRecord is false, the size, type, class and path keep their defaults, as no record came
// with the message.
struct Notice {
  WParam event = 0;
  bool hasRecord = false;
  uint32_t size = 0, type = 0;
  Guid interfaceClass;
  std::string path;
  std::vector<std::string> enumerated;  // what Enumerate said inside the handler
};

// A window that keeps every device notice it receives, decoded.
class NoticeWindow {
 public:
  // The handler captures this, so the object must stay at its address until the destructor
  // destroys the window.
  explicit NoticeWindow(Guid watched) : m_watched(watched) {
    m_handle = MessageWindows::Create([this](WindowHandle, uint32_t msg, WParam w, LParam l) {
      if (msg != kMsgDeviceChange) return intptr_t{0};
      Notice n;
      n.event = w;
      n.hasRecord = l != 0;
      // The record is copied out field by field, so a Notice never points into the sender's
      // memory.
      if (l != 0) {
        const auto* p = reinterpret_cast<const uint8_t*>(l);
        n.size = LoadLe32(p, 0);
        n.type = LoadLe32(p, kNoticeTypeOffset);
        for (int i = 0; i < 16; ++i) n.interfaceClass.bytes[i] = p[kNoticeClassOffset + i];
        // The name is read up to its terminating zero byte, which the record's size counts as
        // well.
        n.path = reinterpret_cast<const char*>(p + kNoticeNameOffset);
      }
      // Querying the registry from inside the handler shows that it can be used while a notice is
      // being sent, and that it already reflects the change.
      n.enumerated = DeviceInterfaces::Enumerate(m_watched);
      m_notices.push_back(n);
      return intptr_t{1};
    });
  }
  ~NoticeWindow() { MessageWindows::Destroy(m_handle); }
  WindowHandle Handle() const { return m_handle; }
  const std::vector<Notice>& Notices() const { return m_notices; }

 private:
  Guid m_watched;
  WindowHandle m_handle = 0;
  std::vector<Notice> m_notices;
};

TEST(DeviceInterfaces, ArrivalAndRemovalReachRegisteredWindowsWithTheNoticeRecord) {
  const Guid cls = TestClass(1);
  NoticeWindow registered(cls);
  const uint32_t reg = DeviceInterfaces::RegisterNotification(registered.Handle(), cls);
  ASSERT_NE(reg, 0u);
  const std::string path = "\\\\?\\sim#node0#{066917a2}";

  ASSERT_TRUE(DeviceInterfaces::Arrive(cls, path));
  // No messages are pumped here: for a window of the calling thread, both notices have been
  // handled when Arrive returns.
  ASSERT_EQ(registered.Notices().size(), 2u);
  const Notice& arrival = registered.Notices()[0];
  EXPECT_EQ(arrival.event, kDeviceArrival);
  ASSERT_TRUE(arrival.hasRecord);
  EXPECT_EQ(arrival.type, kNoticeTypeDeviceInterface);
  EXPECT_EQ(arrival.interfaceClass, cls);
  EXPECT_EQ(arrival.path, path);
  // The path has 24 characters, so the size is the name offset plus 25.
  EXPECT_EQ(arrival.size, kNoticeNameOffset + path.size() + 1);
  EXPECT_EQ(arrival.enumerated, std::vector<std::string>{path}) << "registry locked or stale";
  EXPECT_EQ(registered.Notices()[1].event, kDeviceNodesChanged);
  EXPECT_FALSE(registered.Notices()[1].hasRecord);

  ASSERT_TRUE(DeviceInterfaces::Remove(cls, path));
  ASSERT_EQ(registered.Notices().size(), 4u);
  EXPECT_EQ(registered.Notices()[2].event, kDeviceRemoveComplete);
  EXPECT_EQ(registered.Notices()[2].path, path);
  // The path has left the registry before the removal notice goes out.
  EXPECT_TRUE(registered.Notices()[2].enumerated.empty());
  EXPECT_EQ(registered.Notices()[3].event, kDeviceNodesChanged);
  EXPECT_TRUE(DeviceInterfaces::UnregisterNotification(reg));
  EXPECT_FALSE(DeviceInterfaces::UnregisterNotification(reg));
}

TEST(DeviceInterfaces, OtherWindowsHearOnlyThatTheDeviceNodesChanged) {
  const Guid cls = TestClass(2);
  NoticeWindow bystander(cls);
  NoticeWindow otherClass(cls);
  // Registered, but for class 3, so an arrival in class 2 must reach it just as it reaches the
  // unregistered window.
  const uint32_t reg = DeviceInterfaces::RegisterNotification(otherClass.Handle(), TestClass(3));
  ASSERT_TRUE(DeviceInterfaces::Arrive(cls, "dev"));
  for (const NoticeWindow* w : {&bystander, &otherClass}) {
    ASSERT_EQ(w->Notices().size(), 1u);
    EXPECT_EQ(w->Notices()[0].event, kDeviceNodesChanged);
    EXPECT_FALSE(w->Notices()[0].hasRecord);
  }
  EXPECT_TRUE(DeviceInterfaces::Remove(cls, "dev"));
  DeviceInterfaces::UnregisterNotification(reg);
}

TEST(DeviceInterfaces, NoticesToAWindowOfAnotherThreadAreSentToThatThread) {
  const Guid cls = TestClass(4);
  NoticeWindow registered(cls);
  const uint32_t reg = DeviceInterfaces::RegisterNotification(registered.Handle(), cls);
  std::atomic<bool> arrived{false};
  std::thread plug([&] {
    DeviceInterfaces::Arrive(cls, "dev");
    arrived = true;
  });
  // Pumping lets the handler run on this thread, so m_notices needs no lock. Joining plug first
  // could deadlock if Arrive waits for the window to handle the notice.
  EXPECT_TRUE(MessageWindows::PumpUntil([&] { return arrived.load(); }, 10000));
  plug.join();
  ASSERT_EQ(registered.Notices().size(), 2u);
  EXPECT_EQ(registered.Notices()[0].path, "dev");
  DeviceInterfaces::Remove(cls, "dev");
  DeviceInterfaces::UnregisterNotification(reg);
}

TEST(DeviceInterfaces, PathsAreListedInOrderOfArrivalOncePerClass) {
  const Guid cls = TestClass(5);
  EXPECT_TRUE(DeviceInterfaces::Enumerate(cls).empty());
  EXPECT_TRUE(DeviceInterfaces::Arrive(cls, "b"));
  EXPECT_TRUE(DeviceInterfaces::Arrive(cls, "a"));
  EXPECT_TRUE(DeviceInterfaces::Arrive(cls, "c"));
  // A repeated arrival is refused and does not move the path: "a" stays between "b" and "c".
  EXPECT_FALSE(DeviceInterfaces::Arrive(cls, "a"));
  // The same path under another class is a separate entry and survives the removal of "a" from cls
  // below.
  EXPECT_TRUE(DeviceInterfaces::Arrive(TestClass(6), "a"));
  EXPECT_EQ(DeviceInterfaces::Enumerate(cls), (std::vector<std::string>{"b", "a", "c"}));
  EXPECT_TRUE(DeviceInterfaces::IsPresent(cls, "c"));
  EXPECT_TRUE(DeviceInterfaces::Remove(cls, "a"));
  EXPECT_FALSE(DeviceInterfaces::Remove(cls, "a"));
  EXPECT_FALSE(DeviceInterfaces::IsPresent(cls, "a"));
  EXPECT_TRUE(DeviceInterfaces::IsPresent(TestClass(6), "a"));
  EXPECT_EQ(DeviceInterfaces::Enumerate(cls), (std::vector<std::string>{"b", "c"}));
  for (const char* p : {"b", "c"}) DeviceInterfaces::Remove(cls, p);
  DeviceInterfaces::Remove(TestClass(6), "a");
}

TEST(DeviceInterfaces, RegistrationNeedsAWindowAndEndsWithUnregister) {
  const Guid cls = TestClass(7);
  // 0 is both the missing window and the id that means registration failed.
  EXPECT_EQ(DeviceInterfaces::RegisterNotification(0, cls), 0u);
  NoticeWindow window(cls);
  const uint32_t reg = DeviceInterfaces::RegisterNotification(window.Handle(), cls);
  ASSERT_NE(reg, 0u);
  ASSERT_TRUE(DeviceInterfaces::UnregisterNotification(reg));
  // The window still exists, so it hears the bare notice although its registration has ended.
  DeviceInterfaces::Arrive(cls, "dev");
  ASSERT_EQ(window.Notices().size(), 1u);
  EXPECT_EQ(window.Notices()[0].event, kDeviceNodesChanged);
  DeviceInterfaces::Remove(cls, "dev");
}

}  // namespace
}  // namespace lumoxa
