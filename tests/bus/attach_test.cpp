// Attaching to and leaving the NodeTable: the first attacher's ownership, a
// second attacher's share, the last one's release, and a bus with no device.

#include "tests/bus/bus_fixture.h"

namespace lumoxa::bustest {
namespace {

using AttachTest = BusTest;

TEST_F(AttachTest, FirstAttacherOwnsTheNewTableAndRegistersForDeviceNotices) {
  PlugUnit();
  CFirewireComm first;
  ASSERT_EQ(first.InitializeBus(), 1);
  const NodeTable& table = first.Table();
  EXPECT_EQ(table.AttachCount(), 1u);
  EXPECT_EQ(table.Owner(), first.HiddenWindow());
  EXPECT_NE(first.HiddenWindow(), 0u);
  EXPECT_TRUE(first.HoldsDeviceNotices());
  EXPECT_EQ(table.PlatformId(), 2);
  EXPECT_EQ(table.DeviceCount(), 1u);
  EXPECT_EQ(table.Path(0), m_bus->DevicePath(0));
  EXPECT_EQ(table.ReadNoticeWindows()[0], first.HiddenWindow());
  EXPECT_EQ(table.ReadNoticeWindows()[1], 0u);
  // Its own WM_DCAM_DEVICECHANGE has filled the private list and selected device 0.
  EXPECT_EQ(first.DeviceCount(), 1u);
  EXPECT_EQ(first.SelectedDevice(), 0);
  EXPECT_TRUE(first.IsWatching());
  first.ReleaseBus();
}

TEST_F(AttachTest, SecondAttacherSharesTheTableWithoutZeroFillOrRegistration) {
  PlugUnit();
  CFirewireComm first;
  ASSERT_EQ(first.InitializeBus(), 1);
  // Something only the table holds: a second attacher that zero-filled would lose it.
  TableView other = OpenTable();
  ASSERT_NE(other.view, nullptr);
  EXPECT_TRUE(other.existed);
  NodeTable(other.view).SetPath(9, "marker");

  CFirewireComm second;
  ASSERT_EQ(second.InitializeBus(), 1);
  EXPECT_EQ(second.Table().AttachCount(), 2u);
  EXPECT_EQ(second.Table().Owner(), first.HiddenWindow());
  EXPECT_FALSE(second.HoldsDeviceNotices());
  EXPECT_TRUE(first.HoldsDeviceNotices());
  EXPECT_EQ(NodeTable(other.view).Path(9), "marker");
  const auto slots = second.Table().ReadNoticeWindows();
  EXPECT_EQ(slots[0], first.HiddenWindow());
  EXPECT_EQ(slots[1], second.HiddenWindow());
  EXPECT_EQ(second.DeviceCount(), 1u);

  // The first leaves: the slots are packed and the count drops.
  first.ReleaseBus();
  EXPECT_FALSE(first.IsAttached());
  EXPECT_EQ(LoadLe32(other.view, NodeTable::kOffsetAttachCount), 1u);
  EXPECT_EQ(LoadLe32(other.view, NodeTable::kOffsetNoticeWindows), second.HiddenWindow());
  EXPECT_EQ(LoadLe32(other.view, NodeTable::kOffsetNoticeWindows + 4), 0u);
  second.ReleaseBus();
  EXPECT_EQ(LoadLe32(other.view, NodeTable::kOffsetAttachCount), 0u);
}

TEST_F(AttachTest, LastReleaseSendsDestroyToTheOwnerWhileTheTableIsStillMapped) {
  CFirewireComm comm;
  ASSERT_EQ(comm.InitializeBus(), 1);
  TableView other = OpenTable();
  ASSERT_NE(other.view, nullptr);
  // The recorded owner stands for another process's window.
  int destroys = 0;
  bool attachedAtDestroy = false;
  uint32_t countAtDestroy = 99;
  const WindowHandle owner =
      MessageWindows::Create([&](WindowHandle, uint32_t message, WParam, LParam) {
        if (message == kMsgDestroy && destroys++ == 0) {
          attachedAtDestroy = comm.IsAttached();
          countAtDestroy = LoadLe32(other.view, NodeTable::kOffsetAttachCount);
        }
        return intptr_t{0};
      });
  StoreLe32(other.view, NodeTable::kOffsetOwner, owner);

  comm.ReleaseBus();
  EXPECT_GE(destroys, 1);
  EXPECT_TRUE(attachedAtDestroy);
  EXPECT_EQ(countAtDestroy, 0u);
  EXPECT_FALSE(comm.IsAttached());
  EXPECT_EQ(comm.HiddenWindow(), 0u);
  MessageWindows::Destroy(owner);
}

TEST_F(AttachTest, ReleasingTheOnlyAttachmentEndsTheWatcherAndTheTable) {
  PlugUnit();
  {
    CFirewireComm comm;
    ASSERT_EQ(comm.InitializeBus(), 1);
    ASSERT_TRUE(comm.IsWatching());
    comm.ReleaseBus();
    EXPECT_FALSE(comm.IsWatching());
    EXPECT_EQ(m_bus->PendingRequestCount(), 0u);
  }
  // Nobody holds the table any more: the next attacher finds it new.
  CFirewireComm next;
  ASSERT_EQ(next.InitializeBus(), 1);
  EXPECT_EQ(next.Table().AttachCount(), 1u);
  EXPECT_EQ(next.Table().Owner(), next.HiddenWindow());
  next.ReleaseBus();
}

TEST_F(AttachTest, WithNoDeviceThereIsNoWatcherAndNoSelection) {
  CFirewireComm comm;
  ASSERT_EQ(comm.InitializeBus(), 1);
  EXPECT_EQ(comm.Table().DeviceCount(), 0u);
  EXPECT_EQ(comm.DeviceCount(), 0u);
  EXPECT_FALSE(comm.IsWatching());
  EXPECT_EQ(comm.SelectDevice(0), 0);
  EXPECT_EQ(comm.SelectedDevice(), -1);
  comm.ReleaseBus();
  EXPECT_TRUE(m_bus->Log().Entries().empty());
}

}  // namespace
}  // namespace lumoxa::bustest
