// Bus resets: the watcher's notice reaching every client once, and stopping
// the watcher while it is delivering, without deadlock.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "bus/bus_reset_thread.h"
#include "protocol/request_codes.h"
#include "tests/bus/bus_fixture.h"

namespace lumoxa::bustest {
namespace {

using BusResetTest = BusTest;

TEST_F(BusResetTest, OneBusResetReachesEachClientOnceAsMessagePlusOne) {
  PlugUnit();
  CFirewireComm camera;
  ASSERT_EQ(camera.InitializeBus(), 1);
  ClientProbe a;
  ClientProbe b;
  camera.RegisterClientWindow(a.Window(), 0x52D);
  camera.RegisterClientWindow(b.Window(), 0x610);
  ASSERT_TRUE(WaitForPendingReset());

  m_bus->BusReset();
  ASSERT_TRUE(PumpUntil([&] { return a.CountOf(0x52E) == 1 && b.CountOf(0x611) == 1; }));
  // The watcher is watching again; nothing more arrives for this reset.
  ASSERT_TRUE(WaitForPendingReset());
  MessageWindows::PumpUntil([] { return false; }, 50);
  EXPECT_EQ(a.Messages(), std::vector<uint32_t>{0x52E});
  EXPECT_EQ(b.Messages(), std::vector<uint32_t>{0x611});
  // The device list is left alone.
  EXPECT_EQ(camera.DeviceCount(), 1u);
  EXPECT_EQ(camera.Watcher()->Deliveries(), 1);
  EXPECT_EQ(m_bus->Log().CountOf(BUSREQ_WAIT_BUS_RESET), 2u);
  camera.ReleaseBus();
}

TEST_F(BusResetTest, EveryAttachedObjectsHiddenWindowIsTold) {
  PlugUnit();
  CFirewireComm first;
  CFirewireComm second;
  ASSERT_EQ(first.InitializeBus(), 1);
  ASSERT_EQ(second.InitializeBus(), 1);
  ClientProbe a;
  ClientProbe b;
  first.RegisterClientWindow(a.Window(), 0x52D);
  second.RegisterClientWindow(b.Window(), 0x52D);
  // Each object runs a watcher of its own, as each process would.
  ASSERT_TRUE(WaitForPendingReset(2));
  m_bus->BusReset();
  // Each watcher tells every hidden window, so each client hears it twice.
  ASSERT_TRUE(PumpUntil([&] { return a.CountOf(0x52E) == 2 && b.CountOf(0x52E) == 2; }));
  second.ReleaseBus();
  first.ReleaseBus();
}

TEST_F(BusResetTest, WatcherWithoutAnOpenablePathEndsSilently) {
  CBusResetThread watcher(
      "sim#no-such-device", [] { return NodeTable::NoticeWindows{}; },
      [](const std::string&) { return false; });
  ASSERT_TRUE(watcher.Start());
  ASSERT_TRUE(PumpUntil([&] { return watcher.HasEnded(); }));
  EXPECT_EQ(watcher.Deliveries(), 0);
  EXPECT_EQ(m_bus->Log().CountOf(BUSREQ_WAIT_BUS_RESET), 0u);
}

TEST_F(BusResetTest, WaitThatFailsAtOnceEndsTheWatcher) {
  PlugUnit();
  m_bus->FailNextRequests(BUSREQ_WAIT_BUS_RESET);
  CFirewireComm comm;
  ASSERT_EQ(comm.InitializeBus(), 1);
  ASSERT_TRUE(comm.IsWatching());
  ASSERT_TRUE(PumpUntil([&] { return comm.Watcher()->HasEnded(); }));
  EXPECT_EQ(m_bus->PendingRequestCount(), 0u);
  comm.ReleaseBus();
}

TEST_F(BusResetTest, WatcherStoppedDuringItsNoticeTellsNoFurtherWindow) {
  PlugUnit();
  ClientProbe first;
  ClientProbe second;
  NodeTable::NoticeWindows windows{};
  windows[0] = first.Window();
  windows[1] = second.Window();
  CBusResetThread watcher(
      m_bus->DevicePath(0), [windows] { return windows; }, [](const std::string&) { return true; });
  ASSERT_TRUE(watcher.Start());
  ASSERT_TRUE(WaitForPendingReset());
  m_bus->BusReset();
  // The watcher's send to the first window is queued here, unserved: the
  // watcher is inside its delivery when the stop comes.
  ASSERT_TRUE(MessageWindows::WaitForMessages(30000));
  watcher.Stop();
  EXPECT_EQ(first.Messages(), std::vector<uint32_t>{WM_DCAM_BUSRESET});
  EXPECT_TRUE(second.Messages().empty());
  EXPECT_EQ(watcher.Deliveries(), 1);
  EXPECT_EQ(m_bus->PendingRequestCount(), 0u);
}

// The user-interface thread stops the watch (as an enumeration does) while
// the watcher is sending it a bus-reset notice. Run on a thread of its own so
// that a deadlock fails the test instead of hanging it.
TEST_F(BusResetTest, StoppingTheWatchWhileAResetIsDeliveredNeverDeadlocks) {
  PlugUnit();
  auto scenario = std::async(std::launch::async, [this] {
    CFirewireComm camera;
    if (camera.InitializeBus() != 1) return -1;
    ClientProbe client;
    camera.RegisterClientWindow(client.Window(), 0x52D);
    int delivered = 0;
    for (int round = 0; round < 200; ++round) {
      if (!WaitForPendingReset()) return -2;
      std::thread resetter([this] { m_bus->BusReset(); });
      // Give the watcher a moment to be inside its send on some rounds.
      if (round % 2 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 7)));
      camera.EnumerateDevices();  // stops and restarts the watch
      resetter.join();
      MessageWindows::Pump();
      delivered = static_cast<int>(client.CountOf(0x52E));
    }
    camera.ReleaseBus();
    return delivered;
  });
  if (scenario.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    std::fprintf(stderr, "the watcher and the user-interface thread deadlocked\n");
    std::abort();
  }
  const int delivered = scenario.get();
  EXPECT_GE(delivered, 0);
  EXPECT_LE(delivered, 200);  // never more than one notice per reset
  EXPECT_EQ(m_bus->PendingRequestCount(), 0u);
}

}  // namespace
}  // namespace lumoxa::bustest
