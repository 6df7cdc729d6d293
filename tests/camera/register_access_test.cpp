// Register access: the camera selection, blocks cut at the access unit, the
// byte swap of quadlets, the address arithmetic of the three register spaces.

#include "tests/camera/camera_fixture.h"

namespace lumoxa::camtest {
namespace {

using RegisterAccessTest = CameraTest;

// The node is unplugged again before Attach, so the camera table is empty and even index 0 is
// invalid. The other indices probe the neighbourhood of 63 and 64 and the largest 32-bit value,
// where an unchecked index would reach outside a table.
TEST_F(RegisterAccessTest, WithoutACameraEveryOperationFailsAndSendsNothing) {
  PlugPlainNode();  // a device, but the table only counts it once it is an IIDC unit
  m_bus->Unplug(0);
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.GetCameraCount(), 0u);
  // A recognisable pattern: the reads below all get this variable, and one check after the loop
  // shows that none of them touched it.
  uint32_t value = 0x5A5A5A5A;
  uint8_t frame[16] = {};
  for (uint32_t index : {0u, 1u, 63u, 64u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(camera.SelectCamera(index), 0);
    EXPECT_EQ(camera.ReadRegister(index, 0x600, &value), 0);
    EXPECT_EQ(camera.WriteRegister(index, 0x614, value), 0);
    EXPECT_EQ(camera.ReadFormat7Register(index, 0, 0x00, &value, 0), 0);
    EXPECT_EQ(camera.WriteFormat7Register(index, 0, 0x08, value, 0), 0);
    EXPECT_EQ(camera.ReadAdvancedRegister(index, 0xDC, &value), 0);
    EXPECT_EQ(camera.WriteAdvancedRegister(index, 0xDC, 0x82000000u), 0);
    EXPECT_EQ(camera.GetImageWidth(index), 0u);
    EXPECT_EQ(camera.GetBytesPerFrame(index), 0u);
    EXPECT_EQ(camera.GetColorCode(index), kColorNone);
    EXPECT_EQ(camera.SetVideoMode(index, 3, 4), 0);
    EXPECT_EQ(camera.SetFormat7Mode(index, 24, 6, {0, 0, 319, 239}), 0);
    EXPECT_EQ(camera.ReadFeature(index, 0, &value), 0);
    EXPECT_EQ(camera.SaveMemoryChannel(index, 1), 0);
    EXPECT_EQ(camera.LoadMemoryChannel(index, 1), 0);
    EXPECT_EQ(camera.StartTransmission(index), 0);
    EXPECT_EQ(camera.StartCapture(index, 2, StreamFlags{}, 5), 0);
    EXPECT_EQ(camera.EndCapture(index), 0);
    // The frame calls report failure as -1, unlike the register calls, which return 0.
    EXPECT_EQ(camera.WaitFrame(index, 0), -1);
    EXPECT_EQ(camera.ReadFrame(index, frame, -1), -1);
  }
  EXPECT_EQ(value, 0x5A5A5A5Au);
  EXPECT_EQ(RequestCount(), 0u);
}

// With one camera in the table, index 1 is the first invalid one. The present camera must not be
// addressed in its place.
TEST_F(RegisterAccessTest, AnIndexBeyondTheTableSendsNothing) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.GetCameraCount(), 1u);
  uint32_t value = 0;
  EXPECT_EQ(camera.ReadRegister(1, 0x600, &value), 0);
  EXPECT_EQ(camera.WriteRegister(1, 0x614, 0x80000000u), 0);
  EXPECT_EQ(camera.SetVideoMode(1, 3, 4), 0);
  EXPECT_EQ(camera.ReadAdvancedRegister(1, 0, &value), 0);
  EXPECT_EQ(RequestCount(), 0u);
}

// A block length, the access unit it is cut at, and the piece lengths expected, which add up to
// `bytes`.
struct ChunkCase {
  uint32_t accessUnit;
  uint32_t bytes;
  std::vector<uint32_t> pieces;
};

// The written pieces are checked byte by byte, the read ones by their number and the total
// returned. For 10 bytes at unit 4 the pieces are 4, 4 and 2; at unit 16 there is a single piece
// of 10.
TEST_F(RegisterAccessTest, BlocksAreCutAtTheAccessUnit) {
  auto node = PlugPlainNode();
  // Creates 64 quadlets, 256 bytes from 0x800 on, which covers the longest case of 130 bytes. A
  // quadlet that was never poked answers with an error.
  for (uint32_t i = 0; i < 64; ++i) node->Poke(Command(0x800 + 4 * i), 0);
  C1394Dcam& camera = Attach();
  const ChunkCase cases[] = {
      {4, 10, {4, 4, 2}}, {8, 10, {8, 2}},        {16, 10, {10}},
      {4, 4, {4}},        {32, 96, {32, 32, 32}}, {128, 130, {128, 2}},
  };
  const uint16_t nodeNumber = static_cast<uint16_t>(m_bus->NodeNumber(0));
  for (const ChunkCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "unit " << c.accessUnit << ", " << c.bytes << " bytes");
    std::vector<uint8_t> source(c.bytes);
    // The values run from 0x10 to at most 0x91, so no source byte is zero and the padding cannot
    // be mistaken for data.
    for (uint32_t i = 0; i < c.bytes; ++i) source[i] = static_cast<uint8_t>(0x10 + i);
    camera.SetAccessUnit(c.accessUnit);
    m_bus->Log().Clear();
    const uint32_t address = 0xF0000000u + kCommandBase + 0x800;
    ASSERT_EQ(camera.WriteBlock(source.data(), c.bytes, 0x3FF, nodeNumber, 0xFFFF, address), 1);
    const std::vector<Transaction> writes = Writes();
    ASSERT_EQ(writes.size(), c.pieces.size());
    uint32_t done = 0;
    for (size_t p = 0; p < writes.size(); ++p) {
      EXPECT_EQ(writes[p].offsetLow, address + done);
      EXPECT_EQ(writes[p].offsetHigh, 0xFFFF);
      // The piece's own bytes, then the zeros that round it to a quadlet.
      std::vector<uint8_t> expected(source.begin() + done, source.begin() + done + c.pieces[p]);
      // Rounds up to whole quadlets: a piece of 2 bytes becomes (2 + 3) / 4 * 4 = 4, and one of 10
      // becomes 12.
      expected.resize((c.pieces[p] + 3) / 4 * 4, 0);
      EXPECT_EQ(writes[p].data, expected) << "piece " << p;
      done += c.pieces[p];
    }

    m_bus->Log().Clear();
    std::vector<uint8_t> back(c.bytes, 0xEE);
    const uint32_t got = camera.ReadBlock(back.data(), c.bytes, 0x3FF, nodeNumber, 0xFFFF, address);
    // The count returned is the length asked for, 10 for 10, without the padding.
    EXPECT_EQ(got, c.bytes);
    EXPECT_EQ(Transactions().size(), c.pieces.size());
  }
}

// Three quadlets are asked for and only the first exists. The second piece fails and the third is
// never requested, so the result is 4 bytes after 2 transactions. The buffer behind the arrived
// bytes keeps its old content, so callers must go by the returned count.
TEST_F(RegisterAccessTest, ABlockReadStopsAtAShortPieceAndCountsOnlyWhatArrived) {
  auto node = PlugPlainNode();
  node->Poke(Command(0x800), 0x01020304);  // the second quadlet is not there: an error response
  C1394Dcam& camera = Attach();
  const uint16_t nodeNumber = static_cast<uint16_t>(m_bus->NodeNumber(0));
  uint8_t back[12];
  std::memset(back, 0xEE, sizeof back);
  EXPECT_EQ(camera.ReadBlock(back, 12, 0x3FF, nodeNumber, 0xFFFF, 0xF0F00800), 4u);
  EXPECT_EQ(Transactions().size(), 2u);  // nothing after the failed piece
  EXPECT_EQ(back[0], 0x01);
  EXPECT_EQ(back[3], 0x04);
  EXPECT_EQ(back[4], 0xEE);
}

// A failed block write is not undone: it returns 0, yet the first quadlet already holds the new
// bytes. The log shows two writes because the refused one was sent too. Bytes 1, 2, 3, 4 in bus
// order read as 0x01020304.
TEST_F(RegisterAccessTest, AWriteStopsAtTheFirstFailedPiece) {
  auto node = PlugPlainNode();
  node->Poke(Command(0x800), 0);  // only the first quadlet exists
  C1394Dcam& camera = Attach();
  const uint16_t nodeNumber = static_cast<uint16_t>(m_bus->NodeNumber(0));
  const uint8_t source[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  EXPECT_EQ(camera.WriteBlock(source, 12, 0x3FF, nodeNumber, 0xFFFF, 0xF0F00800), 0);
  EXPECT_EQ(Writes().size(), 2u);
  EXPECT_EQ(node->Peek(Command(0x800)), 0x01020304u);  // the piece before it arrived
}

// The bus carries the most significant byte first. 0x80000000 must therefore leave as 80 00 00 00,
// which on a little-endian host means that the bytes are reversed on the way out and again on the
// way in.
TEST_F(RegisterAccessTest, QuadletsAreSwappedBetweenHostAndBusOrder) {
  auto node = PlugPlainNode();
  node->Poke(Command(0x614), 0);
  node->Poke(Command(0x600), 0x12345678);
  C1394Dcam& camera = Attach();
  const uint32_t on = 0x80000000u;
  ASSERT_EQ(camera.WriteRegister(0, 0x614, on), 1);
  EXPECT_EQ(on, 0x80000000u);
  const std::vector<Transaction> writes = Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].data, (std::vector<uint8_t>{0x80, 0x00, 0x00, 0x00}));
  EXPECT_EQ(node->Peek(Command(0x614)), 0x80000000u);

  uint32_t value = 0;
  ASSERT_EQ(camera.ReadRegister(0, 0x600, &value), 1);
  EXPECT_EQ(value, 0x12345678u);
}

// Two cameras with different command bases show that the base is kept per camera. The low address
// is 0xF0000000 + base + register: with base 0x00F00000 and register 0x604 it is 0xF0F00604, and
// with the moved base 0xF0400604.
TEST_F(RegisterAccessTest, CommandRegistersAreAddressedAboveTheCommandBase) {
  PlugCamera();
  sim::CameraConfig moved;
  moved.commandBase = 0x00400000;
  PlugCamera(moved);
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.GetCameraCount(), 2u);
  EXPECT_EQ(camera.CameraCommandBase(0), 0x00F00000u);
  EXPECT_EQ(camera.CameraCommandBase(1), 0x00400000u);
  uint32_t value = 0;
  ASSERT_EQ(camera.ReadRegister(0, 0x604, &value), 1);
  ASSERT_EQ(camera.ReadRegister(1, 0x604, &value), 1);
  const std::vector<Transaction> reads = Transactions();
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0].offsetHigh, 0xFFFF);
  EXPECT_EQ(reads[0].offsetLow, 0xF0F00604u);
  // The destination joins the bus number 0x3FF, shifted up by six bits to 0xFFC0, with the node
  // number in the low six bits.
  EXPECT_EQ(reads[0].destination, 0xFFC0 | m_bus->NodeNumber(0));
  EXPECT_EQ(reads[1].offsetLow, 0xF0400604u);
  EXPECT_EQ(reads[1].destination, 0xFFC0 | m_bus->NodeNumber(1));
}

// The node is counted as a camera but its base stays at the marker value kNoCommandBase. That
// marker must be caught before any address is computed from it, so neither the read nor the write
// may reach the bus.
TEST_F(RegisterAccessTest, ACameraWithoutACommandBaseIsNeverAddressed) {
  m_bus->Plug(std::make_shared<NoBaseNode>());
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.GetCameraCount(), 1u);
  ASSERT_EQ(camera.CameraCommandBase(0), C1394Dcam::kNoCommandBase);
  uint32_t value = 7;
  EXPECT_EQ(camera.ReadRegister(0, 0x600, &value), 0);
  EXPECT_EQ(camera.WriteRegister(0, 0x614, 0x80000000u), 0);
  EXPECT_EQ(value, 7u);
  EXPECT_EQ(TransactionCount(), 0u);
}

// The node's address is asked for anew with each access, so a failure injected after Attach still
// hits it. One injected failure is used up by one access, which is why it is set again before the
// read.
TEST_F(RegisterAccessTest, AFailedNodeQuerySendsNoTransaction) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  m_bus->FailNextRequests(BUSREQ_NODE_ADDRESS, 1);
  uint32_t value = 0;
  EXPECT_EQ(camera.WriteRegister(0, 0x614, 0x80000000u), 0);
  EXPECT_EQ(TransactionCount(), 0u);
  m_bus->FailNextRequests(BUSREQ_NODE_ADDRESS, 1);
  EXPECT_EQ(camera.ReadRegister(0, 0x600, &value), 0);
  EXPECT_EQ(TransactionCount(), 0u);
}

// The output variable may only be written once the read has succeeded, so a caller can preset a
// default.
TEST_F(RegisterAccessTest, AFailedReadLeavesTheValueAsItWas) {
  PlugCameraWith("fail_read", "0x600");
  C1394Dcam& camera = Attach();
  uint32_t value = 0xCAFEF00D;
  EXPECT_EQ(camera.ReadRegister(0, 0x600, &value), 0);
  EXPECT_EQ(value, 0xCAFEF00Du);
  EXPECT_EQ(TransactionCount(), 1u);  // not retried
}

// The last argument chooses the path. With 0 the call first reads the mode inquiry and then the
// block's offset register, so it takes three transactions; with 1 it goes straight to the block,
// which makes four for both calls.
TEST_F(RegisterAccessTest, Format7AccessLooksUpTheBlockUnlessTheCachedBaseIsAsked) {
  auto sim = PlugCamera();
  C1394Dcam& camera = Attach();
  uint32_t value = 0;
  ASSERT_EQ(camera.ReadFormat7Register(0, 1, 0x00, &value, 0), 1);
  // Width in the upper half and height in the lower, the same layout as for the unit size read
  // next.
  EXPECT_EQ(value, (1600u << 16) | 1200u);  // MAX_IMAGE_SIZE_INQ
  ASSERT_EQ(camera.ReadFormat7Register(0, 1, 0x04, &value, 1), 1);
  EXPECT_EQ(value, (4u << 16) | 2u);  // UNIT_SIZE_INQ
  const std::vector<Transaction> t = Transactions();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_EQ(t[0].Register(), 0x19Cu);      // V_MODE_INQ_7
  // The offset registers lie one quadlet apart, so mode 1 is found at 0x2E0 + 4 * 1.
  EXPECT_EQ(t[1].Register(), 0x2E0u + 4);  // V_CSR_INQ_7_1
  EXPECT_EQ(t[2].offsetLow, static_cast<uint32_t>(sim->Format7Address(1, 0x00)));
  EXPECT_EQ(t[3].offsetLow, static_cast<uint32_t>(sim->Format7Address(1, 0x04)));

  m_bus->Log().Clear();
  // The mode inquiry is read, shows that mode 5 is missing, and the access ends there after one
  // transaction.
  EXPECT_EQ(camera.ReadFormat7Register(0, 5, 0x00, &value, 0), 0);  // mode 5 is not offered
  EXPECT_EQ(TransactionCount(), 1u);
  // Modes 8 and -1 are outside 0 to 7 and are refused before anything is sent, even when the
  // cached base is asked for, so the count stays at 1.
  EXPECT_EQ(camera.ReadFormat7Register(0, 8, 0x00, &value, 0), 0);
  EXPECT_EQ(camera.ReadFormat7Register(0, -1, 0x00, &value, 1), 0);
  EXPECT_EQ(TransactionCount(), 1u);
}

TEST_F(RegisterAccessTest, ACachedFormat7AccessGoesToTheCameraLookedUpLast) {
  PlugCamera();
  sim::CameraConfig moved;
  moved.commandBase = 0x00400000;
  auto second = PlugCamera(moved);
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.GetCameraCount(), 2u);
  uint32_t value = 0;
  // This uncached access to camera 1 sets the cached block. Code that passes 1 as the last
  // argument depends on the latest uncached access having been for the camera it means.
  ASSERT_EQ(camera.ReadFormat7Register(1, 0, 0x00, &value, 0), 1);
  m_bus->Log().Clear();
  // Named camera 0, but neither selected nor looked up: the block and the
  // device of the last uncached access are addressed.
  ASSERT_EQ(camera.ReadFormat7Register(0, 0, 0x04, &value, 1), 1);
  const std::vector<Transaction> t = Transactions();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].destination, 0xFFC0 | m_bus->NodeNumber(1));
  EXPECT_EQ(t[0].offsetLow, static_cast<uint32_t>(second->Format7Address(0, 0x04)));
}

// One inquiry is sent and the write is dropped. The log is copied before the read at the end, so
// the single transaction belongs to the write alone.
TEST_F(RegisterAccessTest, ACameraWithoutFormat7NeverHasItsBlockTouched) {
  PlugCameraWith("format7", "0");
  C1394Dcam& camera = Attach();
  uint32_t value = 0;
  EXPECT_EQ(camera.WriteFormat7Register(0, 0, 0x08, 0u, 0), 0);
  const std::vector<Transaction> t = Transactions();
  ASSERT_EQ(t.size(), 1u);
  EXPECT_EQ(t[0].Register(), 0x19Cu);
  EXPECT_EQ(camera.ReadFormat7Register(0, 0, 0x00, &value, 0), 0);
}

// The vendor block is located anew for each access: the first read asks whether there is one, the
// second where it lies, and only the third transaction touches the register itself.
TEST_F(RegisterAccessTest, AVendorAccessIsThreeTransactions) {
  auto sim = PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.WriteAdvancedRegister(0, 0xDC, 0x82000000u), 1);
  std::vector<Transaction> t = Transactions();
  ASSERT_EQ(t.size(), 3u);
  EXPECT_FALSE(t[0].write);
  EXPECT_EQ(t[0].Register(), 0x400u);  // BASIC_FUNC_INQ
  EXPECT_FALSE(t[1].write);
  EXPECT_EQ(t[1].Register(), 0x480u);  // the vendor block's quadlet offset
  EXPECT_TRUE(t[2].write);
  EXPECT_EQ(t[2].offsetLow, static_cast<uint32_t>(sim->VendorAddress(0xDC)));
  EXPECT_EQ(t[2].Quadlet(), 0x82000000u);

  m_bus->Log().Clear();
  uint32_t value = 0;
  ASSERT_EQ(camera.ReadAdvancedRegister(0, 0xDC, &value), 1);
  // Only this one bit is compared; the other bits of the register may read differently from what
  // was written.
  EXPECT_EQ(value & 0x02000000u, 0x02000000u);
  EXPECT_EQ(TransactionCount(), 3u);  // the base is not cached
}

// Two accesses leave two inquiries and nothing else: each stops after the first step, before the
// block's offset is read, and the refusal is not remembered for the next call.
TEST_F(RegisterAccessTest, ACameraWithoutAVendorBlockIsRefusedAfterTheInquiry) {
  PlugCameraWith("vendor", "0");
  C1394Dcam& camera = Attach();
  uint32_t value = 0;
  EXPECT_EQ(camera.ReadAdvancedRegister(0, 0xDC, &value), 0);
  EXPECT_EQ(camera.WriteAdvancedRegister(0, 0xDC, 0x82000000u), 0);
  const std::vector<Transaction> t = Transactions();
  ASSERT_EQ(t.size(), 2u);
  EXPECT_EQ(t[0].Register(), 0x400u);
  EXPECT_EQ(t[1].Register(), 0x400u);
}

}  // namespace
}  // namespace lumoxa::camtest
