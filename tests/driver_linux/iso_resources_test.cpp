// Channel and bandwidth at the bus's resource manager: held while the
// stream is up and given back at its end, refused or unanswered requests
// that fail the start with nothing left behind, and reservations given back
// when the handle that made them closes.

#include <chrono>
#include <thread>

#include "camera/camera_connection.h"
#include "platform/byte_order.h"
#include "platform/device_handle.h"
#include "platform/error_codes.h"
#include "protocol/request_codes.h"
#include "protocol/request_layouts.h"
#include "requests/driver_request.h"
#include "tests/driver_linux/linux_fixture.h"

namespace lumoxa::linux_fw {
namespace {

class IsoResourceTest : public LinuxBusTest {
 protected:
  ConnectResult Connect(C1394Dcam& camera) {
    StoredMode mode{3, 4, 2, 640, 480};  // 640 x 480 YUV 4:2:2 at 30 fps
    ConnectSettings settings;
    ConnectOutcome outcome;
    return CameraConnection::Connect(camera, kCamera, mode, settings, &outcome);
  }
};

TEST_F(IsoResourceTest, TheStreamHoldsItsChannelAndBandwidthUntilRelease) {
  PlugCamera();
  StartBus();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(Connect(camera), ConnectResult::kConnected);
  EXPECT_EQ(m_kernel->ChannelsHeld(), 1u) << "channel 0, the camera's device index";
  EXPECT_LT(m_kernel->BandwidthFree(), FakeKernel::kBandwidthUnits);
  EXPECT_EQ(m_kernel->Contexts(), 1u);
  CameraConnection::Release(camera, kCamera);
  EXPECT_EQ(m_kernel->ChannelsHeld(), 0u);
  EXPECT_EQ(m_kernel->BandwidthFree(), FakeKernel::kBandwidthUnits);
  EXPECT_EQ(m_bus->Holdings().releasedAtClose, 0u) << "the program freed what it held itself";
}

TEST_F(IsoResourceTest, ABusyResourceManagerFailsTheConnectWithNothingHeld) {
  PlugCamera();
  StartBus();
  C1394Dcam& camera = Attach();
  m_kernel->SetResourceManagerBusy(true);
  EXPECT_EQ(Connect(camera), ConnectResult::kConnectFailed);
  EXPECT_TRUE(m_bus->Holdings().Empty());
  m_kernel->SetResourceManagerBusy(false);
  EXPECT_EQ(Connect(camera), ConnectResult::kConnected) << "the next connect finds it free";
  CameraConnection::Release(camera, kCamera);
}

TEST_F(IsoResourceTest, AnAllocationThatIsNeverAnsweredFailsWithinTheBound) {
  PlugCamera();
  LinuxBusConfig config;
  config.resourceTimeoutMs = 200;
  StartBus(config);
  C1394Dcam& camera = Attach();
  m_kernel->DropNextResourceAnswers(1);
  EXPECT_EQ(Connect(camera), ConnectResult::kConnectFailed);
  EXPECT_TRUE(m_bus->Holdings().Empty());
}

TEST_F(IsoResourceTest, AHandleClosedWithoutFreeingGivesItsReservationsBack) {
  const std::string path = PlugCamera();
  StartBus();
  DeviceHandle handle;
  ASSERT_EQ(handle.Open(path, true), 0);
  uint8_t channel[kChannelBytes] = {};
  StoreLe32(channel, kChannelOffsetChannel, 5);
  ASSERT_EQ(DriverRequest::IssueWaited(handle, BUSREQ_ALLOC_CHANNEL, channel, kChannelBytes), 0);
  uint8_t bandwidth[kBandwidthBytes] = {};
  StoreLe32(bandwidth, kBandwidthOffsetBytesPerPacket, 1280);
  StoreLe32(bandwidth, kBandwidthOffsetSpeed, 4);
  ASSERT_EQ(DriverRequest::IssueWaited(handle, BUSREQ_ALLOC_BANDWIDTH, bandwidth, kBandwidthBytes),
            0);
  EXPECT_EQ(m_kernel->ChannelsHeld(), 1u << 5);
  // The second holder of a channel is refused.
  DeviceHandle other;
  ASSERT_EQ(other.Open(path, true), 0);
  EXPECT_EQ(DriverRequest::IssueWaited(other, BUSREQ_ALLOC_CHANNEL, channel, kChannelBytes),
            kErrorNoSystemResources);
  handle.Close();
  EXPECT_TRUE(Eventually([&] {
    return m_kernel->ChannelsHeld() == 0 &&
           m_kernel->BandwidthFree() == FakeKernel::kBandwidthUnits;
  }));
  EXPECT_EQ(m_bus->Holdings().releasedAtClose, 2u);
}

}  // namespace
}  // namespace lumoxa::linux_fw

namespace lumoxa::linux_fw {
namespace {

// A bus reset clears the resource manager's registers, and another talker
// may take the same channel and units at once: a reservation made before
// the reset is gone and must not be freed after it, whether the program
// frees it or the handle that made it closes.
TEST_F(IsoResourceTest, AReservationFromBeforeABusResetIsNotFreedAfterIt) {
  constexpr uint32_t kChannel = 5;
  for (const bool closeHandle : {false, true}) {
    SCOPED_TRACE(closeHandle ? "the handle closes" : "the program frees");
    m_kernel = std::make_shared<FakeKernel>();
    const std::string path = PlugCamera();
    StartBus();
    DeviceHandle handle;
    ASSERT_EQ(handle.Open(path, true), 0);
    uint8_t channel[kChannelBytes] = {};
    StoreLe32(channel, kChannelOffsetChannel, kChannel);
    ASSERT_EQ(DriverRequest::IssueWaited(handle, BUSREQ_ALLOC_CHANNEL, channel, kChannelBytes), 0);
    uint8_t bandwidth[kBandwidthBytes] = {};
    StoreLe32(bandwidth, kBandwidthOffsetBytesPerPacket, 1280);
    StoreLe32(bandwidth, kBandwidthOffsetSpeed, 4);
    ASSERT_EQ(
        DriverRequest::IssueWaited(handle, BUSREQ_ALLOC_BANDWIDTH, bandwidth, kBandwidthBytes), 0);
    const uint32_t ours = FakeKernel::kBandwidthUnits - m_kernel->BandwidthFree();
    ASSERT_GT(ours, 0u);
    const uint32_t units = ours + 10;  // the other talker's: more than ours

    m_kernel->SetOtherTalker(uint64_t{1} << kChannel, units);
    m_kernel->BusReset();
    const uint32_t otherFree = FakeKernel::kBandwidthUnits - units;
    ASSERT_EQ(m_kernel->ChannelsHeld(), uint64_t{1} << kChannel);
    ASSERT_EQ(m_kernel->BandwidthFree(), otherFree);
    if (closeHandle) {
      handle.Close();
    } else {
      uint8_t free[kFreeBytes] = {};
      StoreLe32(free, kFreeOffsetHandle, kChannel);
      EXPECT_EQ(DriverRequest::IssueWaited(handle, BUSREQ_FREE_CHANNEL, free, kFreeBytes), 0);
      StoreLe32(free, kFreeOffsetHandle, LoadLe32(bandwidth, kBandwidthOffsetHandle));
      EXPECT_EQ(DriverRequest::IssueWaited(handle, BUSREQ_FREE_BANDWIDTH, free, kFreeBytes), 0);
      handle.Close();
    }
    EXPECT_TRUE(m_bus->Holdings().Empty());
    // Nothing reaches the resource manager that could free the other talker's.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(m_kernel->ForeignFrees(), 0u);
    EXPECT_EQ(m_kernel->ChannelsHeld(), uint64_t{1} << kChannel) << "the other talker's channel";
    EXPECT_EQ(m_kernel->BandwidthFree(), otherFree) << "the other talker's units";
    InstallDriverBackend(nullptr);
    m_bus->Stop();
    m_bus.reset();
    EXPECT_EQ(m_kernel->OpenDescriptors(), 0u);
  }
}

}  // namespace
}  // namespace lumoxa::linux_fw
