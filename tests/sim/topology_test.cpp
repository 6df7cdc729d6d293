// Plugging, unplugging, bus resets and failed opens.

#include <algorithm>
#include <thread>

#include "platform/device_interfaces.h"
#include "platform/guid.h"
#include "tests/sim/sim_fixture.h"

namespace lumoxa::sim::testing {
namespace {

using TopologyTest = SimBusTest;

// Nodes are plugged, unplugged and renumbered while handles are open, and the tests check what the
// handles, the interface list and the nodes see of it. A watcher handle with a pending bus-reset
// request is the usual probe: a reset completes it, while unplugging or closing ends it with an
// error. The later tests run the same operations from several threads to check limits, unique
// paths and that no request stays pending. Those that use DeviceHandle need the fixture's
// installed backend; the others call the bus directly.
TEST_F(TopologyTest, PluggedDevicesAppearAsInterfacesOfTheDriverClass) {
  int first = -1, second = -1;
  PlugCamera(&first);
  PlugCamera(&second);
  const auto paths = DeviceInterfaces::Enumerate(BusDriverInterfaceClass());
  ASSERT_EQ(paths.size(), 2u);
  // The interfaces are listed in the order of plugging.
  EXPECT_EQ(paths[0], bus->DevicePath(first));
  EXPECT_EQ(paths[1], bus->DevicePath(second));
  EXPECT_NE(paths[0], paths[1]);
  EXPECT_LT(paths[0].size(), 255u);  // fits a path slot of the device list
}

TEST_F(TopologyTest, BusResetCompletesTheWatchersRequestAndTellsTheNodes) {
  int device = -1;
  auto node = PlugCamera(&device);
  DeviceHandle watcher;
  ASSERT_EQ(watcher.Open(bus->DevicePath(device), true), kErrorSuccess);
  PendingRequest wait;
  std::vector<uint8_t> none;
  ASSERT_EQ(wait.Issue(watcher, BUSREQ_WAIT_BUS_RESET, none), kErrorIoPending);
  // This wait is meant to time out, which shows that the request does not complete before the
  // reset.
  EXPECT_FALSE(wait.Wait(50));
  bus->BusReset();
  ASSERT_TRUE(wait.Wait());
  EXPECT_EQ(wait.record.Result(), kErrorSuccess);
  EXPECT_EQ(node->BusResets(), 1);
  EXPECT_EQ(bus->BusResetCount(), 1u);
  // The only device has number 0 and keeps it, since renumberOnReset is not set.
  EXPECT_EQ(bus->NodeNumber(device), 0);  // numbers stay by default
}

TEST_F(TopologyTest, UnplugFailsOpenHandlesAndRemovesTheInterface) {
  int device = -1;
  PlugCamera(&device);
  // Taken before the unplug, because the path is needed afterwards to show that it no longer leads
  // anywhere.
  const std::string path = bus->DevicePath(device);
  DeviceHandle handle, watcher;
  ASSERT_EQ(handle.Open(path, false), kErrorSuccess);
  ASSERT_EQ(watcher.Open(path, true), kErrorSuccess);
  PendingRequest wait;
  std::vector<uint8_t> none;
  ASSERT_EQ(wait.Issue(watcher, BUSREQ_WAIT_BUS_RESET, none), kErrorIoPending);

  ASSERT_TRUE(bus->Unplug(device));
  ASSERT_TRUE(wait.Wait());
  EXPECT_EQ(wait.record.Result(), kErrorDeviceNotConnected);
  auto b = Words({0, 0});
  // A handle that was already open reports the device as not connected, whereas a new open of the
  // same path below reports file not found.
  EXPECT_EQ(handle.Control(BUSREQ_NODE_ADDRESS, b.data(), 8, nullptr, nullptr),
            kErrorDeviceNotConnected);
  EXPECT_FALSE(DeviceInterfaces::IsPresent(BusDriverInterfaceClass(), path));
  DeviceHandle again;
  EXPECT_EQ(again.Open(path, false), kErrorFileNotFound);
  // A second unplug of the same index is refused.
  EXPECT_FALSE(bus->Unplug(device));
}

TEST_F(TopologyTest, DestroyingTheBusRemovesItsInterfaces) {
  PlugCamera();
  const auto path = DeviceInterfaces::Enumerate(BusDriverInterfaceClass()).at(0);
  // Both the installed backend and the fixture's pointer must let go before the bus is destroyed.
  // TearDown repeats the two steps on values that are already null.
  InstallDriverBackend(nullptr);
  bus.reset();
  EXPECT_FALSE(DeviceInterfaces::IsPresent(BusDriverInterfaceClass(), path));
}

TEST_F(TopologyTest, InjectedOpenFailuresHitOnlyThatDeviceAndCountDown) {
  int first = -1, second = -1;
  PlugCamera(&first);
  PlugCamera(&second);
  // The next two opens of the first device fail with error 5. The open of the second device comes
  // first and must not use up the count.
  bus->FailNextOpens(first, 2, 5);
  DeviceHandle a, b, c, d;
  EXPECT_EQ(a.Open(bus->DevicePath(second), false), kErrorSuccess);
  EXPECT_EQ(b.Open(bus->DevicePath(first), false), 5);
  EXPECT_EQ(c.Open(bus->DevicePath(first), false), 5);
  EXPECT_EQ(d.Open(bus->DevicePath(first), false), kErrorSuccess);
}

TEST_F(TopologyTest, InjectedRequestFailuresHitTheNextRequestsOfThatCode) {
  int device = -1;
  PlugCamera(&device);
  bus->FailNextRequests(BUSREQ_NODE_ADDRESS, 2, kErrorGenFailure);
  auto read = AsyncBuffer(0, kCommandAddress + 0x600, 4);
  // A request with another code passes and leaves both failures for the node address requests that
  // follow.
  EXPECT_EQ(PerCall(device, BUSREQ_ASYNC_READ, read), kErrorSuccess);
  for (int32_t expected : {kErrorGenFailure, kErrorGenFailure, kErrorSuccess}) {
    auto b = Words({0, 0});
    EXPECT_EQ(PerCall(device, BUSREQ_NODE_ADDRESS, b), expected);
  }
}

TEST(TopologyRenumberTest, ABusResetCanRenumberTheNodes) {
  SimBusConfig config;
  config.renumberOnReset = true;
  auto bus = SimBus::Create(config);
  int a = bus->Plug(std::make_shared<PlainNode>());
  int b = bus->Plug(std::make_shared<PlainNode>());
  int c = bus->Plug(std::make_shared<PlainNode>());
  ASSERT_TRUE(bus->Unplug(a));
  // Unplugging leaves a gap: b and c keep numbers 1 and 2 until a reset.
  EXPECT_EQ(bus->NodeNumber(c), 2);
  bus->BusReset();
  // The reset closes the gap, moving b from 1 to 0 and c from 2 to 1, and the host takes the next
  // number, 2.
  EXPECT_EQ(bus->NodeNumber(b), 0);
  EXPECT_EQ(bus->NodeNumber(c), 1);
  EXPECT_EQ(bus->HostNodeNumber(), 2);
}

TEST_F(TopologyTest, RequestsFromManyThreadsAtOnceAllComplete) {
  int device = -1;
  PlugCamera(&device);
  DeviceHandle watcher;
  ASSERT_EQ(watcher.Open(bus->DevicePath(device), true), kErrorSuccess);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        // 16 bytes cover exactly the four registers that PlugCamera pokes.
        auto b = AsyncBuffer(0, kCommandAddress + 0x600, 16);
        // Failures are counted atomically and checked after the join, so the threads share nothing
        // else with the test body.
        if (PerCall(device, BUSREQ_ASYNC_READ, b) != kErrorSuccess) ++failures;
      }
    });
  }
  for (int i = 0; i < 50; ++i) {
    PendingRequest wait;
    std::vector<uint8_t> none;
    // The request must be pending before the reset, or it would wait for the next one. Fifty such
    // rounds run against the 800 reads of the threads.
    ASSERT_EQ(wait.Issue(watcher, BUSREQ_WAIT_BUS_RESET, none), kErrorIoPending);
    bus->BusReset();
    ASSERT_TRUE(wait.Wait());
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(bus->PendingRequestCount(), 0u);
}

TEST(TopologyLimitTest, PlugsFromManyThreadsNeverGoBeyondTheNodeNumbersOfABus) {
  auto bus = SimBus::Create();
  std::atomic<int> plugged{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      // 8 threads with 10 tries each make 80 plugs, of which 18 must be turned away with a
      // negative index.
      for (int i = 0; i < 10; ++i)
        if (bus->Plug(std::make_shared<PlainNode>()) >= 0) ++plugged;
    });
  }
  for (auto& t : threads) t.join();
  // Node 63 addresses every node: 62 devices and the host fill the numbers.
  EXPECT_EQ(plugged.load(), 62);
  // The devices hold 0 to 61, which leaves 62 for the host.
  EXPECT_EQ(bus->HostNodeNumber(), 62);
  for (int index : bus->PluggedDevices()) EXPECT_LT(bus->NodeNumber(index), 62);
}

TEST(TopologyPathTest, BusesPluggingAtOnceGiveEveryDeviceAPathOfItsOwn) {
  // The interface list is shared by all buses of the process, so the final check compares with
  // this count instead of assuming an empty list.
  const size_t before = DeviceInterfaces::Enumerate(BusDriverInterfaceClass()).size();
  std::shared_ptr<SimBus> buses[2] = {SimBus::Create(), SimBus::Create()};
  std::thread threads[2];
  for (int b = 0; b < 2; ++b) {
    // b is captured by value because the loop changes it while the thread runs. 30 plugs per bus
    // stay below the limit of 62 devices.
    threads[b] = std::thread([&buses, b] {
      for (int i = 0; i < 30; ++i) buses[b]->Plug(std::make_shared<PlainNode>());
    });
  }
  for (auto& t : threads) t.join();
  std::vector<std::string> paths;
  for (auto& bus : buses)
    for (int index : bus->PluggedDevices()) paths.push_back(bus->DevicePath(index));
  ASSERT_EQ(paths.size(), 60u);
  // Sorting brings equal paths together, so adjacent_find would find any duplicate across the two
  // buses.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
  EXPECT_EQ(DeviceInterfaces::Enumerate(BusDriverInterfaceClass()).size(), before + 60);
}

TEST_F(TopologyTest, ARequestRacingTheCloseOfItsHandleIsNeverLeftPending) {
  int device = -1;
  PlugCamera(&device);
  // Each round may interleave the close and the submits differently, so many rounds are run.
  for (int round = 0; round < 200; ++round) {
    std::unique_ptr<DriverFile> file;
    ASSERT_EQ(bus->Open(bus->DevicePath(device), &file), kErrorSuccess);
    // Filled only by the submitter and read only after the join, so it needs no lock.
    std::vector<std::shared_ptr<IoRequest>> leftPending;
    std::atomic<bool> started{false};
    std::thread submitter([&] {
      for (;;) {
        auto request = std::make_shared<IoRequest>(BUSREQ_WAIT_BUS_RESET, nullptr, 0);
        const int32_t rc = file->Submit(request);
        // Set after the first Submit has returned, so Close comes while the submitter is already
        // at work.
        started = true;
        // The loop ends only when Submit stops answering pending, so a closed file has to refuse
        // new requests or the join would never return.
        if (rc != kErrorIoPending) break;
        leftPending.push_back(std::move(request));
      }
    });
    while (!started) std::this_thread::yield();
    file->Close();
    submitter.join();
    SCOPED_TRACE(round);
    for (const auto& request : leftPending) {
      // Each request that was accepted as pending, even one that slipped in just before the close,
      // must have been completed by it.
      ASSERT_TRUE(request->IsComplete());
      EXPECT_EQ(request->Result(), kErrorOperationAborted);
    }
    ASSERT_EQ(bus->PendingRequestCount(), 0u);
  }
}

}  // namespace
}  // namespace lumoxa::sim::testing
