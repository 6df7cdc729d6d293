// The descriptor buffer that a receiving thread attaches.

#include <gtest/gtest.h>

#include <vector>

#include "protocol/request_layouts.h"
#include "stream/isoch_transfer_thread.h"
#include "stream_fixture.h"

namespace lumoxa::testing {
namespace {

// Checks the words of the descriptor buffer, first as a bare CIsochTransferThread builds it, then
// as the simulated bus receives it from a started stream. The table cases set the thread's fields
// by hand, ask for the size, build into a buffer of that size and read the words back. The last
// test follows the resource handle from the attach request into the listen and frame read
// requests.
struct DescriptorCase {
  const char* name;
  int32_t syncMode;
  int32_t continuous;
  uint32_t flags;
  uint32_t syValue;
};

class DescriptorFlags : public ::testing::TestWithParam<DescriptorCase> {};

TEST_P(DescriptorFlags, FollowSyncModeAndContinuousFlag) {
  const DescriptorCase& c = GetParam();
  CIsochTransferThread thread;
  thread.m_syncMode = c.syncMode;
  thread.m_syncValue = 1;
  thread.m_frameBytes = 100;
  thread.m_bytesPerPacket = 20;
  thread.m_resourceHandle = 0x40000007;
  thread.m_continuousFlag.store(c.continuous);
  const uint32_t size = thread.DescriptorBufferBytes();
  // Frame bytes plus 68: 100 + 68 = 168. This has to hold before going on, since the vector takes
  // its size from it and words up to byte 64 are read below.
  ASSERT_EQ(size, 168u);
  std::vector<uint8_t> buffer(size, 0);
  thread.BuildDescriptors(buffer.data(), size, nullptr);

  EXPECT_EQ(LoadLe32(buffer.data(), 0), 0x40000007u);
  EXPECT_EQ(LoadLe32(buffer.data(), 4), 1u);
  EXPECT_EQ(LoadLe32(buffer.data(), 8), 168u);
  const uint8_t* d = buffer.data() + 32;
  EXPECT_EQ(LoadLe32(d, 0), c.flags);
  EXPECT_EQ(LoadLe32(d, 4), 100u);
  EXPECT_EQ(LoadLe32(d, 8), 20u);
  // The thread's sync value is 1 in every case, but it reaches the descriptor only with sync mode
  // 2.
  EXPECT_EQ(LoadLe32(d, 12), c.syValue);
  EXPECT_EQ(LoadLe32(d, 16), 0u);
  EXPECT_EQ(LoadLe32(d, 20), 0u);
  EXPECT_EQ(LoadLe32(d, 24), 1u);
  EXPECT_EQ(LoadLe32(d, 28), 0u);
}

// Sync mode 2 adds 9 to the flags and the continuous flag adds the top bit, each on its own:
// 0x80000000 | 9 = 0x80000009.
INSTANTIATE_TEST_SUITE_P(Modes, DescriptorFlags,
                         ::testing::Values(DescriptorCase{"SyBitWithRing", 2, 1, 0x80000009u, 1},
                                           DescriptorCase{"NoSyncWithRing", 0, 1, 0x80000000u, 0},
                                           DescriptorCase{"SyBitAlone", 2, 0, 9u, 1},
                                           DescriptorCase{"NoSyncAlone", 0, 0, 0u, 0}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(DescriptorBuffer, SizeIsRefusedWhenItDoesNotFitARequest) {
  CIsochTransferThread thread;
  thread.m_frameBytes = 0x7FFFFFFF;
  thread.m_descriptorCount = 3;
  // Three frames of 0x7FFFFFFF bytes come to 6442450941, more than 32 bits hold, so the size is
  // reported as 0 rather than wrapped.
  EXPECT_EQ(thread.DescriptorBufferBytes(), 0u);
  thread.m_frameBytes = -5;
  thread.m_descriptorCount = 1;
  EXPECT_EQ(thread.DescriptorBufferBytes(), 0u);
}

TEST_F(StreamBusTest, RingStartAttachesOneContinuousSyDescriptorOf614468Bytes) {
  StreamParams p;
  p.frameBytes = 614400;
  p.bytesPerPacket = 1280;
  ASSERT_EQ(StartStream(p), 1);
  auto attach = m_bus->Log().EntriesOf(BUSREQ_ATTACH_BUFFERS);
  ASSERT_EQ(attach.size(), 1u);
  EXPECT_EQ(attach[0].inputBytes, 614468u);
  const std::vector<uint8_t>& in = attach[0].input;
  EXPECT_EQ(Word(in, kDescriptorBufferOffsetCount), 1u);
  EXPECT_EQ(Word(in, kDescriptorBufferOffsetTotalBytes), 614468u);
  EXPECT_EQ(Word(in, 32 + kDescriptorOffsetFlags), 0x80000009u);
  EXPECT_EQ(Word(in, 32 + kDescriptorOffsetDataBytes), 614400u);
  EXPECT_EQ(Word(in, 32 + kDescriptorOffsetBytesPerPacket), 1280u);
  EXPECT_EQ(Word(in, 32 + kDescriptorOffsetSyValue), 1u);
  // The resource handle of the buffer is the one every later request names.
  const uint32_t resource = Word(in, kDescriptorBufferOffsetResource);
  EXPECT_NE(resource, 0u);
  EXPECT_EQ(Word(Input(BUSREQ_LISTEN), kListenOffsetResource), resource);
  // The first frame read may reach the log only after StartStream has returned, hence the wait
  // before looking at it.
  ASSERT_TRUE(WaitUntil([&] { return Count(BUSREQ_READ_FRAME) > 0; }));
  const std::vector<uint8_t> read = Input(BUSREQ_READ_FRAME);
  EXPECT_EQ(m_bus->Log().EntriesOf(BUSREQ_READ_FRAME)[0].inputBytes, 614416u);
  EXPECT_EQ(Word(read, kReadFrameOffsetResource), resource);
  EXPECT_EQ(Word(read, kReadFrameOffsetStatus), 0u);
  EXPECT_EQ(Word(read, kReadFrameOffsetFrameBytes), 614400u);
}

}  // namespace
}  // namespace lumoxa::testing
