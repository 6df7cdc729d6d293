// Stream start and end: the frame buffer count, the checks that refuse a
// capture before any bus traffic, the sizes handed to the transfer thread and
// the ring, and what is left on the bus after every end and failure.

#include "stream/dcam_streams.h"
#include "stream/dcam_transfer_thread.h"
#include "tests/camera/camera_fixture.h"

namespace lumoxa::camtest {
namespace {

using StreamStartTest = CameraTest;

constexpr uint64_t kMiB = 1ull << 20;

TEST_F(StreamStartTest, FrameBufferCountFollowsTheAvailableMemory) {
  struct Case {
    uint64_t available;
    int32_t mode;
    int32_t percent;
    int32_t divisor;
    int32_t count;
  };
  // The count is the given percentage of available memory, divided by the divisor and by the
  // mode's frame size, rounded down. 40% of 256 MiB is 107374182 bytes, which holds 174 frames of
  // 614400. 90% of 3072 MiB is cut to 600 MiB, exactly 1024 frames. Percentages of 0 and 100,
  // divisors below 1 and modes without a fixed frame size give 0, and so does memory too small for
  // one frame, as in the last row.
  const Case cases[] = {
      {256 * kMiB, 3, 40, 1, 174}, {3072 * kMiB, 3, 90, 1, 1024},  // capped at 600 MiB
      {256 * kMiB, 3, 40, 2, 87},  {256 * kMiB, 0, 10, 1, 466},   {256 * kMiB, 3, 0, 1, 0},
      {256 * kMiB, 3, 100, 1, 0},  {256 * kMiB, 3, -5, 1, 0},     {256 * kMiB, 3, 40, 0, 0},
      {256 * kMiB, 3, 40, -1, 0},  {256 * kMiB, 7, 40, 1, 0},     {256 * kMiB, 24, 40, 1, 0},
      {256 * kMiB, -1, 40, 1, 0},  {1 * kMiB, 12, 40, 1, 0},
  };
  for (const Case& c : cases) {
    // Replaces the real memory figure, so the counts do not depend on the machine running the
    // test.
    SetAvailablePhysicalMemoryForTest(c.available);
    EXPECT_EQ(C1394Dcam::ModeFrameBufferCount(c.mode, c.percent, c.divisor), c.count)
        << c.available / kMiB << " MiB, mode " << c.mode << ", " << c.percent << "%, / "
        << c.divisor;
  }
}

TEST_F(StreamStartTest, CameraFrameBufferCountUsesTheCamerasFrameSize) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  SetAvailablePhysicalMemoryForTest(256 * kMiB);
  // The region is given by its inclusive corners, so 639 and 479 mean 640 x 480. 40% of 256 MiB
  // divided by 1843200 is 58.25, hence the 58 below.
  ASSERT_EQ(camera.SetFormat7Mode(0, 25, kColorRgb16, {0, 0, 639, 479}), 1);
  EXPECT_EQ(camera.GetFrameBufferCount(0, 40, 1), 58);  // 1843200-byte frames
  EXPECT_EQ(camera.GetFrameBufferCount(0, 0, 1), 0);
  EXPECT_EQ(camera.GetFrameBufferCount(1, 40, 1), 0);
}

TEST_F(StreamStartTest, StartCaptureRefusesBadRequestsBeforeAnyBusTraffic) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  EXPECT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 5), 0);  // no mode programmed
  ASSERT_EQ(camera.SetVideoMode(0, 3, 4), 1);
  // SetVideoMode has used the bus, so the log is emptied here; the zero request count at the end
  // then covers just the four refusals that follow.
  m_bus->Log().Clear();
  EXPECT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 1), 0);  // one buffer
  EXPECT_EQ(camera.StartCapture(0, 2, StreamFlags{}, -3), 0);
  EXPECT_EQ(camera.StartCapture(0, 3, StreamFlags{}, 5), 0);  // no such speed
  EXPECT_EQ(camera.StartCapture(1, 2, StreamFlags{}, 5), 0);  // no such camera
  EXPECT_EQ(RequestCount(), 0u);
  EXPECT_TRUE(camera.TransferThreads().empty());
}

TEST_F(StreamStartTest, AFixedModeStartsWithTheTablesPacketAndFrameSizes) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, 0, 2), 1);  // 160 x 120 YUV 4:4:4 at 7.5 fps
  m_bus->Log().Clear();
  ASSERT_EQ(camera.StartCapture(0, 1, StreamFlags::SyncOnSy(), 6), 1);
  const std::vector<Transaction> writes = Writes();
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes[0].Register(), 0x60Cu);
  // The channel sits in the top four bits and the speed code in bits 24 and up, so channel 0 with
  // speed 1 gives 1 << 24.
  EXPECT_EQ(writes[0].Quadlet(), 0x01000000u);  // channel 0 (the device index), S200
  CDcamTransferThread* thread =
      DcamStreams::Find(static_cast<CFirewireComm&>(camera).ThreadList(), 0);
  ASSERT_NE(thread, nullptr);
  // The frame is 160 * 120 * 3 = 57600 bytes, sent as 960 packets of 60.
  EXPECT_EQ(thread->m_bytesPerPacket, 60);
  EXPECT_EQ(thread->m_frameBytes, 57600);
  EXPECT_EQ(thread->m_syncMode, 2);
  // Speed code 1 from the StartCapture call reaches the thread as flag 2, while the register above
  // keeps the code itself.
  EXPECT_EQ(thread->m_speedFlag, 2);
  EXPECT_EQ(thread->m_packetModeFlag, 0);
  EXPECT_EQ(thread->Ring().FrameBytes(), 57600);
  EXPECT_EQ(thread->Ring().SlotCount(), 6);
  EXPECT_EQ(camera.EndCapture(0), 1);
  EXPECT_TRUE(camera.TransferThreads().empty());
  EXPECT_TRUE(m_bus->Holdings().Empty());
}

TEST_F(StreamStartTest, Format7TransfersWhatTheCameraSendsAndRingsKeepTheImage) {
  auto sim = PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetFormat7Mode(0, 24, kColorYuv422, {0, 0, 319, 239}), 1);
  // A packet size that does not divide the frame: the camera pads its last packet.
  ASSERT_EQ(camera.WriteFormat7Register(0, 0, 0x44, (1000u << 16) | 1000u, 0), 1);
  // The sizes are read back instead of assumed, because the camera decides what it accepts. With
  // packets of 1000 bytes, the 153600-byte image needs 154 packets, so 154000 bytes cross the bus.
  uint32_t bytePerPacket = 0;
  uint32_t packets = 0;
  ASSERT_EQ(camera.ReadFormat7Register(0, 0, 0x44, &bytePerPacket, 0), 1);
  ASSERT_EQ(camera.ReadFormat7Register(0, 0, 0x48, &packets, 1), 1);
  ASSERT_EQ(camera.StartCapture(0, 2, StreamFlags::PacketMode(), 5), 1);
  CDcamTransferThread* thread =
      DcamStreams::Find(static_cast<CFirewireComm&>(camera).ThreadList(), 0);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->m_bytesPerPacket, static_cast<int32_t>(bytePerPacket >> 16));
  EXPECT_EQ(thread->m_frameBytes, static_cast<int32_t>((bytePerPacket >> 16) * packets));
  EXPECT_GT(thread->m_frameBytes, 320 * 240 * 2);
  EXPECT_EQ(thread->m_packetModeFlag, 1);
  // The ring slot is smaller than the transfer: it holds the image alone, without the padding of
  // the last packet.
  EXPECT_EQ(thread->Ring().FrameBytes(), 320 * 240 * 2);
  EXPECT_EQ(camera.EndCapture(0), 1);
}

TEST_F(StreamStartTest, ASecondCameraStreamsOnItsOwnChannelWithItsOwnSizes) {
  PlugCamera();
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.GetCameraCount(), 2u);
  // The two cameras get different frame sizes, 614400 and 57600 bytes, so a stream started with
  // the wrong camera's mode would show in the ring size below.
  ASSERT_EQ(camera.SetVideoMode(0, 3, 4), 1);
  ASSERT_EQ(camera.SetVideoMode(1, 0, 2), 1);
  ASSERT_EQ(camera.StartCapture(1, 2, StreamFlags{}, 5), 1);
  EXPECT_EQ(DcamStreams::Find(static_cast<CFirewireComm&>(camera).ThreadList(), 0), nullptr);
  CDcamTransferThread* thread =
      DcamStreams::Find(static_cast<CFirewireComm&>(camera).ThreadList(), 1);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(thread->Ring().FrameBytes(), 57600);
  EXPECT_EQ(m_bus->Holdings().channels, std::vector<int>{1});
  EXPECT_EQ(camera.EndCapture(0), 0);  // camera 0 never started
  EXPECT_EQ(camera.EndCapture(1), 1);
}

TEST_F(StreamStartTest, EndCaptureOfACameraThatNeverStartedClearsIsoEnAndFails) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  // The result is 0 because there is no stream to end, but ISO_EN is still cleared, which silences
  // a camera left sending by something else.
  EXPECT_EQ(camera.EndCapture(0), 0);
  const std::vector<Transaction> writes = Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].Register(), 0x614u);
  EXPECT_EQ(writes[0].Quadlet(), 0u);
}

TEST_F(StreamStartTest, AFailedStartLeavesNothingOnTheBus) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, 3, 4), 1);
  // Each pass lets one later step of the start fail, once. Whatever the earlier steps obtained,
  // such as the bandwidth when the channel is refused, must be given back before StartCapture
  // returns.
  for (uint32_t code : {BUSREQ_ALLOC_BANDWIDTH, BUSREQ_ALLOC_CHANNEL, BUSREQ_ALLOC_RESOURCES}) {
    m_bus->FailNextRequests(code, 1, kErrorNoSystemResources);
    EXPECT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 5), 0) << sim::RequestName(code);
    EXPECT_TRUE(camera.TransferThreads().empty());
    EXPECT_TRUE(m_bus->Holdings().Empty()) << sim::RequestName(code);
  }
  m_bus->FailNextRequests(BUSREQ_ASYNC_WRITE, 1);
  EXPECT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 5), 0);  // ISO_CHANNEL could not be written
  EXPECT_TRUE(camera.TransferThreads().empty());
  // The three passes of the loop account for these three requests. The fourth start failed at the
  // ISO_CHANNEL write, before it asked for bandwidth.
  EXPECT_EQ(m_bus->Log().CountOf(BUSREQ_ALLOC_BANDWIDTH), 3u);
}

TEST_F(StreamStartTest, ARingTooLargeForMemoryFailsTheStart) {
  PlugCamera();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, 3, 4), 1);
  // 0x7FFFFFFF slots of 614400 bytes come to about 1.3 * 10^15 bytes, far beyond 32 bits. Unlike
  // the failures above, this one comes after the thread has started, so the caller must still call
  // EndCapture to release the bus.
  EXPECT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 0x7FFFFFFF), 0);
  // The thread started and stays listed until the capture is ended.
  EXPECT_EQ(camera.EndCapture(0), 1);
  EXPECT_TRUE(m_bus->Holdings().Empty());
}

TEST_F(StreamStartTest, ACameraReportingAnotherFixedModeThanProgrammedIsNotStarted) {
  // A plain node answers with the values poked into it, so the test can change the reported mode
  // behind the driver's back.
  auto node = PlugPlainNode();
  const auto poke = [&](uint32_t offset, uint32_t value) { node->Poke(Command(offset), value); };
  // Mode and rate flags count from the top bit: 0x90000000 sets bits 0 and 3, and 0x20000000 sets
  // bit 2, the rate code passed to SetVideoMode.
  poke(0x180, 0x90000000u);  // V_MODE_INQ_0: modes 0 and 3
  poke(0x200, 0x20000000u);  // V_RATE_INQ of mode 0: 7.5 fps
  for (uint32_t offset : {0x600u, 0x604u, 0x608u, 0x60Cu, 0x614u}) poke(offset, 0);
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.SetVideoMode(0, 0, 2), 1);  // 160 x 120: frame buffers of 57600 bytes
  poke(0x604, 3u << 29);                       // but the camera now answers 640 x 480 YUV 4:2:2
  // Confirms that the size follows the camera's present answer, 640 * 480 * 2 bytes, and not the
  // mode programmed before.
  ASSERT_EQ(camera.GetBytesPerFrame(0), 614400u);
  m_bus->Log().Clear();
  EXPECT_EQ(camera.StartCapture(0, 2, StreamFlags{}, 5), 0);
  EXPECT_TRUE(camera.TransferThreads().empty());
  // The mismatch must be caught before buffers are attached, as 614400-byte frames would not fit
  // buffers of 57600 bytes.
  EXPECT_EQ(m_bus->Log().CountOf(BUSREQ_ALLOC_RESOURCES), 0u);
}

}  // namespace
}  // namespace lumoxa::camtest
