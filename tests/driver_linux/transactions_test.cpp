// Register access as asynchronous transactions: answers reach the camera's
// registers, an answer that never comes fails within the bound, a bus reset
// that meets a request is met with one more try in the new generation, and
// the camera's error answers fail the access.

#include <chrono>
#include <vector>

#include "tests/driver_linux/linux_fixture.h"

namespace lumoxa::linux_fw {
namespace {

constexpr uint32_t kCurVFrmRate = 0x600;
constexpr uint32_t kCurVFormat = 0x608;
constexpr uint32_t kFeatureInquiry = 0x500;  // a block of inquiry registers
constexpr uint32_t kAnswerBoundMs = 300;

class TransactionTest : public LinuxBusTest {
 protected:
  C1394Dcam& Start(sim::CameraConfig config = {}) {
    PlugCamera(std::move(config));
    LinuxBusConfig bus;
    bus.answerTimeoutMs = kAnswerBoundMs;
    StartBus(bus);
    return Attach();
  }

  // The camera's inquiry block at the feature inquiry registers, read as one
  // block transaction.
  std::vector<uint8_t> InquiryBlock(C1394Dcam& camera) {
    std::vector<uint8_t> block(48);
    const uint32_t node = camera.GetNodeNumber(0);
    const uint32_t read = camera.ReadBlock(
        block.data(), static_cast<uint32_t>(block.size()), 0x3FF, static_cast<uint16_t>(node),
        0xFFFF, 0xF0000000u + camera.CameraCommandBase(kCamera) + kFeatureInquiry);
    block.resize(read);
    return block;
  }
};

TEST_F(TransactionTest, RegisterWritesAndReadsReachTheCamera) {
  C1394Dcam& camera = Start();
  ASSERT_EQ(camera.WriteRegister(kCamera, kCurVFrmRate, 2u << 29), 1);
  uint32_t value = 0;
  ASSERT_EQ(camera.ReadRegister(kCamera, kCurVFrmRate, &value), 1);
  EXPECT_EQ(value, 2u << 29);
  ASSERT_EQ(camera.ReadRegister(kCamera, kCurVFormat, &value), 1);
  EXPECT_EQ(value, 0u);
}

TEST_F(TransactionTest, AnAnswerThatNeverComesFailsWithinTheBoundAndTheNextAccessWorks) {
  C1394Dcam& camera = Start();
  m_kernel->DropNextResponses(1);
  uint32_t value = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(camera.ReadRegister(kCamera, kCurVFrmRate, &value), 0);
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_LT(waited, std::chrono::milliseconds(kAnswerBoundMs * 5));
  EXPECT_EQ(camera.ReadRegister(kCamera, kCurVFrmRate, &value), 1);
}

TEST_F(TransactionTest, ARequestThatMeetsABusResetIsSentOnceMoreInTheNewGeneration) {
  C1394Dcam& camera = Start();
  camera.SetAccessUnit(64);  // the whole block in one transaction
  const std::vector<uint8_t> before = InquiryBlock(camera);
  ASSERT_EQ(before.size(), 48u);
  const uint32_t generation = m_kernel->Generation();
  m_kernel->ResetDuringNextRequests(1);
  EXPECT_EQ(InquiryBlock(camera), before) << "the block read across the reset";
  EXPECT_EQ(m_kernel->Generation(), generation + 1);
  ASSERT_EQ(camera.WriteRegister(kCamera, kCurVFrmRate, 3u << 29), 1);
}

TEST_F(TransactionTest, ARequestThatMeetsABusResetTwiceFails) {
  C1394Dcam& camera = Start();
  m_kernel->ResetDuringNextRequests(2);
  uint32_t value = 0;
  EXPECT_EQ(camera.ReadRegister(kCamera, kCurVFrmRate, &value), 0);
  EXPECT_EQ(camera.ReadRegister(kCamera, kCurVFrmRate, &value), 1);
}

TEST_F(TransactionTest, TheCamerasErrorAnswerFailsTheAccess) {
  sim::CameraConfig config;
  config.failRead = true;
  config.failReadOffset = kCurVFrmRate;
  C1394Dcam& camera = Start(config);
  uint32_t value = 0;
  EXPECT_EQ(camera.ReadRegister(kCamera, kCurVFrmRate, &value), 0);
  EXPECT_EQ(camera.ReadRegister(kCamera, kCurVFormat, &value), 1);
}

TEST_F(TransactionTest, AccessToACameraThatLeftFailsAtOnce) {
  C1394Dcam& camera = Start();
  m_kernel->Unplug(m_bus->DevicePaths()[0]);
  EXPECT_TRUE(Eventually([&] { return camera.GetCameraCount() == 0; }));
  uint32_t value = 0;
  EXPECT_EQ(camera.ReadRegister(kCamera, kCurVFrmRate, &value), 0);
}

}  // namespace
}  // namespace lumoxa::linux_fw
