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

namespace lumoxa::linux_fw {
namespace {

// Each node of /dev as the user is told of it: the host's own, a usable
// camera, a camera the user may not open (known by sysfs), a device that is
// no camera, and a camera that announces its maker's specifier; with vendor
// and model from the ROM (or sysfs) and why each is or is not usable.
TEST_F(EnumerationTest, EachNodeIsReportedWithItsVendorModelAndWhyItIsOrIsNotUsable) {
  const std::string camera = PlugCamera();
  FakeRomIdentity disk;
  disk.vendorName = "Storage";
  disk.modelName = "Disk";
  const std::string plain = m_kernel->Plug(std::make_shared<sim::PlainNode>(0x010483), disk);
  const std::string denied = PlugCamera();
  m_kernel->Deny(denied, true);
  FakeRomIdentity maker;
  maker.unitSpecifier = 0x00B09D;
  maker.unitVersion = 0x000114;
  const std::string other = m_kernel->Plug(std::make_shared<sim::SimCamera>(), maker);
  StartBus();
  const std::vector<NodeReport> reports = m_bus->NodeReports();
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports[0].path, "/dev/fw0");
  EXPECT_EQ(reports[0].use, NodeReport::Use::kHost);
  EXPECT_EQ(reports[1].path, camera);
  EXPECT_EQ(reports[1].use, NodeReport::Use::kCamera);
  EXPECT_EQ(reports[1].vendor, "Velmora");
  EXPECT_EQ(reports[1].model, "Lumoxa");
  EXPECT_EQ(reports[1].units, "0x00a02d:0x000102");
  EXPECT_EQ(reports[2].use, NodeReport::Use::kNotCamera);
  EXPECT_EQ(reports[2].vendor, "Storage");
  EXPECT_EQ(reports[3].path, denied);
  EXPECT_EQ(reports[3].use, NodeReport::Use::kDenied);
  EXPECT_TRUE(reports[3].camera) << "by its units in sysfs";
  EXPECT_EQ(reports[3].vendor, "Velmora");
  EXPECT_EQ(reports[4].path, other);
  EXPECT_EQ(reports[4].use, NodeReport::Use::kCamera);
  EXPECT_EQ(reports[4].units, "0x00b09d:0x000114");

  const std::vector<std::string> lines = NodeReportLines(reports);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "/dev/fw0: the host controller's own node, not a camera");
  EXPECT_EQ(lines[1], camera + ": Velmora Lumoxa, units 0x00a02d:0x000102: an IIDC camera, usable");
  EXPECT_NE(lines[2].find("not an IIDC camera"), std::string::npos) << lines[2];
  EXPECT_NE(lines[3].find("an IIDC camera, not usable: permission denied"), std::string::npos)
      << lines[3];
  EXPECT_EQ(NoCameraReason(reports), "") << "a camera is usable";
}

// Why no camera is there, in the user's terms, for each kind of bus.
TEST_F(EnumerationTest, WithoutAUsableCameraTheReasonSaysWhatIsThereAndWhatToDo) {
  EXPECT_NE(NoCameraReason({}).find("no FireWire node"), std::string::npos);
  StartBus();
  EXPECT_EQ(NoCameraReason(m_bus->NodeReports()),
            "no FireWire device: /dev shows only the host controller's own node");
  const std::string plain = m_kernel->Plug(std::make_shared<sim::PlainNode>(0x010001));
  ASSERT_TRUE(Eventually([&] { return m_bus->DevicePaths().size() == 1; }));
  EXPECT_NE(NoCameraReason(m_bus->NodeReports()).find("no IIDC camera among"), std::string::npos);
  // A camera the user may not open from its arrival on.
  const std::string denied = m_kernel->Plug(std::make_shared<sim::SimCamera>(), {}, true);
  ASSERT_TRUE(Eventually([&] { return m_bus->DeniedNodes().size() == 1; }));
  const std::string why = NoCameraReason(m_bus->NodeReports());
  EXPECT_NE(why.find(denied + ": permission denied"), std::string::npos) << why;
  EXPECT_NE(why.find("udev rule"), std::string::npos) << why;
  EXPECT_NE(why.find("group video"), std::string::npos) << why;
  EXPECT_NE(why.find("udevadm info -a -n " + denied), std::string::npos) << why;
}

// A camera that leaves the bus and comes back within the kernel's grace
// period keeps its /dev/fwN and its device interface, and answers again.
TEST_F(EnumerationTest, ACameraBackWithinTheGracePeriodKeepsItsNodeAndAnswersAgain) {
  const std::string path = PlugCamera();
  StartBus();
  C1394Dcam& camera = Attach();
  m_kernel->Unplug(path);
  ASSERT_TRUE(m_kernel->Replug(path));
  EXPECT_EQ(m_bus->DevicePaths(), std::vector<std::string>{path});
  uint32_t value = 0;
  EXPECT_TRUE(Eventually([&] { return camera.ReadRegister(kCamera, 0x600, &value) == 1; }));
  EXPECT_TRUE(DeviceInterfaces::IsPresent(BusDriverInterfaceClass(), path));
  EXPECT_EQ(camera.GetCameraCount(), 1u);
}

}  // namespace
}  // namespace lumoxa::linux_fw

namespace lumoxa::linux_fw {
namespace {

// A camera whose unit announces its maker's specifier and version is a
// camera to the program too, through the whole path from the ROM.
TEST_F(EnumerationTest, ACameraAnnouncingItsMakersSpecifierIsCountedAndAnswers) {
  for (const uint32_t version : {0x000114u, 0x800002u}) {
    SCOPED_TRACE(version);
    FakeRomIdentity maker;
    maker.unitSpecifier = 0x00B09D;
    maker.unitVersion = version;
    m_kernel = std::make_shared<FakeKernel>();
    m_kernel->Plug(std::make_shared<sim::SimCamera>(), maker);
    StartBus();
    C1394Dcam& camera = Attach();
    EXPECT_EQ(camera.GetCameraCount(), 1u);
    uint32_t value = 0;
    EXPECT_EQ(camera.ReadRegister(kCamera, 0x600, &value), 1);
    m_camera->CloseBus();
    m_camera.reset();
    m_client.reset();
    InstallDriverBackend(nullptr);
    m_bus->Stop();
    m_bus.reset();
    MessageWindows::Pump();
  }
}

}  // namespace
}  // namespace lumoxa::linux_fw
