// The request log: every request with its input as sent and its result, in
// memory and as lines of a file.

#include <unistd.h>

#include <fstream>
#include <sstream>

#include "driver/sim/default_bus.h"
#include "driver/sim/sim_options.h"
#include "tests/sim/sim_fixture.h"

namespace lumoxa::sim::testing {
namespace {

using RequestLogTest = SimBusTest;

// Requests go in through device handles or straight into a RequestLog, and the tests then read the
// log back as entries in memory or as lines of its file. An entry is made when a request is
// issued; one that is left pending gets its result filled in later, and its file line is written
// at that point. The first fixture supplies a bus that keeps entries, the second builds its bus
// from an option string, and the last tests use a log with no bus at all.
TEST_F(RequestLogTest, EntriesKeepTheInputAsSentNotAsAnswered) {
  int device = -1;
  PlugCamera(&device);
  auto read = AsyncBuffer(0, kCommandAddress + 0x600, 4);
  // PerCall uses one buffer for input and output, so the answer may overwrite it; this copy is
  // what the log is compared with.
  const auto sent = read;
  ASSERT_EQ(PerCall(device, BUSREQ_ASYNC_READ, read), kErrorSuccess);
  // PlugCamera pokes registers only at 0x600 to 0x60C, so a read at 0x900 finds nothing and fails.
  // It is logged all the same.
  auto bad = AsyncBuffer(0, kCommandAddress + 0x900, 4);
  ASSERT_EQ(PerCall(device, BUSREQ_ASYNC_READ, bad), kErrorGenFailure);

  const auto entries = bus->Log().EntriesOf(BUSREQ_ASYNC_READ);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].name, "BUSREQ_ASYNC_READ");
  EXPECT_EQ(entries[0].input, sent);  // zero data bytes: the answer is not in the log
  // AsyncBuffer puts a 40-byte header before the data: 40 + 4 = 44.
  EXPECT_EQ(entries[0].inputBytes, 44u);
  EXPECT_EQ(entries[0].result, kErrorSuccess);
  EXPECT_EQ(entries[1].result, kErrorGenFailure);
  bus->Log().Clear();
  EXPECT_TRUE(bus->Log().Entries().empty());
}

TEST_F(RequestLogTest, APendingRequestGetsItsFinalResult) {
  int device = -1;
  PlugCamera(&device);
  DeviceHandle watcher;
  // Opened with true, unlike the handles in PerCall, because Issue passes an Overlapped record and
  // the request has to stay pending.
  ASSERT_EQ(watcher.Open(bus->DevicePath(device), true), kErrorSuccess);
  PendingRequest wait;
  std::vector<uint8_t> none;
  ASSERT_EQ(wait.Issue(watcher, BUSREQ_WAIT_BUS_RESET, none), kErrorIoPending);
  auto entries = bus->Log().EntriesOf(BUSREQ_WAIT_BUS_RESET);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_TRUE(entries[0].pending);
  EXPECT_EQ(entries[0].result, kErrorIoPending);
  watcher.CancelIo();
  ASSERT_TRUE(wait.Wait());
  // The list taken earlier is a copy and still shows the request as pending, so the entries are
  // fetched again once the completion has been signalled.
  entries = bus->Log().EntriesOf(BUSREQ_WAIT_BUS_RESET);
  EXPECT_FALSE(entries[0].pending);
  EXPECT_EQ(entries[0].result, kErrorOperationAborted);
}

TEST_F(RequestLogTest, TheFileGetsOneLineOfNameHexInputAndResultPerRequest) {
  int device = -1;
  PlugCamera(&device);
  // The process id keeps test processes that run at the same time from sharing one file.
  const std::string path =
      ::testing::TempDir() + "sim_request_log_" + std::to_string(::getpid()) + ".log";
  ASSERT_TRUE(bus->Log().OpenFile(path));
  auto node = Words({1, 0});
  ASSERT_EQ(PerCall(device, BUSREQ_NODE_ADDRESS, node), kErrorSuccess);
  // One injected failure puts a nonzero result in the second line, where it appears as the decimal
  // 31.
  bus->FailNextRequests(BUSREQ_HOST_INFO, 1, kErrorGenFailure);
  // Three little-endian words padded to 28 bytes: 2 becomes 02000000, 28 becomes 1c000000, and 16
  // zero bytes follow, 56 hex digits in all.
  auto info = Words({0, 2, 28}, 28);
  ASSERT_NE(PerCall(device, BUSREQ_HOST_INFO, info), kErrorSuccess);

  // The bus is still alive with its log open, so this passes only if each line reaches the file as
  // soon as it is written.
  std::ifstream in(path);
  std::string first, second, extra;
  ASSERT_TRUE(std::getline(in, first));
  ASSERT_TRUE(std::getline(in, second));
  EXPECT_FALSE(std::getline(in, extra));
  EXPECT_EQ(first, "BUSREQ_NODE_ADDRESS 0100000000000000 -> 0");
  EXPECT_EQ(second,
            "BUSREQ_HOST_INFO 00000000020000001c00000000000000000000000000000000000000 -> 31");
  ::unlink(path.c_str());
}

// A bus made from the option string, as the programs make theirs: it keeps
// entries in memory only when logmax asks for them.
class RequestLogOptionsTest : public SimBusTest {
 protected:
  // Left empty so that the base class does not install a bus that keeps entries. Each test must
  // call Make before Traffic; the inherited TearDown still removes the bus.
  void SetUp() override {}
  void Make(const std::string& text) {
    SimOptions options;
    std::string error;
    ASSERT_TRUE(options.Parse(text, &error)) << error;
    bus = CreateSimBus(options, &error);
    ASSERT_TRUE(bus) << error;
    InstallDriverBackend(bus);
  }
  // Three requests: two answered at once, one left pending and then cancelled.
  void Traffic() {
    // The options already plug one camera by default, so the node added here is not device 0 and
    // its index has to be taken from PlugCamera.
    int device = -1;
    PlugCamera(&device);
    auto node = Words({1, 0});
    ASSERT_EQ(PerCall(device, BUSREQ_NODE_ADDRESS, node), kErrorSuccess);
    auto read = AsyncBuffer(0, kCommandAddress + 0x600, 4);
    ASSERT_EQ(PerCall(device, BUSREQ_ASYNC_READ, read), kErrorSuccess);
    DeviceHandle watcher;
    ASSERT_EQ(watcher.Open(bus->DevicePath(device), true), kErrorSuccess);
    PendingRequest wait;
    std::vector<uint8_t> none;
    ASSERT_EQ(wait.Issue(watcher, BUSREQ_WAIT_BUS_RESET, none), kErrorIoPending);
    // Cancelling and then waiting makes the result final before the caller looks at the log, and
    // makes this request the last to finish.
    watcher.CancelIo();
    ASSERT_TRUE(wait.Wait());
  }
  // A file that cannot be opened gives an empty vector, which the callers notice through the line
  // count.
  static std::vector<std::string> Lines(const std::string& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

TEST_F(RequestLogOptionsTest, WithoutLogmaxNothingIsKeptInMemory) {
  Make("");
  Traffic();
  EXPECT_TRUE(bus->Log().Entries().empty());
  // A read was answered, yet the count is 0: CountOf reflects the entries kept, not the traffic
  // seen.
  EXPECT_EQ(bus->Log().CountOf(BUSREQ_ASYNC_READ), 0u);
}

TEST_F(RequestLogOptionsTest, ALogFileAloneGetsEveryLineWithNothingKeptInMemory) {
  const std::string path =
      ::testing::TempDir() + "sim_request_log_only_" + std::to_string(::getpid()) + ".log";
  Make("log=" + path);
  Traffic();
  EXPECT_TRUE(bus->Log().Entries().empty());
  const std::vector<std::string> lines = Lines(path);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "BUSREQ_NODE_ADDRESS 0100000000000000 -> 0");
  // rfind with position 0 tests only for the prefix, so the hex input of the read need not be
  // spelled out.
  EXPECT_EQ(lines[1].rfind("BUSREQ_ASYNC_READ ", 0), 0u) << lines[1];
  // The pending request's line waits for its final result.
  EXPECT_EQ(lines[2], "BUSREQ_WAIT_BUS_RESET - -> " + std::to_string(kErrorOperationAborted));
  ::unlink(path.c_str());
}

// Of the three requests in Traffic the oldest, the node address, is dropped; the two that remain
// are listed oldest first.
TEST_F(RequestLogOptionsTest, LogmaxKeepsTheNewestEntries) {
  Make("logmax=2");
  Traffic();
  const auto entries = bus->Log().Entries();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].code, BUSREQ_ASYNC_READ);
  EXPECT_EQ(entries[1].code, BUSREQ_WAIT_BUS_RESET);
  EXPECT_EQ(entries[1].result, kErrorOperationAborted);
}

TEST(RequestLogLimitTest, APendingEntryThatGaveWayStillGetsItsFileLine) {
  const std::string path =
      ::testing::TempDir() + "sim_request_log_gave_way_" + std::to_string(::getpid()) + ".log";
  {
    // The inner scope destroys the log before its file is read.
    RequestLog log;
    ASSERT_TRUE(log.OpenFile(path));
    log.SetMaxEntries(1);
    const uint64_t pending = log.Add(BUSREQ_WAIT_BUS_RESET, nullptr, 0, kErrorIoPending);
    // With room for one entry, this add pushes out the pending one. Finish must still write its
    // line from the id alone, and the file order is therefore that of completion, not of issue.
    log.Add(BUSREQ_NODE_ADDRESS, nullptr, 0, 0);
    log.Finish(pending, kErrorOperationAborted);
  }
  std::ifstream in(path);
  std::string first, second;
  ASSERT_TRUE(std::getline(in, first));
  ASSERT_TRUE(std::getline(in, second));
  EXPECT_EQ(first, "BUSREQ_NODE_ADDRESS - -> 0");
  EXPECT_EQ(second, "BUSREQ_WAIT_BUS_RESET - -> " + std::to_string(kErrorOperationAborted));
  ::unlink(path.c_str());
}

TEST(RequestLogLimitTest, OldEntriesGiveWayAndLargeInputsAreCut) {
  RequestLog log;
  log.SetMaxEntries(3);
  std::vector<uint8_t> big(RequestLog::kMaxLoggedBytes + 100, 7);
  // Five adds with room for three drop ids 1 and 2, so the oldest entry left has id 3. Its input
  // is cut to kMaxLoggedBytes while inputBytes still tells the full size.
  for (int i = 0; i < 5; ++i)
    log.Add(BUSREQ_READ_FRAME, big.data(), static_cast<uint32_t>(big.size()), 0);
  const auto entries = log.Entries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].id, 3u);
  EXPECT_EQ(entries[0].input.size(), RequestLog::kMaxLoggedBytes);
  EXPECT_EQ(entries[0].inputBytes, big.size());
}

TEST(RequestLogFileTest, ASymbolicLinkIsNotFollowed) {
  const std::string dir = ::testing::TempDir();
  const std::string target = dir + "sim_log_target_" + std::to_string(::getpid());
  const std::string link = dir + "sim_log_link_" + std::to_string(::getpid());
  { std::ofstream(target) << "keep\n"; }
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  RequestLog log;
  EXPECT_FALSE(log.OpenFile(link));
  std::ifstream in(target);
  std::string line;
  std::getline(in, line);
  // Had the link been followed and the file truncated, this line would be gone.
  EXPECT_EQ(line, "keep");
  ::unlink(link.c_str());
  ::unlink(target.c_str());
}

}  // namespace
}  // namespace lumoxa::sim::testing
