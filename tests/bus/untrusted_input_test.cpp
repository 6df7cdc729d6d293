// What another process may have written into the NodeTable, and what the
// driver reports as configuration ROM, is checked before it is used.

#include "bus/node_table.h"
#include "platform/device_interfaces.h"
#include "protocol/request_codes.h"
#include "tests/bus/bus_fixture.h"
#include "tests/requests/fake_driver.h"

namespace lumoxa::bustest {
namespace {

using UntrustedInputTest = BusTest;

// The table is laid over a plain byte buffer here, so the test can plant contents that the table's
// own methods would refuse to write.
TEST(NodeTableLayout, ReadsOnlyTerminatedPathsAndClampsTheDeviceCount) {
  std::vector<uint8_t> bytes(NodeTable::kBytes, 0);
  NodeTable table(bytes.data());
  // The whole of slot 0 is filled, so the search for a terminator has to stop at the slot's end.
  // If it ran on, it would find the zero bytes of slot 1 and return an overlong path.
  std::memset(bytes.data() + NodeTable::kOffsetPaths, 'A', NodeTable::kPathSlotBytes);
  EXPECT_EQ(table.Path(0), "");  // no terminator inside the slot
  // 254 characters is the longest path a slot takes; one more is refused outright rather than cut
  // short.
  EXPECT_TRUE(table.SetPath(1, std::string(254, 'b')));
  EXPECT_EQ(table.Path(1), std::string(254, 'b'));
  EXPECT_FALSE(table.SetPath(2, std::string(255, 'c')));
  // Slots run from 0 to 9, so index 10 is the first one outside: writing there fails and reading
  // there gives an empty path.
  EXPECT_FALSE(table.SetPath(10, "beyond"));
  EXPECT_EQ(table.Path(10), "");
  EXPECT_EQ(bytes[NodeTable::kOffsetNoticeWindows - 2], 0);  // nothing written past the slots

  // The expected values are those of a signed count held to the range 0 to 10. 11 and 0x7FFFFFFF
  // come down to 10, while 0xFFFFFFFF, which is -1 as a signed number, gives 0 and not 10.
  for (auto [stored, clamped] :
       {std::pair{0u, 0u}, std::pair{7u, 7u}, std::pair{10u, 10u}, std::pair{11u, 10u},
        std::pair{0x7FFFFFFFu, 10u}, std::pair{0xFFFFFFFFu, 0u}}) {
    StoreLe32(bytes.data(), NodeTable::kOffsetDeviceCount, stored);
    EXPECT_EQ(table.DeviceCount(), clamped) << stored;
  }
}

TEST(NodeTableLayout, DetachPacksTheOtherNoticeWindowsFromTheStart) {
  std::vector<uint8_t> bytes(NodeTable::kBytes, 0);
  NodeTable table(bytes.data());
  for (WindowHandle w : {11u, 12u, 13u}) EXPECT_TRUE(table.AttachNoticeWindow(w));
  // Removing the middle entry moves 13 down into its place, so 11, 12, 13 becomes 11, 13, 0 with
  // no hole left before the first zero.
  table.DetachNoticeWindow(12);
  const auto slots = table.ReadNoticeWindows();
  EXPECT_EQ(slots[0], 11u);
  EXPECT_EQ(slots[1], 13u);
  EXPECT_EQ(slots[2], 0u);
  // Two windows are still attached, so the fourteen handles 100 to 113 fill the sixteen slots
  // exactly, and the next one is refused.
  for (WindowHandle w = 100; w < 114; ++w) EXPECT_TRUE(table.AttachNoticeWindow(w));
  EXPECT_FALSE(table.AttachNoticeWindow(200));  // all sixteen taken
}

TEST_F(UntrustedInputTest, CorruptDeviceListIsClampedAndUnterminatedPathsAreNotOpened) {
  PlugUnit();
  CFirewireComm comm;
  ASSERT_EQ(comm.InitializeBus(), 1);
  // A second view of the same shared table plays the other process. It is opened after
  // InitializeBus, so the damage lands on a table already in use.
  TableView other = OpenTable();
  ASSERT_NE(other.view, nullptr);
  StoreLe32(other.view, NodeTable::kOffsetDeviceCount, 0x7FFFFFFF);
  for (size_t i = 0; i < NodeTable::kMaxPaths; ++i) {
    std::memset(other.view + NodeTable::kOffsetPaths + i * NodeTable::kPathSlotBytes, 'Z',
                NodeTable::kPathSlotBytes);
  }
  MessageWindows::Send(comm.HiddenWindow(), WM_DCAM_DEVICECHANGE, 0, 0);
  // The bus-reset watcher sends its wait from its own thread. The log is cleared only once that
  // wait is pending, because a late one would break the check for an empty log below.
  ASSERT_TRUE(WaitForPendingReset());
  m_bus->Log().Clear();

  EXPECT_EQ(comm.DeviceCount(), 10u);
  EXPECT_EQ(comm.SelectDevice(10), 0);
  // Selection checks the index against the clamped count and not the path, so device 9 can be
  // selected although its slot yields an empty path.
  ASSERT_EQ(comm.SelectDevice(9), 1);
  EXPECT_EQ(comm.SelectedDevicePath(), "");
  // A failed call must leave the caller's variable alone; the odd start value makes any write to
  // it visible.
  int32_t kind = -5;
  EXPECT_EQ(comm.GetUnitKind(&kind), 0);
  EXPECT_EQ(kind, -5);
  uint8_t out[4];
  EXPECT_EQ(comm.AsyncRead(out, 4, 0x3FF, 0, 0xFFFF, 0xF0000000), 0u);
  // Neither the ROM query nor the read got as far as a driver request.
  EXPECT_TRUE(m_bus->Log().Entries().empty());
  comm.ReleaseBus();
}

TEST_F(UntrustedInputTest, PathThatIsNotADriverDeviceIsNeverOpened) {
  // A backend that would open anything it is told, standing for the system's
  // open of an arbitrary file name.
  auto driver = std::make_shared<fake::FakeDriver>();
  // The fake driver knows this path and would open it. Zero opens at the end therefore means that
  // the path was turned down before the backend was asked, not that an open failed.
  driver->AddPath("/tmp/not-a-device");
  InstallDriverBackend(driver);
  CFirewireComm comm;
  ASSERT_EQ(comm.InitializeBus(), 1);
  TableView other = OpenTable();
  ASSERT_NE(other.view, nullptr);
  StoreLe32(other.view, NodeTable::kOffsetDeviceCount, 1);
  NodeTable(other.view).SetPath(0, "/tmp/not-a-device");
  MessageWindows::Send(comm.HiddenWindow(), WM_DCAM_DEVICECHANGE, 0, 0);
  // Proves that the planted path really became the selected one. Without this check the failures
  // below could just as well come from having no device selected.
  ASSERT_EQ(comm.SelectedDevicePath(), "/tmp/not-a-device");

  int32_t kind = 0;
  uint32_t base = 0;
  uint8_t out[4];
  EXPECT_EQ(comm.GetUnitKind(&kind), 0);
  EXPECT_EQ(comm.GetUnitInfo(&base), 0);
  EXPECT_EQ(comm.GetNodeNumber(0), kNodeNumberFailed);
  EXPECT_EQ(comm.AsyncRead(out, 4, 0x3FF, 0, 0xFFFF, 0xF0000000), 0u);
  EXPECT_EQ(comm.StartIsochTransfer(IsochTransferParams{0, 0, 1, 4, 0, 640, 614400, 1, 1}), 0);
  EXPECT_EQ(driver->Opens(), 0);
  comm.ReleaseBus();
}

// The directory bytes are what the unit reports as its unit directory and its unit-dependent
// directory. The kind is compared only where unitKindResult is 1.
struct RomCase {
  const char* name;
  std::vector<uint8_t> directory;
  std::vector<uint8_t> dependent;
  int unitKindResult;
  int32_t kind;
  int unitInfoResult;
};

// Packs the values as big-endian quadlets, the byte order of configuration ROM: 0x13000102 becomes
// the bytes 13 00 01 02.
std::vector<uint8_t> Quadlets(std::initializer_list<uint32_t> values) {
  std::vector<uint8_t> bytes;
  for (uint32_t v : values) {
    bytes.resize(bytes.size() + 4);
    StoreBe32(bytes.data(), bytes.size() - 4, v);
  }
  return bytes;
}

class UnitRom : public BusTest, public ::testing::WithParamInterface<RomCase> {};

TEST_P(UnitRom, IsReadWithinItsBlocks) {
  const RomCase& c = GetParam();
  auto unit = std::make_shared<TestUnit>();
  unit->SetDirectories(c.directory, c.dependent);
  m_bus->Plug(unit);
  CFirewireComm comm;
  ASSERT_EQ(comm.InitializeBus(), 1);
  ASSERT_EQ(comm.SelectDevice(0), 1);
  int32_t kind = -1;
  EXPECT_EQ(comm.GetUnitKind(&kind), c.unitKindResult);
  if (c.unitKindResult == 1) {
    EXPECT_EQ(kind, c.kind);
  }
  // On failure this start value has to come back unchanged; on success it is replaced by
  // kCommandBase.
  uint32_t base = 0x12345678;
  EXPECT_EQ(comm.GetUnitInfo(&base), c.unitInfoResult);
  EXPECT_EQ(base, c.unitInfoResult == 1 ? kCommandBase : 0x12345678u);
  comm.ReleaseBus();
}

// The two queries succeed or fail separately. An unknown version still answers 1, with
// kUnitKindNone, and an empty dependent directory spoils only the command base. In
// UnitDirectoryOfOneQuadlet the version entry stands first instead of second and is not taken as a
// version. The key 0xC0 contains the bit of 0x40, so the whole key has to be compared. Only the
// block of 71680 bytes makes the kind query itself fail.
INSTANTIATE_TEST_SUITE_P(
    Roms, UnitRom,
    ::testing::Values(
        RomCase{"IidcCamera", Quadlets({0x1200A02D, 0x13000102}), Quadlets({kCommandRegsEntry}), 1,
                kUnitKindIidc, 1},
        RomCase{"AvcUnit", Quadlets({0x1200A02D, 0x13010001}), Quadlets({kCommandRegsEntry}), 1,
                kUnitKindAvc, 1},
        RomCase{"UnknownVersion", Quadlets({0x1200A02D, 0x13999999}), {}, 1, kUnitKindNone, 0},
        RomCase{"EmptyUnitDirectory", {}, Quadlets({kCommandRegsEntry}), 1, kUnitKindNone, 0},
        RomCase{"UnitDirectoryOfOneQuadlet", Quadlets({0x13000102}), Quadlets({kCommandRegsEntry}),
                1, kUnitKindNone, 1},
        RomCase{
            "EmptyDependentDirectory", Quadlets({0x1200A02D, 0x13000102}), {}, 1, kUnitKindIidc, 0},
        RomCase{"DependentDirectoryShorterThanAQuadlet",
                Quadlets({0x1200A02D, 0x13000102}),
                {0x40, 0x3C},
                1,
                kUnitKindIidc,
                0},
        // The first unit-dependent entry must be command_regs_base (key 0x40).
        RomCase{"CommandBaseEntryWithAnotherKey", Quadlets({0x1200A02D, 0x13000102}),
                Quadlets({0x38000010, kCommandRegsEntry}), 1, kUnitKindIidc, 0},
        RomCase{"CommandBaseEntryWithAKeyOfMoreBits", Quadlets({0x1200A02D, 0x13000102}),
                Quadlets({0xC03C0000}), 1, kUnitKindIidc, 0},
        RomCase{"BlocksBeyondAnyRom", std::vector<uint8_t>(70 * 1024, 0),
                Quadlets({kCommandRegsEntry}), 0, 0, 0}),
    [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

TEST_F(UntrustedInputTest, FailedRomRequestGivesNoKind) {
  PlugUnit();
  CFirewireComm comm;
  ASSERT_EQ(comm.InitializeBus(), 1);
  m_bus->FailNextRequests(BUSREQ_CONFIG_INFO, 1);
  int32_t kind = -1;
  EXPECT_EQ(comm.GetUnitKind(&kind), 0);
  EXPECT_EQ(kind, -1);
  // The failure armed before covered a single request, so it is armed again for the second query.
  m_bus->FailNextRequests(BUSREQ_CONFIG_INFO, 1);
  uint32_t base = 7;
  EXPECT_EQ(comm.GetUnitInfo(&base), 0);
  EXPECT_EQ(base, 7u);
  comm.ReleaseBus();
}

}  // namespace
}  // namespace lumoxa::bustest
