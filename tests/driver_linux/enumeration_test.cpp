// The device nodes as the program sees them: each node but the host's is a
// device interface with its configuration ROM, nodes come and go as device
// notices, bus resets reach the program, and nodes the user may not open are
// named.

#include <algorithm>

#include "driver/linux/linux_driver.h"
#include "driver/sim/plain_node.h"
#include "platform/byte_order.h"
#include "platform/device_interfaces.h"
#include "platform/guid.h"
#include "requests/config_info_reader.h"
#include "tests/driver_linux/linux_fixture.h"

namespace lumoxa::linux_fw {
namespace {

using EnumerationTest = LinuxBusTest;

TEST_F(EnumerationTest, EveryNodeButTheHostsIsADeviceInterface) {
  const std::string camera = PlugCamera();
  const std::string plain = m_kernel->Plug(std::make_shared<sim::PlainNode>(0x010001));
  StartBus();
  EXPECT_EQ(DeviceInterfaces::Enumerate(BusDriverInterfaceClass()),
            (std::vector<std::string>{camera, plain}));
  EXPECT_TRUE(m_bus->HostPresent());
  EXPECT_TRUE(HasFireWireCamera(*m_kernel));
}

TEST_F(EnumerationTest, ABusWithOnlyTheHostOffersNoDevice) {
  StartBus();
  EXPECT_TRUE(DeviceInterfaces::Enumerate(BusDriverInterfaceClass()).empty());
  EXPECT_TRUE(m_bus->HostPresent());
  EXPECT_FALSE(HasFireWireCamera(*m_kernel));
}

TEST_F(EnumerationTest, TheConfigurationRomGivesTheUnitsDirectories) {
  const std::string path = PlugCamera();
  StartBus();
  ConfigInfoReader rom;
  ASSERT_EQ(rom.Read(path), 0);
  const auto& camera = *m_cameras[0];
  const std::vector<uint8_t> unit = camera.UnitDirectory();
  const std::vector<uint8_t> dependent = camera.UnitDependentDirectory();
  ASSERT_EQ(rom.UnitDirectoryBytes(), unit.size());
  ASSERT_EQ(rom.UnitDependentBytes(), dependent.size());
  for (size_t i = 0; i < unit.size() / 4; ++i) {
    uint32_t q = 0;
    ASSERT_TRUE(rom.UnitDirectoryQuadlet(i, &q));
    EXPECT_EQ(q, LoadBe32(unit.data(), i * 4)) << "unit directory quadlet " << i;
  }
  for (size_t i = 0; i < dependent.size() / 4; ++i) {
    uint32_t q = 0;
    ASSERT_TRUE(rom.UnitDependentQuadlet(i, &q));
    EXPECT_EQ(q, LoadBe32(dependent.data(), i * 4)) << "unit-dependent quadlet " << i;
  }
}

TEST_F(EnumerationTest, TheCameraObjectFindsTheCameraAndItsCommandBase) {
  sim::CameraConfig config;
  config.commandBase = 0x00E00000;
  PlugCamera(config);
  m_kernel->Plug(std::make_shared<sim::PlainNode>(0x010001));  // not a camera
  StartBus();
  C1394Dcam& camera = Attach();
  EXPECT_EQ(camera.GetCameraCount(), 1u);
  EXPECT_EQ(camera.CameraCommandBase(kCamera), 0x00E00000u);
}

TEST_F(EnumerationTest, ANodeTheUserMayNotOpenIsLeftOutAndNamedUntilItMayBe) {
  const std::string path = PlugCamera();
  m_kernel->Deny(path, true);
  StartBus();
  EXPECT_TRUE(m_bus->DevicePaths().empty());
  EXPECT_EQ(m_bus->DeniedNodes(), std::vector<std::string>{path});
  const std::string message = DeniedMessage(m_bus->DeniedNodes());
  EXPECT_NE(message.find(path), std::string::npos) << message;
  EXPECT_NE(message.find("udev rule"), std::string::npos) << message;

  // udev gives the node its group a moment after it appeared.
  m_kernel->Deny(path, false);
  m_kernel->ShowAttributeChange(path);
  EXPECT_TRUE(
      Eventually([&] { return DeviceInterfaces::IsPresent(BusDriverInterfaceClass(), path); }));
  EXPECT_TRUE(m_bus->DeniedNodes().empty());
}

TEST_F(EnumerationTest, CamerasArrivingAndLeavingReachTheViewAsDeviceChanges) {
  PlugCamera();
  StartBus();
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.GetCameraCount(), 1u);

  const std::string second = PlugCamera();
  EXPECT_TRUE(Eventually([&] { return camera.GetCameraCount() == 2; }));
  EXPECT_TRUE(Eventually([&] { return m_client->DeviceChanges() >= 1; }));

  const int before = m_client->DeviceChanges();
  m_kernel->Unplug(second);
  EXPECT_TRUE(Eventually([&] { return camera.GetCameraCount() == 1; }));
  EXPECT_TRUE(Eventually([&] { return m_client->DeviceChanges() > before; }));
  EXPECT_FALSE(DeviceInterfaces::IsPresent(BusDriverInterfaceClass(), second));
}

TEST_F(EnumerationTest, ABusResetReachesTheViewAsABusResetNotice) {
  PlugCamera();
  StartBus();
  Attach();
  // The watcher's wait is at the driver before the reset comes.
  ASSERT_TRUE(Eventually([&] { return m_bus->PendingRequestCount() == 1; }));
  m_kernel->BusReset();
  EXPECT_TRUE(Eventually([&] { return m_client->BusResets() >= 1; }));
}

}  // namespace
}  // namespace lumoxa::linux_fw

namespace lumoxa::linux_fw {
namespace {

// The host controller's own node is root's alone: it is neither a device
// nor a node the user is told to get access to, and a bus with only it
// has no FireWire device to choose the backend for.
TEST_F(EnumerationTest, TheHostsNodeIsNeitherADeviceNorANodeTheUserIsToldToOpen) {
  const std::string camera = PlugCamera();
  StartBus();
  EXPECT_EQ(m_bus->DevicePaths(), std::vector<std::string>{camera});
  EXPECT_TRUE(m_bus->DeniedNodes().empty()) << DeniedMessage(m_bus->DeniedNodes());
  EXPECT_TRUE(m_bus->HostPresent());
}

}  // namespace
}  // namespace lumoxa::linux_fw
