// Buffers of the asynchronous and local block transactions, byte by byte.

#include "requests/async_transaction.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/byte_order.h"
#include "protocol/request_layouts.h"
#include "requests/request_buffer.h"

namespace lumoxa {
namespace {

struct RemoteCase {
  // Becomes part of the test's name, so it is limited to letters, digits and underscores.
  const char* name;
  uint32_t bytes;
  // Whole buffer: 36 bytes before the data, the rounded length, then 4 spare bytes. Six bytes
  // round up to 8 and give 36 + 8 + 4 = 48.
  uint32_t expectedSize;
  // The length field as stored, which is the rounded length and not the one asked for.
  uint32_t expectedL4;
};

class RemoteTransactionSize : public ::testing::TestWithParam<RemoteCase> {};

TEST_P(RemoteTransactionSize, RoundsTheLengthUpToWholeQuadlets) {
  const RemoteCase& c = GetParam();
  AsyncTransaction t;
  // A null data pointer is accepted; the data area is then left zero, as for a read.
  ASSERT_TRUE(t.BuildRemote(0x3FF, 5, 0xFFFF, 0xF0000000, c.bytes, nullptr));
  EXPECT_EQ(t.Size(), c.expectedSize);
  EXPECT_EQ(LoadLe32(t.Buffer(), kAsyncOffsetLength), c.expectedL4);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, RemoteTransactionSize,
    ::testing::Values(RemoteCase{"two", 2, 44, 4}, RemoteCase{"three", 3, 44, 4},
                      RemoteCase{"quadlet", 4, 44, 4}, RemoteCase{"six", 6, 48, 8},
                      RemoteCase{"unit128", 128, 168, 128}, RemoteCase{"none", 0, 40, 0}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST(AsyncTransaction, QuadletReadHeaderCarriesDestinationAndAddress) {
  AsyncTransaction t;
  ASSERT_TRUE(t.BuildRemote(0x3FF, 2, 0xFFFF, 0xF0F00600, 4, nullptr));
  const std::vector<uint8_t> expected = {
      1,    0,    0,    0,    1, 0, 0, 0,                          // constant words
      0xC2, 0xFF, 0,    0,                                         // destination ID 0xFFC2
      0xFF, 0xFF, 0,    0,                                         // offset high
      0x00, 0x06, 0xF0, 0xF0,                                      // offset low
      4,    0,    0,    0,                                         // L4
      0,    0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // the data, zero for a read
      0,    0,    0,    0};                                        // spare
  EXPECT_EQ(std::vector<uint8_t>(t.Buffer(), t.Buffer() + t.Size()), expected);
}

TEST(AsyncTransaction, DestinationIdPutsBusAboveSixNodeBits) {
  // Bus 0x3FF shifted up by six bits is 0xFFC0, and node 5 makes it 0xFFC5. In the next case 0x45
  // keeps only its low six bits, which are 5 again.
  EXPECT_EQ(AsyncTransaction::DestinationId(0x3FF, 5), 0xFFC5);
  EXPECT_EQ(AsyncTransaction::DestinationId(0x3FF, 0x45), 0xFFC5);  // node keeps 6 bits
  EXPECT_EQ(AsyncTransaction::DestinationId(0, 63), 63);
}

TEST(AsyncTransaction, WriteDataIsFollowedByZeroPadding) {
  const uint8_t data[6] = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  AsyncTransaction t;
  ASSERT_TRUE(t.BuildRemote(0x3FF, 1, 0xFFFF, 0xF0F00614, 6, data));
  ASSERT_EQ(t.Size(), 48u);
  EXPECT_EQ(LoadLe32(t.Buffer(), kAsyncOffsetLength), 8u);
  // The data start at byte 36: six data bytes, two of padding up to the stored length of 8, then
  // the four spare bytes.
  const std::vector<uint8_t> tail(t.Buffer() + 36, t.Buffer() + 48);
  EXPECT_EQ(tail, (std::vector<uint8_t>{0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0, 0, 0, 0, 0, 0}));
}

TEST(AsyncTransaction, LocalTransactionCarriesLengthAndDataButNoAddress) {
  const uint8_t data[3] = {7, 8, 9};
  AsyncTransaction t;
  ASSERT_TRUE(t.BuildLocal(3, data));
  // Unlike the remote form, the length is not rounded: 3 is stored at byte 4, the data follow at
  // byte 12, and 12 + 3 + 4 spare bytes make 19.
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0, 7, 8, 9, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(t.Buffer(), t.Buffer() + t.Size()), expected);
  EXPECT_EQ(t.Payload(), t.Buffer() + kLocalOffsetData);
}

TEST(AsyncTransaction, RefusesSizesBeyondOneRequestAndMissingMemory) {
  AsyncTransaction t;
  // Both lengths would wrap if sized in 32 bits: 0xFFFFFFFF rounded up to a quadlet becomes 0, and
  // so does 0xFFFFFFF0 plus the 16 bytes around local data.
  EXPECT_FALSE(t.BuildRemote(0x3FF, 1, 0, 0, 0xFFFFFFFFu, nullptr));
  EXPECT_FALSE(t.BuildLocal(0xFFFFFFF0u, nullptr));
  // Only the next allocation fails, so the same object must build normally on the second try.
  RequestBuffer::FailAllocationsForTest(1);
  EXPECT_FALSE(t.BuildRemote(0x3FF, 1, 0, 0, 4, nullptr));
  EXPECT_TRUE(t.BuildRemote(0x3FF, 1, 0, 0, 4, nullptr));
}

}  // namespace
}  // namespace lumoxa
