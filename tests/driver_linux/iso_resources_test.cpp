// Channel and bandwidth at the bus's resource manager: held while the
// stream is up and given back at its end, refused or unanswered requests
// that fail the start with nothing left behind, and reservations given back
// when the handle that made them closes.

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
  config.answerTimeoutMs = 200;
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
