// Asynchronous reads and writes as the simulated bus receives them, the
// local-node shortcut, and the node-number query.

#include "platform/error_codes.h"
#include "protocol/request_codes.h"
#include "protocol/request_layouts.h"
#include "requests/request_buffer.h"
#include "tests/bus/bus_fixture.h"

namespace lumoxa::bustest {
namespace {

// Adding a low offset gives the 48-bit address the unit sees: with 0xF0F00600 it is
// 0xFFFFF0F00600, which AsyncRead takes in two parts, 0xFFFF and 0xF0F00600.
constexpr uint64_t kRegisterSpace = 0xFFFF00000000ull;

class AsyncTransactionTest : public BusTest {
 protected:
  void SetUp() override {
    BusTest::SetUp();
    for (int i = 0; i < 3; ++i) m_units.push_back(PlugUnit());
    ASSERT_EQ(m_comm.InitializeBus(), 1);
    ASSERT_EQ(m_comm.SelectDevice(2), 1);
    // The tests address node 2 directly and look at m_units[2], so device index and node number
    // have to agree.
    ASSERT_EQ(m_bus->NodeNumber(2), 2);
    ASSERT_TRUE(WaitForPendingReset());  // the watcher's request is in the log before the clear
    m_bus->Log().Clear();
  }
  void TearDown() override {
    // m_comm is a fixture member and lives on after TearDown, so it has to leave the bus here,
    // before the base class tears down.
    m_comm.ReleaseBus();
    BusTest::TearDown();
  }
  std::vector<sim::RequestLogEntry> Requests(uint32_t code) { return m_bus->Log().EntriesOf(code); }

  std::vector<std::shared_ptr<TestUnit>> m_units;
  CFirewireComm m_comm;
};

TEST_F(AsyncTransactionTest, QuadletReadSendsTheExactRequestAndReturnsTheBytes) {
  // The unit serves the value big-endian: its top byte 0x11 sits at the lowest address and comes
  // first in the buffer.
  m_units[2]->SetQuadlet(kRegisterSpace + 0xF0F00600, 0x11223344);
  uint8_t out[4] = {};
  EXPECT_EQ(m_comm.AsyncRead(out, 4, 0x3FF, 2, 0xFFFF, 0xF0F00600), 4u);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));

  const auto entries = m_bus->Log().Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].code, BUSREQ_NODE_ADDRESS);
  // Flag 1 asks for the host's own node number, which decides between the bus requests and the
  // local ones.
  EXPECT_EQ(LoadLe32(entries[0].input.data(), kNodeAddressOffsetFlag), 1u);
  const std::vector<uint8_t>& sent = entries[1].input;
  EXPECT_EQ(entries[1].code, BUSREQ_ASYNC_READ);
  // 36 bytes of header, one quadlet for data and 4 more bytes make 44; the last 8 are checked to
  // be zero.
  ASSERT_EQ(sent.size(), 44u);
  EXPECT_EQ(LoadLe32(sent.data(), 0), 1u);
  EXPECT_EQ(LoadLe32(sent.data(), 4), 1u);
  // The 10-bit bus number sits above the 6-bit node number: 0x3FF << 6 is 0xFFC0, plus 2 gives
  // 0xFFC2.
  EXPECT_EQ(LoadLe16(sent.data(), kAsyncOffsetDestinationId), 0xFFC2);
  EXPECT_EQ(LoadLe16(sent.data(), kAsyncOffsetOffsetHigh), 0xFFFF);
  EXPECT_EQ(LoadLe32(sent.data(), kAsyncOffsetOffsetLow), 0xF0F00600u);
  EXPECT_EQ(LoadLe32(sent.data(), kAsyncOffsetLength), 4u);
  EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 36, sent.end()), std::vector<uint8_t>(8, 0));
}

TEST_F(AsyncTransactionTest, ShortReadsAskForWholeQuadletsAndCopyOnlyWhatWasAsked) {
  m_units[2]->SetQuadlet(kRegisterSpace + 0xF0F00604, 0xA1B2C3D4);
  // The 0xEE fill exposes a copy that runs past the requested length, since the request asks for 4
  // bytes either way.
  uint8_t two[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(m_comm.AsyncRead(two, 2, 0x3FF, 2, 0xFFFF, 0xF0F00604), 2u);
  EXPECT_EQ(std::vector<uint8_t>(two, two + 4), (std::vector<uint8_t>{0xA1, 0xB2, 0xEE, 0xEE}));
  uint8_t three[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(m_comm.AsyncRead(three, 3, 0x3FF, 2, 0xFFFF, 0xF0F00604), 3u);
  EXPECT_EQ(three[3], 0xEE);
  for (const auto& entry : Requests(BUSREQ_ASYNC_READ)) {
    ASSERT_EQ(entry.input.size(), 44u);
    EXPECT_EQ(LoadLe32(entry.input.data(), kAsyncOffsetLength), 4u);
  }
}

TEST_F(AsyncTransactionTest, SixByteWriteSendsDataThenZeroPadding) {
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  EXPECT_EQ(m_comm.AsyncWrite(data, 6, 0x3FF, 2, 0xFFFF, 0xF0F00610), 1);
  const auto writes = Requests(BUSREQ_ASYNC_WRITE);
  ASSERT_EQ(writes.size(), 1u);
  const std::vector<uint8_t>& sent = writes[0].input;
  // Six bytes round up to 8, and 36 + 8 + 4 gives 48.
  ASSERT_EQ(sent.size(), 48u);
  EXPECT_EQ(LoadLe32(sent.data(), kAsyncOffsetLength), 8u);
  EXPECT_EQ(std::vector<uint8_t>(sent.begin() + 36, sent.begin() + 44),
            (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 0, 0}));
  EXPECT_EQ(m_units[2]->Quadlet(kRegisterSpace + 0xF0F00610), 0x01020304u);
}

TEST_F(AsyncTransactionTest, DestinationIdCombinesBusAndNode) {
  uint8_t out[4];
  // The result is ignored because only the logged request matters: 0xFFC0 | 5 is 0xFFC5.
  m_comm.AsyncRead(out, 4, 0x3FF, 5, 0xFFFF, 0xF0000000);  // no node 5 on this bus
  const auto reads = Requests(BUSREQ_ASYNC_READ);
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(LoadLe16(reads[0].input.data(), kAsyncOffsetDestinationId), 0xFFC5);
}

TEST_F(AsyncTransactionTest, FailedReadLeavesTheDestinationUntouched) {
  uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_EQ(m_comm.AsyncRead(out, 4, 0x3FF, 2, 0xFFFF, 0xF0F00700), 0u);  // nothing there
  EXPECT_EQ(std::vector<uint8_t>(out, out + 4), (std::vector<uint8_t>{9, 9, 9, 9}));
  const uint8_t data[4] = {};
  // TestUnit accepts a write to an address that was never set, so the failure has to be injected.
  m_bus->FailNextRequests(BUSREQ_ASYNC_WRITE);
  EXPECT_EQ(m_comm.AsyncWrite(data, 4, 0x3FF, 2, 0xFFFF, 0xF0F00700), 0);
}

TEST_F(AsyncTransactionTest, TransfersToTheHostsOwnNodeUseTheLocalRequests) {
  const uint16_t host = static_cast<uint16_t>(m_bus->HostNodeNumber());
  EXPECT_EQ(m_comm.GetNodeNumber(1), host);
  EXPECT_EQ(m_comm.GetNodeNumber(0), 2u);
  m_bus->Log().Clear();

  const uint8_t data[5] = {0x51, 0x52, 0x53, 0x54, 0x55};
  EXPECT_EQ(m_comm.AsyncWrite(data, 5, 0x3FF, host, 0xFFFF, 0xF0000000), 1);
  uint8_t back[5] = {};
  EXPECT_EQ(m_comm.AsyncRead(back, 5, 0x3FF, host, 0xFFFF, 0xF0000000), 5u);
  EXPECT_EQ(std::vector<uint8_t>(back, back + 5), std::vector<uint8_t>(data, data + 5));

  EXPECT_EQ(m_bus->Log().CountOf(BUSREQ_ASYNC_READ) + m_bus->Log().CountOf(BUSREQ_ASYNC_WRITE), 0u);
  const auto writes = Requests(BUSREQ_LOCAL_WRITE);
  ASSERT_EQ(writes.size(), 1u);
  // A local request has a 12-byte header with the length, little-endian, at offset 4, then the
  // data and 4 zero bytes. The length stays 5 with no rounding to quadlets, so the total is 12 + 5
  // + 4 = 21.
  const std::vector<uint8_t> expected = {0, 0,    0,    0,    5,    0,    0, 0, 0, 0, 0,
                                         0, 0x51, 0x52, 0x53, 0x54, 0x55, 0, 0, 0, 0};
  EXPECT_EQ(writes[0].input, expected);
  ASSERT_EQ(Requests(BUSREQ_LOCAL_READ).size(), 1u);
  EXPECT_EQ(Requests(BUSREQ_LOCAL_READ)[0].input.size(), 21u);
}

TEST_F(AsyncTransactionTest, EveryTransactionAsksForTheHostNodeFirst) {
  uint8_t out[4];
  m_units[2]->SetQuadlet(kRegisterSpace + 0xF0F00600, 1);
  m_comm.AsyncRead(out, 4, 0x3FF, 2, 0xFFFF, 0xF0F00600);
  m_comm.AsyncWrite(out, 4, 0x3FF, 2, 0xFFFF, 0xF0F00600);
  // Comparing the whole log shows that the host's node number is asked for anew each time, not
  // kept from the transaction before.
  std::vector<uint32_t> codes;
  for (const auto& e : m_bus->Log().Entries()) codes.push_back(e.code);
  EXPECT_EQ(codes, (std::vector<uint32_t>{BUSREQ_NODE_ADDRESS, BUSREQ_ASYNC_READ,
                                          BUSREQ_NODE_ADDRESS, BUSREQ_ASYNC_WRITE}));
}

TEST_F(AsyncTransactionTest, MissingMemorySendsNothing) {
  uint8_t out[4] = {};
  RequestBuffer::FailAllocationsForTest(1);
  EXPECT_EQ(m_comm.AsyncRead(out, 4, 0x3FF, 2, 0xFFFF, 0xF0F00600), 0u);
  RequestBuffer::FailAllocationsForTest(1);
  EXPECT_EQ(m_comm.AsyncWrite(out, 4, 0x3FF, 2, 0xFFFF, 0xF0F00600), 0);
  // Not even the node query that normally comes first may appear.
  EXPECT_TRUE(m_bus->Log().Entries().empty());
}

TEST_F(AsyncTransactionTest, UnpluggedDeviceFailsTheNodeQueryAndTheTransferWithoutOpening) {
  m_bus->Unplug(2);  // the notices rebuild the list: device 2 is gone from it
  ASSERT_TRUE(WaitForPendingReset());
  // Drops what the rebuild and the restarted watcher sent, so that the final check sees only the
  // calls below.
  m_bus->Log().Clear();
  ASSERT_EQ(m_comm.DeviceCount(), 2u);
  // The selection still names index 2, which the list no longer holds.
  EXPECT_EQ(m_comm.GetNodeNumber(1) & 0xFFFF, kNodeNumberFailed);
  uint8_t out[4] = {7, 7, 7, 7};
  // The failure value as node number takes the local path, which fails too.
  EXPECT_EQ(m_comm.AsyncRead(out, 4, 0x3FF, 0xFFFF, 0xFFFF, 0xF0000000), 0u);
  EXPECT_EQ(out[0], 7);
  // An empty log means that neither the node query nor the transfer got as far as the bus.
  EXPECT_TRUE(m_bus->Log().Entries().empty());
}

}  // namespace
}  // namespace lumoxa::bustest
