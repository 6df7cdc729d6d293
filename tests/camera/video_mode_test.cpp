// Fixed video modes: programming a mode and rate, refusing what the camera
// does not offer before any write, the geometry the camera reports, and the
// transmission switch.

#include <vector>

#include "stream/dcam_streams.h"
#include "stream/dcam_transfer_thread.h"
#include "tests/camera/camera_fixture.h"

namespace lumoxa::camtest {
namespace {

using VideoModeTest = CameraTest;

// The mode code splits into format and mode by eights: 12 is 1 * 8 + 4, so format 1 and mode 4.
// Each value sits in the top three bits of its register, hence the shift by 29.
TEST_F(VideoModeTest, SetVideoModeWritesFormatModeAndRateInOrder) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, 12, 2), 1);  // 1024 x 768 RGB at 7.5 fps
  const std::vector<Transaction> writes = Writes();
  ASSERT_EQ(writes.size(), 3u);
  EXPECT_EQ(writes[0].Register(), 0x608u);
  EXPECT_EQ(writes[0].Quadlet(), 1u << 29);
  EXPECT_EQ(writes[1].Register(), 0x604u);
  EXPECT_EQ(writes[1].Quadlet(), 4u << 29);
  EXPECT_EQ(writes[2].Register(), 0x600u);
  EXPECT_EQ(writes[2].Quadlet(), 2u << 29);
  EXPECT_EQ(camera.CurrentMode(0), 12);
  EXPECT_EQ(camera.CurrentRate(0), 2);

  EXPECT_EQ(camera.GetImageWidth(0), 1024u);
  EXPECT_EQ(camera.GetImageHeight(0), 768u);
  EXPECT_EQ(camera.GetColorCode(0), kColorRgb8);
  EXPECT_EQ(camera.GetBytesPerFrame(0), 1024u * 768 * 3);
  // The table counts packets in quadlets of 4 bytes: 576 * 4 is 2304, and 1024 such packets carry
  // the 2359296-byte frame.
  EXPECT_EQ(camera.GetBytesPerPacket(0), 576u * 4);
}

TEST_F(VideoModeTest, GeometryOfTheCameraFollowsItsOwnRegisters) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  // Two modes are set in a row so that a packet size kept from the first, 2560, would show up in
  // place of the second's 60.
  ASSERT_EQ(camera.SetVideoMode(0, 5, 5), 1);  // 640 x 480 Mono 8 at 60 fps
  EXPECT_EQ(camera.GetBytesPerPacket(0), 2560u);
  ASSERT_EQ(camera.SetVideoMode(0, 0, 2), 1);  // 160 x 120 YUV 4:4:4 at 7.5 fps
  EXPECT_EQ(camera.GetBytesPerPacket(0), 60u);
  EXPECT_EQ(camera.GetBytesPerFrame(0), 57600u);
  EXPECT_EQ(camera.GetColorCode(0), kColorYuv444);
}

// Each register a geometry read needs is read once: the current mode first,
// then what that mode's geometry comes from.
TEST_F(VideoModeTest, AGeometryReadReadsEachRegisterOnce) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, 3, 4), 1);  // 640 x 480 YUV 4:2:2 at 30 fps
  // Drops what attaching and mode setting put on the bus, so the list below holds the geometry
  // read alone.
  m_bus->Log().Clear();
  CameraGeometry geometry;
  ASSERT_EQ(camera.ReadCameraGeometry(0, &geometry), 1);
  std::vector<uint32_t> read;
  for (const Transaction& t : Transactions()) read.push_back(t.Register());
  // For a fixed mode the format, mode and rate are enough; no size register is read from the
  // camera.
  EXPECT_EQ(read, (std::vector<uint32_t>{0x608, 0x604, 0x600})) << "fixed mode";

  // Code 25 is Format_7 mode 1, so its block address comes from 0x2E4, one quadlet after mode 0's
  // 0x2E0. The rectangle's right and bottom are inclusive: 0 to 639 is 640 pixels.
  ASSERT_EQ(camera.SetFormat7Mode(0, 25, kColorRgb16, {0, 0, 639, 479}), 1);
  m_bus->Log().Clear();
  ASSERT_EQ(camera.ReadCameraGeometry(0, &geometry), 1);
  EXPECT_EQ(geometry.width, 640u);
  EXPECT_EQ(geometry.maxWidth, 1600u);
  read.clear();
  for (const Transaction& t : Transactions()) read.push_back(t.Register());
  // CUR_V_FORMAT, CUR_V_MODE, V_MODE_INQ_7, V_CSR_INQ_7_1, then mode 1's block
  // (at 0x1100 from the base): IMAGE_SIZE twice (width, height), COLOR_CODING_ID,
  // TOTAL_BYTES_LO_INQ, PACKET_PARA_INQ, BYTE_PER_PACKET, MAX_IMAGE_SIZE_INQ,
  // UNIT_SIZE_INQ.
  EXPECT_EQ(read, (std::vector<uint32_t>{0x608, 0x604, 0x19C, 0x2E4, 0x110C, 0x110C, 0x1110, 0x113C,
                                         0x1140, 0x1144, 0x1100, 0x1104}))
      << "Format_7 mode";
}

// The refusal has to come before the first write, because the format goes out before the rate and
// a late refusal would leave the camera half switched. The remembered mode and rate stay at -1,
// which means that nothing has been programmed yet.
TEST_F(VideoModeTest, SetVideoModeRefusesWhatTheCameraDoesNotOfferBeforeAnyWrite) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  struct Case {
    const char* what;
    int32_t mode;
    int32_t rate;
  };
  // The codes are wrong in different ways: some are in range but not offered together, others lie
  // outside the tables. Rate 40 needs a range check before any bit test, since shifting a 32-bit
  // value by 40 is undefined in C++.
  const Case cases[] = {
      {"a rate the mode lacks", 12, 3},  {"the reserved mode", 7, 2},
      {"60 fps at 640 x 480 YUV", 3, 5}, {"a Format_7 code", 24, 0},
      {"a negative code", -1, 2},        {"a rate code beyond 60 fps", 3, 6},
      {"a negative rate", 3, -1},        {"a rate whose bit is far off", 3, 40},
  };
  for (const Case& c : cases) {
    m_bus->Log().Clear();
    EXPECT_EQ(camera.SetVideoMode(0, c.mode, c.rate), 0) << c.what;
    EXPECT_TRUE(Writes().empty()) << c.what;
    EXPECT_EQ(camera.CurrentMode(0), -1) << c.what;
    EXPECT_EQ(camera.CurrentRate(0), -1) << c.what;
  }
  // The camera's own mode stayed the factory one.
  EXPECT_EQ(camera.GetImageWidth(0), 640u);
  EXPECT_EQ(camera.GetColorCode(0), kColorYuv422);
}

// The rate register 0x600 is written last, so format and mode have already reached the camera when
// the write fails. That is why mode 4 is remembered while the rate stays at -1: the two must be
// checked separately after a failure.
TEST_F(VideoModeTest, AFailedWriteLeavesTheRateUnprogrammed) {
  PlugCameraWith("fail_write", "0x600");
  C1394Dcam& camera = Attach();
  EXPECT_EQ(camera.SetVideoMode(0, 4, 3), 0);
  EXPECT_EQ(camera.CurrentMode(0), 4);
  EXPECT_EQ(camera.CurrentRate(0), -1);
}

// Transmission is the top bit of register 0x614. Switching it takes one write each way, with no
// other register written.
TEST_F(VideoModeTest, TransmissionSwitchesIsoEn) {
  auto sim = PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.StartTransmission(0), 1);
  ASSERT_EQ(camera.StopTransmission(0), 1);
  const std::vector<Transaction> writes = Writes();
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0].Register(), 0x614u);
  EXPECT_EQ(writes[0].Quadlet(), 0x80000000u);
  EXPECT_EQ(writes[1].Register(), 0x614u);
  EXPECT_EQ(writes[1].Quadlet(), 0u);
}

// A camera whose Format_7 registers a test sets by hand: mode 0's block at
// command base + 0x1000, CUR_V_FORMAT = 7, CUR_V_MODE = 0.
class HandMadeFormat7Test : public CameraTest {
 protected:
  // Offset of mode 0's register block from the command base. The camera announces the block in
  // quadlets, so SetUp stores the byte address divided by 4.
  static constexpr uint32_t kBlock = 0x1000;

  // Builds a consistent 640 x 480 RGB16 mode that the tests then bend one register at a time. The
  // numbers depend on each other: 640 * 480 * 6 is 1843200 bytes, which is 480 packets of 0x0F00
  // (3840) bytes. A test that changes one of them has to consider the others. The base SetUp runs
  // first, before the node is plugged.
  void SetUp() override {
    CameraTest::SetUp();
    m_node = PlugPlainNode();
    Poke(0x608, 7u << 29);
    Poke(0x604, 0);
    Poke(0x600, 0);
    Poke(0x60C, 0);
    Poke(0x614, 0);
    // The top bit announces mode 0; inquiry registers count their bits from the most significant
    // end.
    Poke(0x19C, 0x80000000u);
    Poke(0x2E0, (kCommandBase + kBlock) / 4);
    PokeBlock(0x00, (640u << 16) | 480u);
    PokeBlock(0x04, (4u << 16) | 2u);
    PokeBlock(0x08, 0);
    PokeBlock(0x0C, (640u << 16) | 480u);
    PokeBlock(0x10, 6u << 24);
    // The seven top bits offer colour codings 0 to 6, which covers both YUV 4:2:2 (2) and RGB16
    // (6) used below.
    PokeBlock(0x14, 0xFE000000u);
    PokeBlock(0x3C, 640u * 480 * 6);
    // Upper half: the packet size unit, 4 bytes. Lower half: the largest packet, 0x0F00.
    PokeBlock(0x40, 0x00040F00u);
    PokeBlock(0x44, 0x0F000F00u);
    PokeBlock(0x48, 480);
  }
  void Poke(uint32_t offset, uint32_t value) { m_node->Poke(Command(offset), value); }
  void PokeBlock(uint32_t offset, uint32_t value) { Poke(kBlock + offset, value); }
  uint32_t PeekBlock(uint32_t offset) { return m_node->Peek(Command(kBlock + offset)); }

  std::shared_ptr<sim::PlainNode> m_node;
};

TEST_F(HandMadeFormat7Test, PacketSizeIsTheLargestWhenBothHalvesAgree) {
  // Unit and maximum are both 256, which leaves a single possible packet size. The loop below
  // proves that BYTE_PER_PACKET at 0x44 is then not read.
  PokeBlock(0x40, 0x01000100u);
  C1394Dcam& camera = Attach();
  EXPECT_EQ(camera.GetBytesPerPacket(0), 256u);
  for (const Transaction& t : Transactions())
    EXPECT_NE(t.offsetLow, 0xF0000000u + kCommandBase + kBlock + 0x44);
}

// With a unit of 4 and a maximum of 0x0F00 several sizes are possible, so the size in use has to
// come from the camera's BYTE_PER_PACKET register.
TEST_F(HandMadeFormat7Test, PacketSizeIsTheOneInUseWhenTheHalvesDiffer) {
  C1394Dcam& camera = Attach();
  EXPECT_EQ(camera.GetBytesPerPacket(0), 0x0F00u);
  EXPECT_EQ(camera.GetImageWidth(0), 640u);
  EXPECT_EQ(camera.GetImageHeight(0), 480u);
  EXPECT_EQ(camera.GetBytesPerFrame(0), 640u * 480 * 6);
  EXPECT_EQ(camera.GetColorCode(0), kColorRgb16);
}

// The order carries meaning. The five inquiries come before the first write, so a refused request
// leaves the camera as it was. PACKET_PARA_INQ is read after coding and size are written, because
// the packet limits depend on them, and BYTE_PER_PACKET comes last because it is chosen from those
// limits.
TEST_F(HandMadeFormat7Test, SetFormat7ModeReadsChecksAndWritesInItsExactOrder) {
  // A maximum that differs from the requested 640 x 480 shows that IMAGE_SIZE receives the request
  // and not the maximum.
  PokeBlock(0x00, 0x02800200u);  // 640 x 512
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetFormat7Mode(0, 24, kColorRgb16, {0, 0, 639, 479}), 1);
  const uint32_t block = 0xF0000000u + kCommandBase + kBlock;
  struct Step {
    bool write;
    uint32_t offsetLow;
    uint32_t value;  // written quadlet
  };
  const Step expected[] = {
      {false, 0xF0000000u + kCommandBase + 0x19C, 0},           // V_MODE_INQ_7
      {false, 0xF0000000u + kCommandBase + 0x2E0, 0},           // V_CSR_INQ_7_0
      {false, block + 0x14, 0},                                 // COLOR_CODING_INQ
      {false, block + 0x04, 0},                                 // UNIT_SIZE_INQ
      {false, block + 0x00, 0},                                 // MAX_IMAGE_SIZE_INQ
      {true, 0xF0000000u + kCommandBase + 0x608, 0xE0000000u},  // CUR_V_FORMAT
      {true, 0xF0000000u + kCommandBase + 0x604, 0},            // CUR_V_MODE
      {true, block + 0x10, 6u << 24},                           // COLOR_CODING_ID
      {true, block + 0x08, 0},                                  // IMAGE_POSITION
      {true, block + 0x0C, 0x028001E0u},                        // IMAGE_SIZE
      {false, block + 0x40, 0},                                 // PACKET_PARA_INQ
      {true, block + 0x44, 0x0F000F00u},                        // BYTE_PER_PACKET
  };
  const std::vector<Transaction> t = Transactions();
  // More transactions may follow the listed ones, but the count of six writes below means that
  // those can only be reads.
  ASSERT_GE(t.size(), std::size(expected));
  for (size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t[i].write, expected[i].write);
    EXPECT_EQ(t[i].offsetLow, expected[i].offsetLow);
    // For reads the table's value is a filler, so only written quadlets are compared.
    if (expected[i].write) {
      EXPECT_EQ(t[i].Quadlet(), expected[i].value);
    }
  }
  EXPECT_EQ(Writes().size(), 6u);
  EXPECT_EQ(PeekBlock(0x0C), 0x028001E0u);
  EXPECT_EQ(PeekBlock(0x44), 0x0F000F00u);
}

TEST_F(HandMadeFormat7Test, SetFormat7ModeAboveTheMaximumFailsBeforeAnyWrite) {
  PokeBlock(0x00, 0x02800200u);  // 640 x 512
  C1394Dcam& camera = Attach();
  EXPECT_EQ(camera.SetFormat7Mode(0, 24, kColorRgb16, {0, 0, 799, 599}), 0);
  EXPECT_TRUE(Writes().empty());
  // Bottom is inclusive: rows 0 to 512 are 513, against a maximum of 512.
  EXPECT_EQ(camera.SetFormat7Mode(0, 24, kColorRgb16, {0, 0, 639, 512}), 0);  // one row too many
  EXPECT_TRUE(Writes().empty());
  EXPECT_EQ(camera.CurrentMode(0), -1);
}

// The bus carries 200 packets of 3840 bytes, 768000 in all, while the image needs 614400. The
// thread must take in the full transfer, or the next frame would start in the padding; the ring
// keeps just the image bytes.
TEST_F(HandMadeFormat7Test, StartCaptureTransfersWhatTheCameraSendsAndRingsTheFrameBytes) {
  PokeBlock(0x3C, 640u * 480 * 2);  // TOTAL_BYTES_LO_INQ of YUV 4:2:2
  PokeBlock(0x48, 200);             // PACKET_PER_FRAME_INQ
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetFormat7Mode(0, 24, kColorYuv422, {0, 0, 639, 479}), 1);
  m_bus->Log().Clear();
  ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 5), 1);
  const std::vector<Transaction> t = Transactions();
  ASSERT_FALSE(t.empty());
  EXPECT_TRUE(t[0].write);  // ISO_CHANNEL / ISO_SPEED before anything is read
  EXPECT_EQ(t[0].Register(), 0x60Cu);
  // Channel 0 is in the top four bits and speed code 2 in the lowest bits of the top byte.
  EXPECT_EQ(t[0].Quadlet(), 0x02000000u);
  CDcamTransferThread* thread =
      DcamStreams::Find(static_cast<CFirewireComm&>(camera).ThreadList(), 0);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->m_bytesPerPacket, 3840);
  EXPECT_EQ(thread->m_frameBytes, 768000);
  EXPECT_EQ(thread->Ring().FrameBytes(), 614400);
  EXPECT_EQ(camera.EndCapture(0), 1);
}

// 100 packets of 3840 bytes cannot fill a 614400-byte frame. The capture is refused before a
// thread exists or bus resources are allocated, so nothing has to be undone.
TEST_F(HandMadeFormat7Test, StartCaptureRefusesATransferShorterThanTheFrame) {
  PokeBlock(0x3C, 640u * 480 * 2);
  PokeBlock(0x48, 100);  // 384000 bytes sent per frame, 614400 announced
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetFormat7Mode(0, 24, kColorYuv422, {0, 0, 639, 479}), 1);
  EXPECT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 5), 0);
  EXPECT_TRUE(camera.TransferThreads().empty());
  EXPECT_EQ(m_bus->Log().CountOf(BUSREQ_ALLOC_RESOURCES), 0u);
}

TEST_F(HandMadeFormat7Test, SetFormat7ModeRefusesAPacketSizeTheBusCannotCarry) {
  // The lower half is the largest packet: 0 carries nothing, and 0x2000 is 8192 bytes, twice the
  // 4096 that an isochronous packet may hold at 400 Mbit/s.
  for (uint32_t para : {0x00040000u, 0x00042000u}) {  // largest 0, largest 8192
    PokeBlock(0x40, para);
    PokeBlock(0x44, 0);
    C1394Dcam& camera = Attach();
    EXPECT_EQ(camera.SetFormat7Mode(0, 24, 6, {0, 0, 639, 479}), 0) << std::hex << para;
    EXPECT_EQ(PeekBlock(0x44), 0u) << "BYTE_PER_PACKET must not be written";
    // Close the bus before the camera object goes; the next pass attaches afresh to the changed
    // registers.
    m_camera->CloseBus();
    m_camera.reset();
  }
}

// One byte short of 640 * 480 * 6 is enough to refuse. Unlike an oversized image, this shows up
// after the mode has been written, so the call returns 0 and CurrentMode still reports 24. Callers
// have to go by the result and not by the remembered mode.
TEST_F(HandMadeFormat7Test, SetFormat7ModeRefusesFrameBytesShortOfTheImage) {
  PokeBlock(0x3C, 640u * 480 * 6 - 1);
  C1394Dcam& camera = Attach();
  EXPECT_EQ(camera.SetFormat7Mode(0, 24, 6, {0, 0, 639, 479}), 0);
  EXPECT_EQ(camera.CurrentMode(0), 24);  // programmed, but not to be used
}

}  // namespace
}  // namespace lumoxa::camtest
