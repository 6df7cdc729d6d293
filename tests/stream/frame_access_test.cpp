// The camera's access to a running stream's ring: start, wait, copy, the
// frame signalling and the received count, and reads the driver completes badly.

#include <gtest/gtest.h>

#include "stream_fixture.h"

namespace lumoxa::testing {
namespace {

std::vector<uint8_t> SlotBytes(CDcamTransferThread* thread, int32_t slot) {
  const uint8_t* bytes = thread->Ring().SlotForTest(slot);
  return std::vector<uint8_t>(bytes, bytes + thread->Ring().FrameBytes());
}

TEST_F(StreamBusTest, FramesFlowIntoTheRingAndTheNewestIsCopied) {
  // A freshly started ring has received nothing: checked while the camera is
  // still silent, since once it sends a frame can land at any moment.
  ASSERT_EQ(StartStream({}, 5), 1);
  EXPECT_EQ(DcamStreams::ReceivedCount(*m_list, 0), 0);
  m_camera->Talk(0, 400, 10);
  ASSERT_TRUE(WaitUntil([&] { return DcamStreams::ReceivedCount(*m_list, 0) >= 7; }));
  DcamStreams::StopReceive(*m_list, 0, 1);

  CDcamTransferThread* thread = Thread();
  const int32_t received = DcamStreams::ReceivedCount(*m_list, 0);
  EXPECT_EQ(thread->Ring().WriteIndex(), received % 5);
  const int32_t newest = DcamStreams::WaitForFrame(*m_list, 0, 1000);
  EXPECT_EQ(newest, (received + 4) % 5);

  std::vector<uint8_t> frame(4000);
  EXPECT_EQ(DcamStreams::CopyFrame(*m_list, 0, frame.data(), -1), newest);
  EXPECT_TRUE(IsWholeFrame(frame));
  // Successive frames in successive slots, wrapping at the slot count: going
  // back from the newest, every slot holds an older frame. (Not necessarily
  // the one just before: the bus drops a frame that finds no read pending.)
  uint32_t newerFrame = LoadLe32(frame.data(), 0);
  for (int32_t back = 1; back < 5; ++back) {
    const int32_t slot = newest + 5 - back + 5;  // beyond the slot count on purpose
    EXPECT_EQ(DcamStreams::CopyFrame(*m_list, 0, frame.data(), slot), slot % 5);
    EXPECT_TRUE(IsWholeFrame(frame));
    EXPECT_LT(LoadLe32(frame.data(), 0), newerFrame) << back << " slots back";
    newerFrame = LoadLe32(frame.data(), 0);
  }
  m_list->EndIsochTransfer(0);
  ExpectBusReleased();
}

TEST_F(StreamBusTest, BeforeTheFirstFrameWaitAndCopyFindNothing) {
  ASSERT_EQ(StartStream(), 1);  // the camera is silent
  std::vector<uint8_t> frame(4000);
  EXPECT_EQ(DcamStreams::WaitForFrame(*m_list, 0, 20), -1);
  EXPECT_EQ(DcamStreams::CopyFrame(*m_list, 0, frame.data(), -1), -1);
  EXPECT_EQ(SlotBytes(Thread(), 4), std::vector<uint8_t>(4000, 0));
}

TEST_F(StreamBusTest, ChannelsWithoutAThreadFindNothing) {
  std::vector<uint8_t> frame(16);
  EXPECT_EQ(DcamStreams::StartFrameRing(*m_list, 7, 16, 5, 1), 0);
  EXPECT_EQ(DcamStreams::WaitForFrame(*m_list, 7, 0), -1);
  EXPECT_EQ(DcamStreams::CopyFrame(*m_list, 7, frame.data(), -1), -1);
  EXPECT_EQ(DcamStreams::ReceivedCount(*m_list, 7), -1);
  EXPECT_EQ(DcamStreams::StopReceive(*m_list, 7, 1), 0);
  EXPECT_EQ(DcamStreams::AttachReceiver(*m_list, 7, this), 0);
}

TEST_F(StreamBusTest, RingThatCannotBeHadFailsTheRingStartBeforeAnyAttach) {
  ASSERT_EQ(Start(), 1);
  ASSERT_EQ(DcamStreams::AttachReceiver(*m_list, 0, this), 1);
  EXPECT_EQ(Thread()->Owner(), this);
  EXPECT_EQ(DcamStreams::StartFrameRing(*m_list, 0, 0x7FFFFFFF, 0x7FFFFFFF, 1), 0);
  EXPECT_EQ(DcamStreams::StartFrameRing(*m_list, 0, 0, 5, 1), 0);
  EXPECT_EQ(Count(BUSREQ_ATTACH_BUFFERS), 0u);
  EXPECT_EQ(Thread()->m_continuousFlag.load(), 0);
}

TEST_F(StreamBusTest, NewTransmissionResetsTheCountAndTheFrameEvent) {
  m_camera->Talk(0, 400, 10);
  ASSERT_EQ(StartStream(), 1);
  ASSERT_TRUE(WaitUntil([&] { return DcamStreams::ReceivedCount(*m_list, 0) >= 2; }));
  m_camera->Silence();
  DcamStreams::StopReceive(*m_list, 0, 1);
  ASSERT_TRUE(Thread()->FrameEvent()->IsSetForTest());
  DcamStreams::ResetForTransmission(*m_list, 0);
  EXPECT_EQ(DcamStreams::ReceivedCount(*m_list, 0), 0);
  EXPECT_FALSE(Thread()->FrameEvent()->IsSetForTest());
  EXPECT_EQ(DcamStreams::WaitForFrame(*m_list, 0, 0), -1);
  std::vector<uint8_t> frame(4000);
  EXPECT_GE(DcamStreams::CopyFrame(*m_list, 0, frame.data(), -1), 0);  // the frames stay
}

TEST_F(StreamBusTest, FrameSignallingGoesToEveryThreadOrOnlyTheLast) {
  for (int32_t channel = 0; channel < 3; ++channel) {
    StreamParams p;
    p.channel = channel;
    ASSERT_EQ(Start(p), 1);
  }
  DcamStreams::SetFrameSignalling(*m_list, 0);
  EXPECT_EQ(Thread(0)->SignalEachFrame(), 0);
  EXPECT_EQ(Thread(1)->SignalEachFrame(), 0);
  EXPECT_EQ(Thread(2)->SignalEachFrame(), 1);
  DcamStreams::SetFrameSignalling(*m_list, 1);
  for (int32_t channel = 0; channel < 3; ++channel)
    EXPECT_EQ(Thread(channel)->SignalEachFrame(), 1);
}

// Reads the driver completes badly, each one the first delivery of a stream.
struct BadReadCase {
  const char* name;
  sim::FrameFault fault;
  bool stored;        // the faulted read took slot 0
  size_t validBytes;  // its leading frame bytes; the rest of the slot is zero
};

class BadFrameRead : public StreamBusTest, public ::testing::WithParamInterface<BadReadCase> {};

TEST_P(BadFrameRead, NeverStoresBytesThatDidNotArrive) {
  const BadReadCase& c = GetParam();
  ASSERT_EQ(StartStream(), 1);
  CDcamTransferThread* thread = Thread();
  ASSERT_TRUE(WaitUntil([&] { return Count(BUSREQ_READ_FRAME) == 1; }));
  m_bus->FailNextFrameReads(c.fault, 1);
  m_camera->Talk(0, 400, 10);
  ASSERT_TRUE(WaitUntil([&] { return DcamStreams::ReceivedCount(*m_list, 0) >= 2; }));
  DcamStreams::StopReceive(*m_list, 0, 1);

  const std::vector<uint8_t> slot = SlotBytes(thread, 0);
  if (!c.stored) {
    EXPECT_TRUE(IsWholeFrame(slot));
  } else {
    std::vector<uint8_t> head(slot.begin(), slot.begin() + static_cast<long>(c.validBytes));
    head.resize(4000, 0);
    std::vector<uint8_t> whole = head;
    for (size_t i = c.validBytes; i < 4000; ++i) whole[i] = static_cast<uint8_t>(whole[0] + i);
    EXPECT_TRUE(IsWholeFrame(whole)) << "the bytes that arrived are the frame's";
    EXPECT_EQ(slot, head) << "and nothing else";
  }
  EXPECT_TRUE(IsWholeFrame(SlotBytes(thread, 1)));
  m_list->EndIsochTransfer(0);
  ExpectBusReleased();
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadFrameRead,
    ::testing::Values(BadReadCase{"NegativeStatus", sim::FrameFault::kNegativeStatus, false, 0},
                      BadReadCase{"ZeroBytes", sim::FrameFault::kZeroBytes, false, 0},
                      BadReadCase{"ShortRead", sim::FrameFault::kShort, true, 2000},
                      BadReadCase{"ByteCountBeyondTheBuffer", sim::FrameFault::kOversized, true,
                                  4000}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

}  // namespace
}  // namespace lumoxa::testing
