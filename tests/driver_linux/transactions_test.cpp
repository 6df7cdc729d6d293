// Register access as asynchronous transactions: answers reach the camera's
// registers, an answer that never comes fails within the bound, a bus reset
// that meets a request is met with one more try in the new generation, the
// camera's error answers fail the access, busy answers are tried again, and
// every request goes to its own handle's camera.

#include <linux/firewire-constants.h>

#include <chrono>
#include <functional>
#include <vector>

#include "platform/byte_order.h"
#include "platform/device_handle.h"
#include "protocol/request_codes.h"
#include "protocol/request_layouts.h"
#include "requests/async_transaction.h"
#include "requests/driver_request.h"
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

TEST_F(TransactionTest, ARequestThatMeetsABusResetOnEveryTryFailsWithinTheBound) {
  C1394Dcam& camera = Start();
  m_kernel->ResetDuringNextRequests(1000000);
  uint32_t value = 0;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(camera.ReadRegister(kCamera, kCurVFrmRate, &value), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start,
            std::chrono::milliseconds(kAnswerBoundMs * 5));
  m_kernel->ResetDuringNextRequests(0);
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

namespace lumoxa::linux_fw {
namespace {

using KernelTransactionTest = LinuxBusTest;

// The kernel's read of a node sleeps until an event comes, O_NONBLOCK or
// not: the event thread reads only what poll said is there, so accesses
// follow one another at once and Stop ends the thread.
TEST_F(KernelTransactionTest, TheEventThreadNeverSleepsInReadSoAccessesFollowAtOnce) {
  PlugCamera();
  StartBus();
  C1394Dcam& camera = Attach();
  uint32_t value = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) ASSERT_EQ(camera.ReadRegister(kCamera, kCurVFrmRate, &value), 1);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(m_kernel->ReadsThatSlept(), 0u) << "a read() found no event and slept";
  // Far inside the fake's read bound of a second per access.
  EXPECT_LT(took, std::chrono::milliseconds(FakeKernel::kDefaultReadBoundMs));
  const auto stopStart = std::chrono::steady_clock::now();
  m_camera->CloseBus();
  m_camera.reset();
  InstallDriverBackend(nullptr);
  m_bus->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopStart,
            std::chrono::milliseconds(FakeKernel::kDefaultReadBoundMs));
}

// Busy and conflict answers are tried again, a bounded number of times: a
// node busy now and then is answered, one busy for good fails soon. (A bound
// generous for a loaded machine: how many tries, not how fast, is the point.)
TEST_F(KernelTransactionTest, BusyAndConflictAnswersAreTriedAgainABoundedNumberOfTimes) {
  PlugCamera();
  LinuxBusConfig config;
  config.answerTimeoutMs = 5000;
  StartBus(config);
  C1394Dcam& camera = Attach();
  struct Case {
    const char* what;
    uint32_t rcode;
    int count;
    bool succeeds;
  };
  const Case cases[] = {
      {"three busy answers", RCODE_BUSY, 3, true},
      {"three conflict answers", RCODE_CONFLICT_ERROR, 3, true},
      {"a node busy for good", RCODE_BUSY, 1000000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    m_kernel->AnswerNextRequests(c.rcode, c.count);
    const size_t sent = m_kernel->RequestsSent();
    uint32_t value = 0;
    EXPECT_EQ(camera.ReadRegister(kCamera, kCurVFrmRate, &value), c.succeeds ? 1 : 0);
    EXPECT_LE(m_kernel->RequestsSent() - sent, 20u) << "tries without bound";
    m_kernel->AnswerNextRequests(0, 0);
    ASSERT_EQ(camera.ReadRegister(kCamera, kCurVFrmRate, &value), 1);
  }
}

// With the backend's own bounds: a node busy for good, an answer slower than
// the register bound (though inside the kernel's 2 s split timeout) and one
// the kernel cancels at a short split timeout all fail within the 250 ms
// register bound, and the late answer or cancel disturbs no later access.
TEST_F(KernelTransactionTest, SlowAnswersFailAtTheRegisterBoundNotAtTheKernelsSplitTimeout) {
  PlugCamera();
  StartBus();
  C1394Dcam& camera = Attach();
  constexpr auto kBound = std::chrono::milliseconds(250);
  constexpr auto kSlack = std::chrono::milliseconds(750);  // a loaded machine's scheduling
  struct Case {
    const char* what;
    std::function<void(FakeKernel&)> inject;
  };
  const Case cases[] = {
      {"a node busy for good", [](FakeKernel& k) { k.AnswerNextRequests(RCODE_BUSY, 1000000); }},
      {"an answer just inside the kernel's split timeout",
       [](FakeKernel& k) { k.DelayNextResponses(1, FakeKernel::kDefaultSplitTimeoutMs - 100); }},
      {"an answer the kernel cancels at a short split timeout",
       [](FakeKernel& k) {
         k.SetSplitTimeoutMs(100);
         k.DropNextResponses(1);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.inject(*m_kernel);
    uint32_t value = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(camera.ReadRegister(kCamera, kCurVFrmRate, &value), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kBound + kSlack);
    m_kernel->AnswerNextRequests(0, 0);
    m_kernel->SetSplitTimeoutMs(FakeKernel::kDefaultSplitTimeoutMs);
    // The next access is answered, whatever comes late for the last one.
    ASSERT_EQ(camera.WriteRegister(kCamera, kCurVFrmRate, 2u << 29), 1);
    ASSERT_EQ(camera.ReadRegister(kCamera, kCurVFrmRate, &value), 1);
    EXPECT_EQ(value, 2u << 29);
  }
}

// One write of `value` to the camera's frame-rate register through the
// handle, addressed to `destination`.
int32_t WriteFrameRate(DeviceHandle& handle, uint16_t destination, uint32_t commandBase,
                       uint32_t value) {
  uint8_t data[4];
  StoreBe32(data, 0, value);
  AsyncTransaction t;
  if (!t.BuildRemote(0x3FF, destination & 0x3F, 0xFFFF, 0xF0000000u + commandBase + kCurVFrmRate, 4,
                     data))
    return -1;
  return DriverRequest::IssueWaited(handle, BUSREQ_ASYNC_WRITE, t.Buffer(), t.Size());
}

uint32_t NodeAddress(DeviceHandle& handle) {
  uint8_t buffer[kNodeAddressBytes] = {};
  if (DriverRequest::IssueWaited(handle, BUSREQ_NODE_ADDRESS, buffer, kNodeAddressBytes) != 0)
    return UINT32_MAX;
  return LoadLe32(buffer, kNodeAddressOffsetResult);
}

// The kernel sends every request of a descriptor to that descriptor's
// device: with two cameras renumbered by a reset, a write through each
// camera's handle reaches that camera, whatever node number it names.
TEST_F(KernelTransactionTest, WithTwoCamerasRenumberedByAResetEachWriteReachesItsOwnCamera) {
  const std::string first = PlugCamera();
  const std::string second = PlugCamera();
  StartBus();
  DeviceHandle a, b;
  ASSERT_EQ(a.Open(first, true), 0);
  ASSERT_EQ(b.Open(second, true), 0);
  const uint32_t before[2] = {NodeAddress(a), NodeAddress(b)};
  ASSERT_NE(before[0], before[1]);
  m_kernel->BusReset();
  // The backend has the new numbers: the two swapped places.
  ASSERT_TRUE(Eventually([&] {
    return NodeAddress(a) == static_cast<uint32_t>(m_kernel->NodeId(first) & 0xFFFF) &&
           NodeAddress(b) == static_cast<uint32_t>(m_kernel->NodeId(second) & 0xFFFF);
  }));
  ASSERT_EQ(NodeAddress(a), before[1]) << "the reset did not renumber the cameras";
  // Each write names the number its camera had before the reset.
  const uint32_t base = 0xF00000;  // the simulated camera's command base
  ASSERT_EQ(WriteFrameRate(a, static_cast<uint16_t>(before[0]), base, 1u << 29), 0);
  ASSERT_EQ(WriteFrameRate(b, static_cast<uint16_t>(before[1]), base, 5u << 29), 0);
  for (const auto& [camera, expected] : {std::pair{0, 1u << 29}, std::pair{1, 5u << 29}}) {
    uint8_t q[4] = {};
    ASSERT_TRUE(m_cameras[static_cast<size_t>(camera)]->ReadBlock(
        m_cameras[static_cast<size_t>(camera)]->CommandAddress(kCurVFrmRate), q, 4));
    EXPECT_EQ(LoadBe32(q, 0), expected) << "camera " << camera;
  }
}

}  // namespace
}  // namespace lumoxa::linux_fw
