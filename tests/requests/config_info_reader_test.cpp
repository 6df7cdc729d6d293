// The two-call configuration ROM protocol and its checks of what the driver
// reports.

#include "requests/config_info_reader.h"

#include <gtest/gtest.h>

#include <array>

#include "platform/byte_order.h"
#include "platform/error_codes.h"
#include "protocol/request_codes.h"
#include "protocol/request_layouts.h"
#include "requests/request_buffer.h"
#include "tests/requests/fake_driver.h"

namespace lumoxa {
namespace {

constexpr const char* kPath = "fake#rom#0";

using Sizes = std::array<uint32_t, 4>;

// A driver that announces `first` in its answer to the header call and
// `second` in the answer to the full call, filling block A with ascending
// quadlets 0x10000000 + i and block B with 0x40000000 + i.
fake::FakeDriver::Handler RomDriver(Sizes first, Sizes second) {
  // The sizes are captured by value because the handler is kept by the driver and runs long after
  // this function has returned.
  return [first, second](IoRequest& r) {
    if (r.Code() != BUSREQ_CONFIG_INFO || r.Size() < kConfigHeaderBytes)
      return kErrorInvalidParameter;
    uint8_t* b = r.Buffer();
    // The buffer size alone tells the two calls apart: the first has room for the header only.
    const bool headerOnly = r.Size() == kConfigHeaderBytes;
    const Sizes& s = headerOnly ? first : second;
    StoreLe32(b, kConfigOffsetUnitDirectoryBytes, s[0]);
    StoreLe32(b, kConfigOffsetUnitDependentBytes, s[1]);
    StoreLe32(b, kConfigOffsetBusInfoBytes, s[2]);
    StoreLe32(b, kConfigOffsetFourthBlockBytes, s[3]);
    if (!headerOnly) {
      size_t at = kConfigOffsetBlocks;
      // The announced size may exceed the buffer, as in the malformed cases, so the fill also
      // stops at the buffer's end.
      for (uint32_t i = 0; i < s[0] / 4 && at + 4 <= r.Size(); ++i, at += 4) {
        // ROM quadlets are big-endian, while the sizes in the header above are little-endian.
        StoreBe32(b, at, 0x10000000u + i);
      }
      // Block B follows block A directly, so its place depends on A's size: with A at 12 bytes it
      // starts 12 bytes after the first block offset.
      at = kConfigOffsetBlocks + s[0];
      for (uint32_t i = 0; i < s[1] / 4 && at + 4 <= r.Size(); ++i, at += 4) {
        StoreBe32(b, at, 0x40000000u + i);
      }
    }
    return kErrorSuccess;
  };
}

class ConfigInfoReaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_driver = std::make_shared<fake::FakeDriver>();
    m_driver->AddPath(kPath);
    InstallDriverBackend(m_driver);
  }
  // The installed backend is shared by the whole process, so it is taken out again after every
  // test.
  void TearDown() override { InstallDriverBackend(nullptr); }
  std::shared_ptr<fake::FakeDriver> m_driver;
};

TEST_F(ConfigInfoReaderTest, SecondCallCarriesTheFirstAnswersSizesAndRoomForTheBlocks) {
  m_driver->SetHandler(RomDriver({12, 8, 4, 0}, {12, 8, 4, 0}));
  ConfigInfoReader rom;
  ASSERT_EQ(rom.Read(kPath), kErrorSuccess);
  const auto requests = m_driver->Requests();
  ASSERT_EQ(requests.size(), 2u);
  // The fake records the input before its handler runs, so these are the 68 zero bytes as sent,
  // not the driver's answer.
  EXPECT_EQ(requests[0].input, std::vector<uint8_t>(68, 0));
  // The header plus the announced blocks: 12 + 8 + 4 + 0 = 24 bytes.
  ASSERT_EQ(requests[1].input.size(), 68u + 24u);
  EXPECT_EQ(LoadLe32(requests[1].input.data(), kConfigOffsetUnitDirectoryBytes), 12u);
  EXPECT_EQ(LoadLe32(requests[1].input.data(), kConfigOffsetUnitDependentBytes), 8u);
  EXPECT_EQ(LoadLe32(requests[1].input.data(), kConfigOffsetBusInfoBytes), 4u);
  EXPECT_EQ(LoadLe32(requests[1].input.data(), kConfigOffsetFourthBlockBytes), 0u);

  uint32_t q = 0;
  ASSERT_TRUE(rom.UnitDirectoryQuadlet(1, &q));
  EXPECT_EQ(q, 0x10000001u);
  ASSERT_TRUE(rom.UnitDependentQuadlet(0, &q));
  EXPECT_EQ(q, 0x40000000u);
  EXPECT_FALSE(rom.UnitDirectoryQuadlet(3, &q));  // block A holds three quadlets
  // Eight bytes are two quadlets, so index 1 is the last valid one.
  EXPECT_FALSE(rom.UnitDependentQuadlet(2, &q));
}

struct MalformedCase {
  const char* name;
  Sizes first;
  Sizes second;
  // 1 when the header answer is refused by itself, 2 when only the second answer shows the fault.
  size_t requestsSent;
};

class ConfigInfoMalformed : public ConfigInfoReaderTest,
                            public ::testing::WithParamInterface<MalformedCase> {};

TEST_P(ConfigInfoMalformed, IsRejectedWithoutReadingTheBlocks) {
  const MalformedCase& c = GetParam();
  m_driver->SetHandler(RomDriver(c.first, c.second));
  ConfigInfoReader rom;
  EXPECT_EQ(rom.Read(kPath), kErrorGenFailure);
  EXPECT_EQ(m_driver->Requests().size(), c.requestsSent);
  uint32_t q = 0;
  // After a failed Read even index 0 is refused, so no quadlet from a rejected answer can be taken
  // for ROM content.
  EXPECT_FALSE(rom.UnitDirectoryQuadlet(0, &q));
  EXPECT_FALSE(rom.UnitDependentQuadlet(0, &q));
}

// The first three cases fail on the sum of the sizes. 0xFFFFFFFC + 8 is 4 in 32 bits and 8 +
// 0xFFFFFFFF is 7, so a wrapped sum would look harmless. In the last two the second answer
// disagrees with the first: block A grows to 4096 bytes in a buffer sized for 12 bytes of blocks,
// or the total stays 12 while the border between A and B moves from 8 to 4.
INSTANTIATE_TEST_SUITE_P(
    Sizes, ConfigInfoMalformed,
    ::testing::Values(MalformedCase{"SumBeyondAnyRom", {0x8000, 0x8000, 4, 0}, {}, 1},
                      MalformedCase{"SumWrapsIn32Bits", {0xFFFFFFFCu, 8, 0, 0}, {}, 1},
                      MalformedCase{"OneHugeBlock", {8, 0, 0, 0xFFFFFFFFu}, {}, 1},
                      MalformedCase{"SecondAnswerGrowsBlockA", {8, 4, 0, 0}, {4096, 4, 0, 0}, 2},
                      MalformedCase{"SecondAnswerMovesBlockB", {8, 4, 0, 0}, {4, 8, 0, 0}, 2}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(ConfigInfoReaderTest, FailedRequestIsPassedOn) {
  // The driver's own error must come back unchanged, not as the general failure used for malformed
  // answers.
  m_driver->SetHandler([](IoRequest&) { return kErrorDeviceNotConnected; });
  ConfigInfoReader rom;
  EXPECT_EQ(rom.Read(kPath), kErrorDeviceNotConnected);
}

TEST_F(ConfigInfoReaderTest, MissingMemoryFailsWithCode8BeforeAnyRequest) {
  m_driver->SetHandler(RomDriver({8, 4, 0, 0}, {8, 4, 0, 0}));
  ConfigInfoReader rom;
  // Armed right before Read, so it hits the reader's first request buffer.
  RequestBuffer::FailAllocationsForTest(1);
  EXPECT_EQ(rom.Read(kPath), kErrorNotEnoughMemory);
  EXPECT_TRUE(m_driver->Requests().empty());
}

}  // namespace
}  // namespace lumoxa
