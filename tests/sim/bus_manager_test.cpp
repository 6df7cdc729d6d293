// The bus manager's channels and bandwidth, and the host's capabilities.

#include "driver/sim/bus_manager.h"

#include "tests/sim/sim_fixture.h"

namespace lumoxa::sim::testing {
namespace {

// One handle stays open for the whole test, because closing a handle frees what was allocated
// through it. A test that closes it early does so to observe that clean-up.
class BusManagerTest : public SimBusTest {
 protected:
  void SetUp() override {
    SimBusTest::SetUp();
    PlugCamera(&device);
    ASSERT_EQ(handle.Open(bus->DevicePath(device), false), kErrorSuccess);
  }
  // The buffer is both input and output, and its size is passed as the request's length. A vector
  // made too short therefore exercises the size check.
  int32_t Issue(uint32_t code, std::vector<uint8_t>& b) {
    return handle.Control(code, b.data(), static_cast<uint32_t>(b.size()), nullptr, nullptr);
  }
  // The record is five words: packet bytes, speed flag, then at offset 8 the returned handle. The
  // handle is copied out whatever the result, so it means something only when the call returned
  // success.
  int32_t AllocBandwidth(uint32_t bytes, uint32_t speed, uint32_t* h = nullptr) {
    auto b = Words({bytes, speed, 0, 0, 0});
    int32_t rc = Issue(BUSREQ_ALLOC_BANDWIDTH, b);
    if (h) *h = LoadLe32(b.data(), 8);
    return rc;
  }
  // For requests with a single input word. The size pads the buffer, as channel allocation is sent
  // 16 bytes and the free requests 4. The reply is dropped, so use Issue where a returned value
  // matters.
  int32_t Simple(uint32_t code, uint32_t word, size_t size = 4) {
    auto b = Words({word}, size);
    return Issue(code, b);
  }
  int device = -1;
  DeviceHandle handle;
};

// Channels run from 0 to 63. A taken channel is a shortage of resources, while channel 64 and the
// freeing of a channel nobody holds are invalid parameters.
TEST_F(BusManagerTest, AChannelIsHeldOnceUntilFreed) {
  EXPECT_EQ(Simple(BUSREQ_ALLOC_CHANNEL, 5, 16), kErrorSuccess);
  EXPECT_EQ(Simple(BUSREQ_ALLOC_CHANNEL, 5, 16), kErrorNoSystemResources);
  EXPECT_EQ(Simple(BUSREQ_ALLOC_CHANNEL, 63, 16), kErrorSuccess);
  EXPECT_EQ(Simple(BUSREQ_ALLOC_CHANNEL, 64, 16), kErrorInvalidParameter);
  EXPECT_EQ(bus->Holdings().channels, (std::vector<int>{5, 63}));
  EXPECT_EQ(Simple(BUSREQ_FREE_CHANNEL, 5), kErrorSuccess);
  EXPECT_EQ(Simple(BUSREQ_FREE_CHANNEL, 5), kErrorInvalidParameter);
  EXPECT_EQ(Simple(BUSREQ_ALLOC_CHANNEL, 5, 16), kErrorSuccess);
}

// The largest payload is 1024 bytes times the speed flag: 1024 at flag 1, 2048 at 2 and 4096 at 4.
// One byte more counts as a lack of resources, while a zero size or a flag such as 3 is an invalid
// parameter.
TEST_F(BusManagerTest, BandwidthDependsOnSpeedAndPacketSize) {
  struct Case {
    uint32_t bytes;
    uint32_t speed;
    int32_t expected;
  };
  const Case cases[] = {
      {2304, 1, kErrorNoSystemResources},  // 640 x 480 YUV 4:2:2 at 30 fps does not fit S100
      {2304, 2, kErrorNoSystemResources},  // beyond the S200 payload
      {2048, 2, kErrorSuccess},
      {2304, 4, kErrorSuccess},
      {1024, 1, kErrorSuccess},
      {1025, 1, kErrorNoSystemResources},  // beyond the S100 payload
      {4096, 4, kErrorSuccess},
      {4097, 4, kErrorNoSystemResources},
      {640, 3, kErrorInvalidParameter},  // not a speed flag
      {0, 4, kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes, speed " + std::to_string(c.speed));
    uint32_t h = 0;
    EXPECT_EQ(AllocBandwidth(c.bytes, c.speed, &h), c.expected);
    if (c.expected == kErrorSuccess) {
      EXPECT_NE(h, 0u);
      // Freeing at once keeps the rows independent, since otherwise an earlier reservation could
      // make a later one fail.
      EXPECT_EQ(Simple(BUSREQ_FREE_BANDWIDTH, h), kErrorSuccess);
    }
  }
  // A full budget at the end also shows that the refused requests took nothing.
  EXPECT_EQ(bus->Holdings().bandwidthUnitsFree, BusManager::kUnitsPerCycle);
}

// Two reservations of 2304 bytes at speed flag 4 fit in one cycle and a third does not, until one
// of the two is freed.
TEST_F(BusManagerTest, TheCycleBudgetIsSharedUntilReservationsAreFreed) {
  uint32_t a = 0, b = 0;
  ASSERT_EQ(AllocBandwidth(2304, 4, &a), kErrorSuccess);
  ASSERT_EQ(AllocBandwidth(2304, 4, &b), kErrorSuccess);
  EXPECT_NE(a, b);
  EXPECT_EQ(AllocBandwidth(2304, 4), kErrorNoSystemResources);
  EXPECT_EQ(Simple(BUSREQ_FREE_BANDWIDTH, a), kErrorSuccess);
  EXPECT_EQ(Simple(BUSREQ_FREE_BANDWIDTH, a), kErrorInvalidParameter);  // a handle is freed once
  EXPECT_EQ(Simple(BUSREQ_FREE_BANDWIDTH, 0x77), kErrorInvalidParameter);
  EXPECT_EQ(AllocBandwidth(2304, 4), kErrorSuccess);
  // Handle b and the last reservation remain; the failed third request and the failed frees must
  // not change the count.
  EXPECT_EQ(bus->Holdings().bandwidthHandles, 2u);
}

// A bus reset leaves channels, bandwidth and their handles valid, so the owner can still free them
// by the same values afterwards.
TEST_F(BusManagerTest, ReservationsLastUntilFreedAcrossABusReset) {
  uint32_t h = 0;
  ASSERT_EQ(AllocBandwidth(1000, 4, &h), kErrorSuccess);
  ASSERT_EQ(Simple(BUSREQ_ALLOC_CHANNEL, 2, 16), kErrorSuccess);
  bus->BusReset();
  const BusHoldings held = bus->Holdings();
  EXPECT_EQ(held.channels, std::vector<int>{2});
  EXPECT_EQ(held.bandwidthHandles, 1u);
  EXPECT_EQ(Simple(BUSREQ_FREE_CHANNEL, 2), kErrorSuccess);
  EXPECT_EQ(Simple(BUSREQ_FREE_BANDWIDTH, h), kErrorSuccess);
  handle.Close();
  EXPECT_TRUE(bus->Holdings().Empty());
  // This counter covers only what a close had to clean up. Explicit frees don't add to it.
  EXPECT_EQ(bus->Holdings().releasedAtClose, 0u);  // nothing was left to clean up
}

// Ownership goes by handle, not by device: both handles are open on the same camera, yet closing
// one leaves the other's channel 7 alone.
TEST_F(BusManagerTest, ClosingAHandleFreesWhatWasAllocatedThroughIt) {
  DeviceHandle other;
  ASSERT_EQ(other.Open(bus->DevicePath(device), false), kErrorSuccess);
  auto otherChannel = Words({7}, 16);
  ASSERT_EQ(other.Control(BUSREQ_ALLOC_CHANNEL, otherChannel.data(), 16, nullptr, nullptr),
            kErrorSuccess);

  uint32_t h = 0;
  ASSERT_EQ(AllocBandwidth(1000, 4, &h), kErrorSuccess);
  ASSERT_EQ(Simple(BUSREQ_ALLOC_CHANNEL, 2, 16), kErrorSuccess);
  auto res = Words({4, 5, 2, 1000, 1, 8000, 0, 0});
  ASSERT_EQ(Issue(BUSREQ_ALLOC_RESOURCES, res), kErrorSuccess);
  handle.Close();

  const BusHoldings held = bus->Holdings();
  EXPECT_EQ(held.channels, std::vector<int>{7});  // the other handle's channel stays
  EXPECT_EQ(held.bandwidthHandles, 0u);
  EXPECT_EQ(held.bandwidthUnitsFree, BusManager::kUnitsPerCycle);
  EXPECT_EQ(held.resources, 0u);
  // The three are the bandwidth, channel 2 and the resource record.
  EXPECT_EQ(held.releasedAtClose, 3u);
  // The channel can be had again at once.
  auto again = Words({2}, 16);
  EXPECT_EQ(other.Control(BUSREQ_ALLOC_CHANNEL, again.data(), 16, nullptr, nullptr), kErrorSuccess);
  other.Close();
  EXPECT_TRUE(bus->Holdings().Empty());
  // The counter adds up over closes: three from the first handle, then channels 7 and 2 from the
  // second.
  EXPECT_EQ(bus->Holdings().releasedAtClose, 5u);
}

// Channel 4 is allocated by the first handle, freed by the second and then taken by the second. A
// close must go by who holds the channel now, not by who once allocated it.
TEST_F(BusManagerTest, AReservationFreedThroughAnotherHandleIsNotReleasedTwice) {
  ASSERT_EQ(Simple(BUSREQ_ALLOC_CHANNEL, 4, 16), kErrorSuccess);
  DeviceHandle other;
  ASSERT_EQ(other.Open(bus->DevicePath(device), false), kErrorSuccess);
  auto freeChannel = Words({4});
  ASSERT_EQ(other.Control(BUSREQ_FREE_CHANNEL, freeChannel.data(), 4, nullptr, nullptr),
            kErrorSuccess);
  // Another handle takes the channel; closing the first must not take it away.
  auto take = Words({4}, 16);
  ASSERT_EQ(other.Control(BUSREQ_ALLOC_CHANNEL, take.data(), 16, nullptr, nullptr), kErrorSuccess);
  handle.Close();
  EXPECT_EQ(bus->Holdings().channels, std::vector<int>{4});
  EXPECT_EQ(bus->Holdings().releasedAtClose, 0u);
  other.Close();
}

// The record's words are speed, flags, channel, packet bytes, descriptors and data bytes, with the
// returned handle at offset 28. Two records may name the same channel, and channel 3 needs no
// allocation beforehand.
TEST_F(BusManagerTest, ResourceRecordsAreCheckedAndGetDistinctHandles) {
  auto good = Words({4, 0x4D, 3, 640, 1, 640 * 480, 1, 0});
  ASSERT_EQ(Issue(BUSREQ_ALLOC_RESOURCES, good), kErrorSuccess);
  auto again = Words({4, 5, 3, 640, 1, 640 * 480, 0, 0});
  ASSERT_EQ(Issue(BUSREQ_ALLOC_RESOURCES, again), kErrorSuccess);
  EXPECT_NE(LoadLe32(good.data(), 28), 0u);
  EXPECT_NE(LoadLe32(good.data(), 28), LoadLe32(again.data(), 28));

  struct Case {
    const char* what;
    std::vector<uint8_t> record;
    int32_t expected;
  };
  // Each row spoils one thing in a record that would otherwise pass. Flags 4 instead of 5 clear
  // the lowest bit and ask for transmission; the short record is 28 bytes and so has no room for
  // the handle.
  const Case bad[] = {
      {"speed", Words({3, 5, 3, 640, 1, 100, 0, 0}), kErrorInvalidParameter},
      {"channel", Words({4, 5, 64, 640, 1, 100, 0, 0}), kErrorInvalidParameter},
      {"packet bytes", Words({4, 5, 3, 0, 1, 100, 0, 0}), kErrorInvalidParameter},
      {"descriptors", Words({4, 5, 3, 640, 0, 100, 0, 0}), kErrorInvalidParameter},
      {"data bytes", Words({4, 5, 3, 640, 1, 0, 0, 0}), kErrorInvalidParameter},
      {"transmit", Words({4, 4, 3, 640, 1, 100, 0, 0}), kErrorNotSupported},
      {"short record", Words({4, 5, 3, 640, 1, 100, 0}), kErrorInvalidParameter},
  };
  // The row is copied because the table is const and the request needs a buffer it can write to.
  for (auto c : bad) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Issue(BUSREQ_ALLOC_RESOURCES, c.record), c.expected);
  }
  // Only the two good records count, so none of the refused ones left a partial entry.
  EXPECT_EQ(bus->Holdings().resources, 2u);
  EXPECT_EQ(Simple(BUSREQ_FREE_RESOURCES, LoadLe32(good.data(), 28)), kErrorSuccess);
  EXPECT_EQ(Simple(BUSREQ_FREE_RESOURCES, LoadLe32(good.data(), 28)), kErrorInvalidParameter);
  EXPECT_EQ(bus->Holdings().resources, 1u);
}

// The second word is the information level, of which 2 is answered and 3 refused; the third is the
// size, and the flags come back at offset 12.
TEST_F(BusManagerTest, HostInfoReportsTheCapabilityFlags) {
  auto info = Words({0, 2, 28}, 28);
  ASSERT_EQ(Issue(BUSREQ_HOST_INFO, info), kErrorSuccess);
  EXPECT_EQ(LoadLe32(info.data(), 12), 0x11u);
  bus->SetHostCapabilities(0x00);
  ASSERT_EQ(Issue(BUSREQ_HOST_INFO, info), kErrorSuccess);
  // The same buffer still held 0x11 from the first call, so a zero here proves that the field was
  // written again.
  EXPECT_EQ(LoadLe32(info.data(), 12), 0x00u);
  auto otherLevel = Words({0, 3, 28}, 28);
  EXPECT_EQ(Issue(BUSREQ_HOST_INFO, otherLevel), kErrorInvalidParameter);
  auto shortInfo = Words({0, 2, 28}, 24);
  // The record claims 28 bytes but only 24 are passed, so the real buffer length must be checked
  // and not just the size word.
  EXPECT_EQ(Issue(BUSREQ_HOST_INFO, shortInfo), kErrorInvalidParameter);
}

}  // namespace
}  // namespace lumoxa::sim::testing
