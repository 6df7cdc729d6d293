// Device arrivals and removals as the camera object meets them: who
// re-enumerates, what the clients hear, and the camera table that is rebuilt
// from each device's configuration ROM (on the bus tests' small units).

#include "bus/bus_reset_thread.h"
#include "camera/c1394_dcam.h"
#include "platform/device_interfaces.h"
#include "platform/guid.h"
#include "protocol/request_codes.h"
#include "tests/bus/bus_fixture.h"

namespace lumoxa::bustest {
namespace {

// The number the client hands over when it registers, and the one it later receives at its window
// after a rebuild.
constexpr uint32_t kClientMessage = 0x52D;

using DeviceTableTest = BusTest;

// A device-interface notice record as the system builds it.
std::vector<uint8_t> InterfaceNotice(const Guid& interfaceClass, const std::string& path) {
  // The extra byte is the terminator of the name. The zero fill supplies it, since the copy below
  // takes only the characters of the path.
  std::vector<uint8_t> record(kNoticeNameOffset + path.size() + 1, 0);
  StoreLe32(record.data(), 0, static_cast<uint32_t>(record.size()));
  StoreLe32(record.data(), kNoticeTypeOffset, kNoticeTypeDeviceInterface);
  std::memcpy(record.data() + kNoticeClassOffset, interfaceClass.bytes.data(), 16);
  std::memcpy(record.data() + kNoticeNameOffset, path.data(), path.size());
  return record;
}

TEST_F(DeviceTableTest, ArrivalRebuildsTheCameraTableSkippingUnitsThatAreNotIidc) {
  PlugUnit(kIidcVersion);
  C1394Dcam camera;
  ASSERT_EQ(camera.InitializeBus(), 1);
  ClientProbe client;
  camera.RegisterClientWindow(client.Window(), kClientMessage);
  ASSERT_EQ(camera.GetCameraCount(), 1u);
  // Mode and rate are set to real values first, so that the -1 expected later shows a reset by the
  // rebuild and not just a state that was never touched.
  camera.SetCurrentMode(0, 5);
  camera.SetCurrentRate(0, 3);

  PlugUnit(kAvcVersion);
  PlugUnit(kOtherVersion);
  PlugUnit(0x000100);
  auto noDependent = std::make_shared<TestUnit>(kIidcVersion);
  // Keeps the unit directory, so the unit still counts as IIDC, but takes away the directory that
  // would give its command base.
  noDependent->SetDirectories(noDependent->UnitDirectory(), {});
  m_bus->Plug(noDependent);

  ASSERT_EQ(camera.DeviceCount(), 5u);
  // Devices 0, 3 and 4 count as cameras: the first unit, the one with version 0x000100 and the one
  // without a dependent directory. The AV/C unit and the one of another version, devices 1 and 2,
  // are passed over, so camera index and device index drift apart.
  ASSERT_EQ(camera.GetCameraCount(), 3u);
  EXPECT_EQ(camera.CameraDeviceIndex(0), 0);
  EXPECT_EQ(camera.CameraDeviceIndex(1), 3);
  EXPECT_EQ(camera.CameraDeviceIndex(2), 4);
  EXPECT_EQ(camera.CameraCommandBase(0), kCommandBase);
  EXPECT_EQ(camera.CameraCommandBase(1), kCommandBase);
  // A camera whose base cannot be read still counts.
  EXPECT_EQ(camera.CameraCommandBase(2), C1394Dcam::kNoCommandBase);
  // The loop goes one past the three cameras on purpose: an index without a camera answers -1 as
  // well.
  for (uint32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(camera.CurrentMode(i), -1);
    EXPECT_EQ(camera.CurrentRate(i), -1);
  }
  EXPECT_EQ(camera.CameraDeviceIndex(3), -1);
  EXPECT_EQ(camera.SelectedDevice(), 4);  // the last one examined

  // The first of the five units was plugged before the client registered, hence four messages.
  // They arrive through the message queue, which has to be pumped before they can be counted.
  ASSERT_TRUE(PumpUntil([&] { return client.CountOf(kClientMessage) == 4; }));  // one per plug
  camera.CloseBus();
}

TEST_F(DeviceTableTest, EveryAttachedObjectHearsOfAChangeAtItsHiddenWindow) {
  C1394Dcam first;
  C1394Dcam second;
  ASSERT_EQ(first.InitializeBus(), 1);
  ASSERT_EQ(second.InitializeBus(), 1);
  PlugUnit();
  // A single plug is enough for both objects to rebuild their own tables, with no call made on
  // either in between.
  EXPECT_EQ(first.GetCameraCount(), 1u);
  EXPECT_EQ(second.GetCameraCount(), 1u);
  EXPECT_EQ(second.DevicePath(0), m_bus->DevicePath(0));
  second.CloseBus();
  first.CloseBus();
}

TEST_F(DeviceTableTest, NoticeAboutAnotherInterfaceClassChangesNothing) {
  PlugUnit();
  C1394Dcam camera;
  ASSERT_EQ(camera.InitializeBus(), 1);
  ClientProbe client;
  camera.RegisterClientWindow(client.Window(), kClientMessage);
  const Guid other = Guid::Parse("{12345678-1234-1234-1234-123456789ABC}");
  // The watcher's own request must be in the log before it is cleared, or it could turn up later
  // and look like a reaction to the notices.
  ASSERT_TRUE(WaitForPendingReset());
  m_bus->Log().Clear();

  // The record names a unit that really is on the bus, so the interface class is the only reason
  // to ignore it.
  const auto record = InterfaceNotice(other, m_bus->DevicePath(0));
  for (WParam change : {WParam{kDeviceArrival}, WParam{kDeviceRemoveComplete}}) {
    MessageWindows::Send(camera.HiddenWindow(), kMsgDeviceChange, change,
                         reinterpret_cast<LParam>(record.data()));
  }
  // The same again by way of the interface registry, in place of a message sent straight to the
  // hidden window.
  DeviceInterfaces::Arrive(other, "other#device");
  DeviceInterfaces::Remove(other, "other#device");
  // Messages to the client are queued, so without pumping first an unwanted one would go unseen.
  MessageWindows::Pump();
  EXPECT_TRUE(client.Messages().empty());
  EXPECT_TRUE(m_bus->Log().Entries().empty());
  EXPECT_EQ(camera.GetCameraCount(), 1u);
  camera.CloseBus();
}

struct RemovalCase {
  const char* name;
  int32_t platformId;
  // When false, the removal is only remembered, and the rebuild follows at the next
  // kDeviceNodesChanged notice.
  bool rebuiltOnRemoval;
};

class RemovalByPlatform : public BusTest, public ::testing::WithParamInterface<RemovalCase> {};

TEST_P(RemovalByPlatform, RebuildsAtTheRemovalOrAtTheNextNodeChange) {
  const RemovalCase& c = GetParam();
  // Set before the camera object is created, so that its table reports this id.
  SetPlatformIdForTest(c.platformId);
  PlugUnit();
  C1394Dcam camera;
  ASSERT_EQ(camera.InitializeBus(), 1);
  EXPECT_EQ(camera.Table().PlatformId(), c.platformId);
  ClientProbe client;
  camera.RegisterClientWindow(client.Window(), kClientMessage);

  // Only the notice is sent; the unit stays plugged. The real unplug would bring notices of its
  // own and blur which one caused the rebuild.
  const auto record = InterfaceNotice(BusDriverInterfaceClass(), m_bus->DevicePath(0));
  MessageWindows::Send(camera.HiddenWindow(), kMsgDeviceChange, kDeviceRemoveComplete,
                       reinterpret_cast<LParam>(record.data()));
  MessageWindows::Pump();
  EXPECT_EQ(client.CountOf(kClientMessage), c.rebuiltOnRemoval ? 1u : 0u);

  MessageWindows::Send(camera.HiddenWindow(), kMsgDeviceChange, kDeviceNodesChanged, 0);
  MessageWindows::Pump();
  // The total is 1 on both platforms. With id 2 the rebuild came at the removal and the node
  // change adds nothing; with id 1 the node change carries out the rebuild that was put off.
  EXPECT_EQ(client.CountOf(kClientMessage), 1u);
  // A second node change without a removal before it does nothing.
  MessageWindows::Send(camera.HiddenWindow(), kMsgDeviceChange, kDeviceNodesChanged, 0);
  MessageWindows::Pump();
  EXPECT_EQ(client.CountOf(kClientMessage), 1u);
  camera.CloseBus();
}

INSTANTIATE_TEST_SUITE_P(Families, RemovalByPlatform,
                         ::testing::Values(RemovalCase{"ReportsRemovalAtOnce", 2, true},
                                           RemovalCase{"WaitsForNodeChange", 1, false}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(DeviceTableTest, UnplugOnTheNtFamilyEmptiesTheTableAndStopsTheWatcher) {
  PlugUnit();
  C1394Dcam camera;
  ASSERT_EQ(camera.InitializeBus(), 1);
  ASSERT_TRUE(camera.IsWatching());
  m_bus->Unplug(0);
  EXPECT_EQ(camera.DeviceCount(), 0u);
  EXPECT_EQ(camera.GetCameraCount(), 0u);
  // With the last device gone there is no bus left to watch, so the watcher has ended before
  // CloseBus is called.
  EXPECT_FALSE(camera.IsWatching());
  camera.CloseBus();
}

TEST_F(DeviceTableTest, ClientRegisteredTwiceKeepsItsFirstMessageNumber) {
  C1394Dcam camera;
  ASSERT_EQ(camera.InitializeBus(), 1);
  ClientProbe client;
  camera.RegisterClientWindow(client.Window(), 0x600);
  // The window is already registered, so this call neither adds a second entry nor replaces 0x600
  // with 0x700.
  camera.RegisterClientWindow(client.Window(), 0x700);
  ASSERT_EQ(camera.ClientWindows().size(), 1u);
  PlugUnit();
  MessageWindows::Pump();
  // Comparing the whole list also shows that the plug was announced once and not twice.
  EXPECT_EQ(client.Messages(), std::vector<uint32_t>{0x600});
  camera.UnregisterClientWindow(client.Window());
  EXPECT_TRUE(camera.ClientWindows().empty());
  camera.CloseBus();
}

TEST_F(DeviceTableTest, InterfacesBeyondTheTenthAndOverlongPathsAreLeftOut) {
  const std::string longPath(300, 'x');
  // 300 characters are more than the 254 a slot can hold. This interface arrives before the units,
  // so the path comparison below would be shifted by one if it took a slot or left a gap.
  DeviceInterfaces::Arrive(BusDriverInterfaceClass(), longPath);
  for (int i = 0; i < 11; ++i) PlugUnit();
  C1394Dcam camera;
  ASSERT_EQ(camera.InitializeBus(), 1);
  EXPECT_EQ(camera.Table().DeviceCount(), 10u);
  for (size_t i = 0; i < 10; ++i)
    EXPECT_EQ(camera.Table().Path(i), m_bus->DevicePath(static_cast<int>(i)));
  EXPECT_EQ(camera.GetCameraCount(), 10u);
  camera.CloseBus();
  // The interface was registered by hand and belongs to no unit on the bus, so the test takes it
  // out again itself.
  DeviceInterfaces::Remove(BusDriverInterfaceClass(), longPath);
}

}  // namespace
}  // namespace lumoxa::bustest

namespace lumoxa::bustest {
namespace {

TEST_F(DeviceTableTest, RunningStreamIsStoppedAndEndedByADeviceChange) {
  PlugUnit();
  C1394Dcam camera;
  ASSERT_EQ(camera.InitializeBus(), 1);
  ASSERT_EQ(camera.SelectDevice(0), 1);
  ASSERT_EQ(camera.StartIsochTransfer(IsochTransferParams{0, 0, 1, 4, 0, 640, 640 * 480, 1, 1}), 1);
  ASSERT_NE(camera.FindTransferThread(0), nullptr);
  // Shows that the stream really holds bus resources, which gives the later check for empty
  // holdings its meaning.
  EXPECT_FALSE(m_bus->Holdings().Empty());

  // The new unit has nothing to do with the streaming one. Any change of the device list ends the
  // running streams, because the table they were started from is rebuilt.
  PlugUnit();
  EXPECT_EQ(camera.FindTransferThread(0), nullptr);
  EXPECT_TRUE(camera.TransferThreads().empty());
  EXPECT_TRUE(m_bus->Holdings().Empty());
  EXPECT_EQ(camera.GetCameraCount(), 2u);
  camera.CloseBus();
}

TEST_F(DeviceTableTest, StopReceiveAnswersZeroForAChannelWithoutAThread) {
  PlugUnit();
  C1394Dcam camera;
  ASSERT_EQ(camera.InitializeBus(), 1);
  // Channel 3 has no transfer thread, and the answer is 0. Channel 0, once started below, answers
  // 1.
  EXPECT_EQ(camera.StopReceive(3, 1), 0);
  ASSERT_EQ(camera.StartIsochTransfer(IsochTransferParams{0, 0, 1, 4, 0, 640, 640 * 480, 1, 1}), 1);
  EXPECT_EQ(camera.StopReceive(0, 1), 1);
  camera.CloseBus();
  EXPECT_TRUE(camera.TransferThreads().empty());
  EXPECT_TRUE(m_bus->Holdings().Empty());
}

TEST_F(DeviceTableTest, WithNoDeviceThereIsNoCamera) {
  C1394Dcam camera;
  // An empty bus is no error: initialization succeeds, and the lookups fall back to -1 and
  // kNoCommandBase.
  ASSERT_EQ(camera.InitializeBus(), 1);
  EXPECT_EQ(camera.GetCameraCount(), 0u);
  EXPECT_EQ(camera.CameraDeviceIndex(0), -1);
  EXPECT_EQ(camera.CameraCommandBase(0), C1394Dcam::kNoCommandBase);
  camera.CloseBus();
  // Not even the watcher's wait was sent, as there was no device to send it to.
  EXPECT_TRUE(m_bus->Log().Entries().empty());
}

TEST_F(DeviceTableTest, ABusResetLeavesTheCameraTableAlone) {
  PlugUnit();
  C1394Dcam camera;
  ASSERT_EQ(camera.InitializeBus(), 1);
  ASSERT_EQ(camera.GetCameraCount(), 1u);
  // The wait must be pending before the reset happens, otherwise there would be no request for the
  // reset to complete.
  ASSERT_TRUE(WaitForPendingReset());
  m_bus->BusReset();
  // The watcher delivers from its own thread, so the test pumps until the delivery is counted
  // before it looks at the table.
  ASSERT_TRUE(PumpUntil([&] { return camera.Watcher()->Deliveries() == 1; }));
  EXPECT_EQ(camera.GetCameraCount(), 1u);
  EXPECT_EQ(camera.CameraDeviceIndex(0), 0);
  camera.CloseBus();
}

}  // namespace
}  // namespace lumoxa::bustest
