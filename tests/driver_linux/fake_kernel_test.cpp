// The fake kernel itself, where it must be as strict as the kernel for the
// backend's tests to mean anything: the host's node root's alone, a read
// that sleeps, one receive context per channel, no start with nothing
// queued or no tags, iso events only at an interrupting packet or a flush,
// and the resource manager's registers with their generations.

#include "tests/driver_linux/fake/fake_kernel.h"

#include <gtest/gtest.h>
#include <linux/firewire-cdev.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "driver/sim/plain_node.h"

namespace lumoxa::linux_fw {
namespace {

// The ioctl structs carry addresses as 64-bit integers.
uint64_t Pointer(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

// Drives a fresh FakeKernel per test through its file calls. The helpers return the kernel's
// result unchanged, so a test can expect a negative errno, and they note descriptors and mappings
// for TearDown.
class FakeKernelTest : public ::testing::Test {
 protected:
  void TearDown() override {
    for (int fd : m_fds) m_kernel.Close(fd);
    for (auto& [address, bytes] : m_maps) m_kernel.Unmap(address, bytes);
  }

  int Open(const std::string& path) {
    const int fd = m_kernel.Open(path);
    // A refused open is not noted, or TearDown would close a negative errno.
    if (fd >= 0) m_fds.push_back(fd);
    return fd;
  }

  int GetInfo(int fd) {
    // The kernel gets the address of this record; the helpers' callers look only at the result.
    fw_cdev_event_bus_reset reset{};
    fw_cdev_get_info info{};
    info.version = 5;
    info.bus_reset = Pointer(&reset);
    return m_kernel.Ioctl(fd, FW_CDEV_IOC_GET_INFO, &info);
  }

  int CreateContext(int fd, uint32_t channel) {
    fw_cdev_create_iso_context create{};
    create.type = FW_CDEV_ISO_CONTEXT_RECEIVE;
    create.header_size = 4;
    create.channel = channel;
    create.speed = 2;
    return m_kernel.Ioctl(fd, FW_CDEV_IOC_CREATE_ISO_CONTEXT, &create);
  }

  // Queues `count` packets of `bytes`, the last with `interrupt`.
  int Queue(int fd, uint8_t* map, uint32_t count, uint32_t bytes, bool interrupt) {
    // The header length equals the context's header size of 4, so each control word stands for one
    // packet.
    std::vector<uint32_t> controls(
        count, FW_CDEV_ISO_PAYLOAD_LENGTH(bytes) | FW_CDEV_ISO_HEADER_LENGTH(4));
    // Needs a count of at least 1, as the last word is changed.
    if (interrupt) controls.back() |= FW_CDEV_ISO_INTERRUPT;
    fw_cdev_queue_iso queue{};
    queue.packets = Pointer(controls.data());
    // Every call queues from the start of the mapping, so a second call reuses the buffers of the
    // first.
    queue.data = Pointer(map);
    queue.size = count * 4;
    return m_kernel.Ioctl(fd, FW_CDEV_IOC_QUEUE_ISO, &queue);
  }

  int Start(int fd, uint32_t tags) {
    fw_cdev_start_iso start{};
    // StartIsoLocked does not look at the cycle.
    start.cycle = -1;
    start.tags = tags;
    return m_kernel.Ioctl(fd, FW_CDEV_IOC_START_ISO, &start);
  }

  uint8_t* Map(int fd, size_t bytes) {
    auto* map = static_cast<uint8_t*>(m_kernel.Map(fd, bytes));
    if (map) m_maps.emplace_back(map, bytes);
    return map;
  }

  bool Readable(int fd) {
    // A timeout of 0 only asks and does not wait.
    pollfd p{fd, POLLIN, 0};
    return m_kernel.Poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
  }

  FakeKernel m_kernel;
  std::vector<int> m_fds;
  std::vector<std::pair<uint8_t*, size_t>> m_maps;
};

TEST_F(FakeKernelTest, TheHostsNodeIsRootsAloneAndSysfsTellsWhatEachNodeIs) {
  const std::string plain = m_kernel.Plug(std::make_shared<sim::PlainNode>(0x000102));
  // The node refuses to open, yet its attributes below can be read: a client can learn which node
  // is the host's without opening it.
  EXPECT_EQ(Open("/dev/fw0"), -EACCES);
  EXPECT_EQ(m_kernel.DeviceAttribute("/dev/fw0", "is_local"), "1");
  EXPECT_EQ(m_kernel.DeviceAttribute(plain, "is_local"), "0");
  // The second number is the version given to PlainNode above.
  EXPECT_EQ(m_kernel.DeviceAttribute(plain, "units"), "0x00a02d:0x000102");
  m_kernel.AllowHostNode(true);
  EXPECT_GE(Open("/dev/fw0"), 0);
}

TEST_F(FakeKernelTest, AReadWithNoEventSleepsAndOnePastTheBoundIsCounted) {
  const std::string plain = m_kernel.Plug(std::make_shared<sim::PlainNode>());
  const int fd = Open(plain);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(GetInfo(fd), 0);
  // With no event waiting, the read sleeps for the whole 50 ms and is then counted both as slept
  // and as past the bound.
  m_kernel.SetReadBoundMs(50);
  uint8_t buffer[64];
  EXPECT_EQ(m_kernel.Read(fd, buffer, sizeof buffer), -EAGAIN);
  EXPECT_EQ(m_kernel.ReadsThatSlept(), 1u);
  EXPECT_EQ(m_kernel.ReadsPastBound(), 1u);
  // An event that comes while the read sleeps ends it.
  std::thread reset([&] {
    // Gives the read time to fall asleep first. If the reset comes earlier all the same, the read
    // finds its event and the test still holds.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    m_kernel.BusReset();
  });
  // Far longer than the 10 ms above, so the read ends by the event and not by the bound.
  m_kernel.SetReadBoundMs(5000);
  EXPECT_GT(m_kernel.Read(fd, buffer, sizeof buffer), 0);
  reset.join();
  // Still the one from the first read.
  EXPECT_EQ(m_kernel.ReadsPastBound(), 1u);
}

TEST_F(FakeKernelTest, ReceiveContextsAreRefusedAsTheControllerRefusesThem) {
  const std::string plain = m_kernel.Plug(std::make_shared<sim::PlainNode>());
  // Two descriptors of the same device, to tell the limit per descriptor from the limit per
  // channel.
  const int a = Open(plain), b = Open(plain);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  ASSERT_EQ(CreateContext(a, 3), 0);
  EXPECT_EQ(CreateContext(a, 4), -EBUSY) << "one context per descriptor";
  EXPECT_EQ(CreateContext(b, 3), -EBUSY) << "one receive context per channel";
  uint8_t* map = Map(a, 4096);
  ASSERT_NE(map, nullptr);
  // Must come before the queueing below, with valid tags, or another check would answer.
  EXPECT_EQ(Start(a, FW_CDEV_ISO_CONTEXT_MATCH_ALL_TAGS), -ENODATA) << "nothing queued";
  ASSERT_EQ(Queue(a, map, 4, 64, false), 0);
  // Packets are queued by now, so only the tags can be the reason.
  EXPECT_EQ(Start(a, 0), -EINVAL) << "tags 0";
  EXPECT_EQ(Start(a, FW_CDEV_ISO_CONTEXT_MATCH_ALL_TAGS), 0);
}

TEST_F(FakeKernelTest, IsoEventsComeOnlyAtAnInterruptingPacketOrAFlush) {
  // Kept apart from the path because the test changes the node's talk later on.
  auto node = std::make_shared<sim::PlainNode>();
  const std::string plain = m_kernel.Plug(node);
  const int fd = Open(plain);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(CreateContext(fd, 0), 0);
  uint8_t* map = Map(fd, 4096);
  ASSERT_NE(map, nullptr);
  // Eight packets without an interrupt: their 32 bytes of headers are far from filling the header
  // page, so nothing but a flush can bring them out.
  ASSERT_EQ(Queue(fd, map, 8, 64, false), 0);
  ASSERT_EQ(Start(fd, FW_CDEV_ISO_CONTEXT_MATCH_ALL_TAGS), 0);
  sim::IsoTalk talk;
  talk.talking = true;
  // Four packets of 64 bytes fill the 256-byte frame. At 1 ms per frame a packet is due every 250
  // us, and the ninth, number 8, 2 ms after the start.
  talk.bytesPerPacket = 64;
  talk.packetsPerFrame = 4;
  talk.frameBytes = 256;
  talk.framePeriodNs = 1000000;
  node->SetTalk(talk);
  // The packets arrive (the ninth finds nothing queued), yet nothing tells.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // A lost packet proves that all eight buffers are filled. The deadline lets a failing test end
  // instead of hanging.
  while (m_kernel.PacketsLost() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_GT(m_kernel.PacketsLost(), 0u);
  // Eight headers are waiting in the context, yet no event was queued.
  EXPECT_FALSE(Readable(fd));
  fw_cdev_flush_iso flush{};
  ASSERT_EQ(m_kernel.Ioctl(fd, FW_CDEV_IOC_FLUSH_ISO, &flush), 0);
  ASSERT_TRUE(Readable(fd));
  std::vector<uint8_t> event(1024);
  ASSERT_GT(m_kernel.Read(fd, event.data(), event.size()), 0);
  fw_cdev_event_iso_interrupt interrupt;
  // Only the fixed part is looked at; the headers themselves follow it in the buffer.
  std::memcpy(&interrupt, event.data(), sizeof interrupt);
  EXPECT_EQ(interrupt.type, static_cast<uint32_t>(FW_CDEV_EVENT_ISO_INTERRUPT));
  EXPECT_EQ(interrupt.header_length, 8u * 4u) << "the eight packets' headers";
  // A packet queued to interrupt tells at once.
  ASSERT_EQ(Queue(fd, map, 2, 64, true), 0);
  const auto again = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!Readable(fd) && std::chrono::steady_clock::now() < again)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(Readable(fd));
}

TEST_F(FakeKernelTest, TheResourceManagersRegistersAreResetAndForeignFreesCounted) {
  const std::string plain = m_kernel.Plug(std::make_shared<sim::PlainNode>());
  const int fd = Open(plain);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(GetInfo(fd), 0);
  // Returns only the ioctl's result. The answers stay unread in the descriptor's queue, and the
  // test looks at the registers instead.
  auto request = [&](unsigned long code, uint64_t channels, uint32_t units) {
    fw_cdev_allocate_iso_resource r{};
    r.channels = channels;
    r.bandwidth = units;
    return m_kernel.Ioctl(fd, code, &r);
  };
  ASSERT_EQ(request(FW_CDEV_IOC_ALLOCATE_ISO_RESOURCE_ONCE, 1u << 2, 100), 0);
  // The value is a mask: channel 2 is bit 2.
  EXPECT_EQ(m_kernel.ChannelsHeld(), 1u << 2);
  EXPECT_EQ(m_kernel.BandwidthFree(), FakeKernel::kBandwidthUnits - 100);
  // The other talker is to hold the same channel after the reset, so a late free by this client
  // hits a reservation that is not its own.
  m_kernel.SetOtherTalker(1u << 2, 50);
  m_kernel.BusReset();
  EXPECT_EQ(m_kernel.ClientChannels(), 0u) << "the reset ended the reservation";
  EXPECT_EQ(m_kernel.BandwidthFree(), FakeKernel::kBandwidthUnits - 50);
  // Freeing the reservation of the earlier generation frees the other's.
  ASSERT_EQ(request(FW_CDEV_IOC_DEALLOCATE_ISO_RESOURCE_ONCE, 1u << 2, 100), 0);
  // Neither the channel nor the units match a grant any more, yet one request counts once.
  EXPECT_EQ(m_kernel.ForeignFrees(), 1u);
  // The foreign free took effect: the other talker's channel is gone.
  EXPECT_EQ(m_kernel.ChannelsHeld(), 0u);
  EXPECT_EQ(m_kernel.BandwidthFree(), FakeKernel::kBandwidthUnits - 50)
      << "units beyond the initial value are not given";
  // A request for neither channel nor bandwidth is refused.
  EXPECT_EQ(request(FW_CDEV_IOC_ALLOCATE_ISO_RESOURCE_ONCE, 0, 0), -EINVAL);
}

TEST_F(FakeKernelTest, ADeviceBackWithinTheGracePeriodKeepsItsNodeAndLaterOnesDoNot) {
  // Long enough for the unplug, the listing and the replug to be done before the engine shuts the
  // device down.
  m_kernel.SetGracePeriodMs(300);
  const std::string path = m_kernel.Plug(std::make_shared<sim::PlainNode>());
  const int fd = Open(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(GetInfo(fd), 0);
  m_kernel.Unplug(path);
  // The device has left the bus, but its node stays for the grace period.
  EXPECT_EQ(m_kernel.ListDeviceNodes(), (std::vector<std::string>{"/dev/fw0", path}));
  ASSERT_TRUE(m_kernel.Replug(path));
  EXPECT_EQ(GetInfo(fd), 0) << "the descriptor lives on";
  EXPECT_TRUE(Readable(fd)) << "the reset of its return";
  m_kernel.Unplug(path);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // One node is left in the end, the host's, which is not shut down.
  while (m_kernel.ListDeviceNodes().size() > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(m_kernel.ListDeviceNodes(), std::vector<std::string>{"/dev/fw0"});
  // The descriptor is still open, but its device no longer exists.
  EXPECT_EQ(GetInfo(fd), -ENODEV) << "shut down after the grace period";
  // Once shut down, a device cannot come back under its old path.
  EXPECT_FALSE(m_kernel.Replug(path));
}

}  // namespace
}  // namespace lumoxa::linux_fw
