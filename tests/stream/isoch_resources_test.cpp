// Reserving and giving back a stream's bandwidth, channel and isochronous
// resource, as the bus sees the requests.

#include <gtest/gtest.h>

#include "platform/error_codes.h"
#include "protocol/request_layouts.h"
#include "stream_fixture.h"

namespace lumoxa::testing {
namespace {

// Runs stream starts and ends against the simulated bus and compares the requests it logged, both
// their order and the words inside them. A reserving start asks for host info, bandwidth, channel
// and resource in that order, and each step relies on the ones before it having succeeded. When a
// step fails, or when the stream ends, whatever is held is given back in reverse. Most tests
// finish with ExpectBusReleased, so a reservation left behind fails them even if the request list
// looks right.
struct FlagsCase {
  const char* name;
  uint32_t hostCapabilities;
  int32_t packetMode;
  uint32_t flags;
  uint32_t headerCount;
};

class ResourceFlags : public StreamBusTest, public ::testing::WithParamInterface<FlagsCase> {};

TEST_P(ResourceFlags, FollowHostCapabilitiesAndPacketMode) {
  const FlagsCase& c = GetParam();
  // The bus needs its capabilities before Start, because the start asks for host info first and
  // derives the resource flags from the answer.
  MakeBus(c.hostCapabilities);
  StreamParams p;
  p.packetMode = c.packetMode;
  p.channel = 3;
  p.speed = 2;
  ASSERT_EQ(Start(p), 1);

  const std::vector<uint8_t> record = Input(BUSREQ_ALLOC_RESOURCES);
  ASSERT_EQ(record.size(), kResourcesBytes);
  EXPECT_EQ(Word(record, kResourcesOffsetFlags), c.flags);
  EXPECT_EQ(Word(record, kResourcesOffsetHeaderCount), c.headerCount);
  EXPECT_EQ(Word(record, kResourcesOffsetSpeed), 2u);
  EXPECT_EQ(Word(record, kResourcesOffsetChannel), 3u);
  EXPECT_EQ(Word(record, kResourcesOffsetBytesPerPacket), 400u);
  EXPECT_EQ(Word(record, kResourcesOffsetDescriptorCount), 1u);
  EXPECT_EQ(Word(record, kResourcesOffsetDescriptorBytes), 4000u);
}

// Each case starts from 0x05. Capability 0x10 adds 0x08 and a header count of 1, whatever the
// packet mode. Capability 0x01 adds 0x40, but only in packet mode. With both, 0x05 | 0x08 | 0x40 =
// 0x4D.
INSTANTIATE_TEST_SUITE_P(
    Hosts, ResourceFlags,
    ::testing::Values(FlagsCase{"NoCapabilities", 0x00, 0, 0x05, 0},
                      FlagsCase{"NoCapabilitiesPacketMode", 0x00, 1, 0x05, 0},
                      FlagsCase{"BothCapabilitiesPacketMode", 0x11, 1, 0x4D, 1},
                      FlagsCase{"BothCapabilitiesStreamMode", 0x11, 0, 0x0D, 1},
                      FlagsCase{"PacketModeWithoutPacketCapability", 0x10, 1, 0x0D, 1},
                      FlagsCase{"PacketCapabilityOnly", 0x01, 1, 0x45, 0}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(StreamBusTest, HostInfoAsksForTheCapabilityLevel) {
  ASSERT_EQ(Start(), 1);
  const std::vector<uint8_t> info = Input(BUSREQ_HOST_INFO);
  ASSERT_EQ(info.size(), kHostInfoBytes);
  EXPECT_EQ(Word(info, 0), 0u);
  EXPECT_EQ(Word(info, kHostInfoOffsetLevel), 2u);
  EXPECT_EQ(Word(info, kHostInfoOffsetSize), 28u);
}

// The replacement has to happen before the first reservation: the bandwidth request, the resource
// request and the thread's own field must agree on 640, or the stream would reserve for one packet
// size and run with another.
TEST_F(StreamBusTest, BytesPerPacketZeroBecomes640) {
  StreamParams p;
  p.bytesPerPacket = 0;
  ASSERT_EQ(Start(p), 1);
  EXPECT_EQ(Word(Input(BUSREQ_ALLOC_BANDWIDTH), kBandwidthOffsetBytesPerPacket), 640u);
  EXPECT_EQ(Word(Input(BUSREQ_ALLOC_BANDWIDTH), kBandwidthOffsetSpeed), 4u);
  EXPECT_EQ(Word(Input(BUSREQ_ALLOC_RESOURCES), kResourcesOffsetBytesPerPacket), 640u);
  EXPECT_EQ(Thread()->m_bytesPerPacket, 640);
}

// A start whose request fails: what was reserved before it is given back in
// reverse order, the handle is closed and no thread is listed.
struct RollbackCase {
  const char* name;
  uint32_t failing;
  // The complete log in order, including the failing request itself, which has no matching free
  // because it reserved nothing.
  std::vector<uint32_t> requests;
};

class StartRollback : public StreamBusTest, public ::testing::WithParamInterface<RollbackCase> {};

TEST_P(StartRollback, GivesBackWhatWasReservedAndNothingElse) {
  const RollbackCase& c = GetParam();
  // Just one request of this code fails, so the frees that follow go through normally.
  m_bus->FailNextRequests(c.failing, 1, kErrorNoSystemResources);
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(Codes(), c.requests);
  EXPECT_TRUE(m_list->Threads().empty());
  ExpectBusReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartRollback,
    ::testing::Values(
        RollbackCase{"HostInfo", BUSREQ_HOST_INFO, {BUSREQ_HOST_INFO}},
        RollbackCase{
            "Bandwidth", BUSREQ_ALLOC_BANDWIDTH, {BUSREQ_HOST_INFO, BUSREQ_ALLOC_BANDWIDTH}},
        RollbackCase{"ChannelFreesOnlyTheBandwidth",
                     BUSREQ_ALLOC_CHANNEL,
                     {BUSREQ_HOST_INFO, BUSREQ_ALLOC_BANDWIDTH, BUSREQ_ALLOC_CHANNEL,
                      BUSREQ_FREE_BANDWIDTH}},
        RollbackCase{"ResourceFreesChannelThenBandwidth",
                     BUSREQ_ALLOC_RESOURCES,
                     {BUSREQ_HOST_INFO, BUSREQ_ALLOC_BANDWIDTH, BUSREQ_ALLOC_CHANNEL,
                      BUSREQ_ALLOC_RESOURCES, BUSREQ_FREE_CHANNEL, BUSREQ_FREE_BANDWIDTH}}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// The device is opened before anything is asked of it, so a failed open leaves no request in the
// log and nothing to give back.
TEST_F(StreamBusTest, StartFailsWithoutRequestsWhenTheDeviceCannotBeOpened) {
  m_bus->FailNextOpens(m_device, 1, kErrorFileNotFound);
  EXPECT_EQ(Start(), 0);
  EXPECT_TRUE(Codes().empty());
  EXPECT_TRUE(m_list->Threads().empty());
  ExpectBusReleased();
}

// No failure is injected here; the packet size and speed alone make the start fail. The channel
// comes after the bandwidth, so it is never asked for.
TEST_F(StreamBusTest, BandwidthTheBusCannotGiveFailsTheStart) {
  StreamParams p;
  p.bytesPerPacket = 4096;  // more than one cycle carries at S100
  p.speed = 1;
  EXPECT_EQ(Start(p), 0);
  EXPECT_EQ(Count(BUSREQ_ALLOC_CHANNEL), 0u);
  ExpectBusReleased();
}

// The second start gets its bandwidth but not channel 0, which the first still holds. It must undo
// only its own step, leaving the first stream listed.
TEST_F(StreamBusTest, ReservedChannelFailsASecondReservingStart) {
  ASSERT_EQ(Start(), 1);
  EXPECT_EQ(Start(), 0);
  EXPECT_EQ(m_list->Threads().size(), 1u);
  EXPECT_EQ(Count(BUSREQ_FREE_BANDWIDTH), 1u);  // the second start's own bandwidth
}

TEST_F(StreamBusTest, EndGivesBackResourceChannelAndBandwidthInThatOrder) {
  ASSERT_EQ(StartStream(), 1);
  // Drops the requests of the start, so that only those of the end are examined.
  m_bus->Log().Clear();
  m_list->EndIsochTransfer(0);
  std::vector<uint32_t> frees;
  for (uint32_t code : Codes()) {
    // Only the three frees are compared, which leaves the test independent of other requests made
    // while a running stream is stopped.
    if (code == BUSREQ_FREE_RESOURCES || code == BUSREQ_FREE_CHANNEL ||
        code == BUSREQ_FREE_BANDWIDTH) {
      frees.push_back(code);
    }
  }
  EXPECT_EQ(frees, (std::vector<uint32_t>{BUSREQ_FREE_RESOURCES, BUSREQ_FREE_CHANNEL,
                                          BUSREQ_FREE_BANDWIDTH}));
  EXPECT_EQ(Word(Input(BUSREQ_FREE_CHANNEL), 0), 0u);
  EXPECT_TRUE(m_list->Threads().empty());
  ExpectBusReleased();
}

// No ring is started here, so the whole log can be compared: without a reservation there is
// neither a bandwidth nor a channel request, and the end must not free what was never taken.
TEST_F(StreamBusTest, WithoutReservationOnlyTheResourceIsTakenAndGivenBack) {
  StreamParams p;
  p.reserve = 0;
  ASSERT_EQ(Start(p), 1);
  m_list->EndIsochTransfer(0);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{BUSREQ_HOST_INFO, BUSREQ_ALLOC_RESOURCES,
                                            BUSREQ_FREE_RESOURCES}));
  ExpectBusReleased();
}

}  // namespace
}  // namespace lumoxa::testing
