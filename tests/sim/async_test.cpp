// Asynchronous block transactions, node addresses and the host's local memory.

#include "tests/sim/sim_fixture.h"

namespace lumoxa::sim::testing {
namespace {

using AsyncTest = SimBusTest;

// With two cameras plugged in, the cameras are nodes 0 and 1 and the host is node 2. Flag 0 asks
// for the node of the opened device, flag 1 for the host, so flag 1 gives 2 whichever camera is
// opened.
TEST_F(AsyncTest, NodeAddressAnswersTheHostAndTheOpenedDevice) {
  int first = -1, second = -1;
  PlugCamera(&first);
  PlugCamera(&second);
  struct Case {
    int device;
    uint32_t flag;
    int expected;
  };
  for (const Case& c :
       {Case{first, 0, 0}, Case{second, 0, 1}, Case{first, 1, 2}, Case{second, 1, 2}}) {
    SCOPED_TRACE(c.device * 10 + c.flag);
    auto b = Words({c.flag, 0});
    ASSERT_EQ(PerCall(c.device, BUSREQ_NODE_ADDRESS, b), kErrorSuccess);
    // The answer replaces the second word. Its upper ten bits name the local bus and its lower six
    // the node, so the host as node 2 reads 0xFFC0 | 2 = 0xFFC2.
    EXPECT_EQ(LoadLe32(b.data(), 4), 0xFFC0u | static_cast<uint32_t>(c.expected));
  }
  EXPECT_EQ(bus->HostNodeNumber(), 2);
}

// The 8-byte read spans two registers, 0x600 and 0x604. Header fields are little-endian, but the
// data from offset 36 on keeps the bus's big-endian order, hence the two kinds of load.
TEST_F(AsyncTest, ReadReturnsTheNodesBytesInBusOrderAtOffset36) {
  int device = -1;
  PlugCamera(&device);
  auto b = AsyncBuffer(0, kCommandAddress + 0x600, 8);
  uint32_t bytes = 0;
  ASSERT_EQ(PerCall(device, BUSREQ_ASYNC_READ, b, &bytes), kErrorSuccess);
  EXPECT_EQ(LoadBe32(b.data(), 36), 0x11223344u);
  EXPECT_EQ(LoadBe32(b.data(), 40), 0x11223345u);
  // The returned count covers the whole buffer, header included, not just the 8 data bytes.
  EXPECT_EQ(bytes, b.size());
  // The header the caller sent is left as it was.
  EXPECT_EQ(LoadLe16(b.data(), 8), 0xFFC0u);
  // Offset 20 holds the length, which must still be the 8 that was asked for.
  EXPECT_EQ(LoadLe32(b.data(), 20), 8u);
}

// The payload is stored big-endian at offset 36, the place where a read returns its data. Peek
// then looks at the node directly, so the check doesn't depend on the read request working.
TEST_F(AsyncTest, WriteStoresTheBytesAtTheAddress) {
  int device = -1;
  auto node = PlugCamera(&device);
  auto b = AsyncBuffer(0, kCommandAddress + 0x604, 4);
  StoreBe32(b.data(), 36, 0xCAFEF00D);
  ASSERT_EQ(PerCall(device, BUSREQ_ASYNC_WRITE, b), kErrorSuccess);
  EXPECT_EQ(node->Peek(kCommandAddress + 0x604), 0xCAFEF00Du);
}

// The request goes through the first camera's path while the header names the second camera's
// node. Only the second camera was given 0x5A5A5A5A, so routing by the opened device would return
// something else.
TEST_F(AsyncTest, TransactionsGoToTheDestinationNodeNotTheOpenedOne) {
  int first = -1, second = -1;
  PlugCamera(&first);
  auto other = PlugCamera(&second);
  other->Poke(kCommandAddress + 0x700, 0x5A5A5A5A);
  auto b = AsyncBuffer(static_cast<uint16_t>(bus->NodeNumber(second)), kCommandAddress + 0x700, 4);
  ASSERT_EQ(PerCall(first, BUSREQ_ASYNC_READ, b), kErrorSuccess);
  EXPECT_EQ(LoadBe32(b.data(), 36), 0x5A5A5A5Au);
}

// A well-formed request that no node answers properly gives a general failure. A buffer whose size
// or length field can't be right gives an invalid parameter, and an unknown code gives not
// supported.
TEST_F(AsyncTest, ErrorResponsesAndMalformedRequestsFail) {
  int device = -1;
  PlugCamera(&device);
  struct Case {
    const char* what;
    std::vector<uint8_t> buffer;
    uint32_t code;
    int32_t expected;
  };
  std::vector<Case> cases;
  cases.push_back({"unimplemented address", AsyncBuffer(0, kCommandAddress + 0x800, 4),
                   BUSREQ_ASYNC_READ, kErrorGenFailure});
  cases.push_back({"write to unimplemented address", AsyncBuffer(0, kCommandAddress + 0x800, 4),
                   BUSREQ_ASYNC_WRITE, kErrorGenFailure});
  // Eight bytes from 0x60C also cover 0x610. One missing register fails the whole block instead of
  // returning the part that exists.
  cases.push_back({"partly implemented block", AsyncBuffer(0, kCommandAddress + 0x60C, 8),
                   BUSREQ_ASYNC_READ, kErrorGenFailure});
  cases.push_back({"no node with that number", AsyncBuffer(9, kCommandAddress + 0x600, 4),
                   BUSREQ_ASYNC_READ, kErrorGenFailure});
  auto remoteBus = AsyncBuffer(0, kCommandAddress + 0x600, 4);
  // The node bits stay 0, the number of an existing camera, and only the bus bits change. The
  // failure therefore comes from the bus number alone.
  StoreLe16(remoteBus.data(), 8, 0x0000);
  cases.push_back({"another bus", remoteBus, BUSREQ_ASYNC_READ, kErrorGenFailure});
  auto longer = AsyncBuffer(0, kCommandAddress + 0x600, 4);
  StoreLe32(longer.data(), 20, 12);  // 36 + 12 is beyond the 44 bytes sent
  cases.push_back({"length beyond the buffer", longer, BUSREQ_ASYNC_READ, kErrorInvalidParameter});
  auto huge = AsyncBuffer(0, kCommandAddress + 0x600, 4);
  // 36 + 0xFFFFFFFC is 32 in 32-bit arithmetic, which would seem to fit in the 44 bytes. The
  // length check must not let that sum wrap.
  StoreLe32(huge.data(), 20, 0xFFFFFFFC);
  cases.push_back({"length that wraps", huge, BUSREQ_ASYNC_WRITE, kErrorInvalidParameter});
  cases.push_back({"zero length", AsyncBuffer(0, kCommandAddress + 0x600, 0), BUSREQ_ASYNC_READ,
                   kErrorInvalidParameter});
  cases.push_back({"buffer shorter than the header", std::vector<uint8_t>(39, 0), BUSREQ_ASYNC_READ,
                   kErrorInvalidParameter});
  cases.push_back(
      {"unknown request code", std::vector<uint8_t>(8, 0), 0x222FFC, kErrorNotSupported});
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PerCall(device, c.code, c.buffer), c.expected);
  }
}

// Both requests carry the byte count in the second word and the data from offset 12. Eight bytes
// are written and six read back, so the last two bytes of the reply must stay as they were sent.
TEST_F(AsyncTest, LocalRequestsReachTheHostMemoryWithoutAnAddress) {
  int device = -1;
  PlugCamera(&device);
  auto w = Words({0, 8, 0, 0x04030201, 0x08070605, 0});
  ASSERT_EQ(PerCall(device, BUSREQ_LOCAL_WRITE, w), kErrorSuccess);
  auto r = Words({0, 6, 0, 0, 0, 0});
  ASSERT_EQ(PerCall(device, BUSREQ_LOCAL_READ, r), kErrorSuccess);
  EXPECT_EQ(LoadLe32(r.data(), 12), 0x04030201u);
  EXPECT_EQ(LoadLe16(r.data(), 16), 0x0605u);
  EXPECT_EQ(LoadLe16(r.data(), 18), 0u);  // only N bytes are written

  auto beyond = Words({0, 16, 0, 0, 0, 0});  // 16 bytes do not fit in 24 - 12
  EXPECT_EQ(PerCall(device, BUSREQ_LOCAL_READ, beyond), kErrorInvalidParameter);
  // This buffer is large enough for the count it asks for, so the refusal has to come from the
  // size of the host's memory and not from the buffer check.
  auto tooMuch = std::vector<uint8_t>(16 + SimBus::kHostMemoryBytes + 4, 0);
  StoreLe32(tooMuch.data(), 4, SimBus::kHostMemoryBytes + 4);
  EXPECT_EQ(PerCall(device, BUSREQ_LOCAL_READ, tooMuch), kErrorInvalidParameter);
}

}  // namespace
}  // namespace lumoxa::sim::testing
