// The real kernel interface, as far as this machine (no FireWire hardware)
// shows it: the wake-up descriptor that ends the event thread's poll, the
// watch on /dev, and which names in /dev are FireWire nodes.

#include "driver/linux/system_kernel.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>

namespace lumoxa::linux_fw {
namespace {

TEST(SystemKernelTest, AWakeUpEndsAPollUntilItIsRead) {
  SystemKernel kernel;
  const int fd = kernel.CreateWakeup();
  ASSERT_GE(fd, 0);
  pollfd p{fd, POLLIN, 0};
  EXPECT_EQ(kernel.Poll(&p, 1, 0), 0);
  kernel.Wake(fd);
  EXPECT_EQ(kernel.Poll(&p, 1, 1000), 1);
  uint64_t count = 0;
  EXPECT_EQ(kernel.Read(fd, &count, sizeof count), static_cast<ssize_t>(sizeof count));
  EXPECT_EQ(kernel.Poll(&p, 1, 0), 0);
  EXPECT_EQ(kernel.Read(fd, &count, sizeof count), -EAGAIN);
  kernel.Close(fd);
}

TEST(SystemKernelTest, DevCanBeWatchedAndAMissingNodeDoesNotOpen) {
  SystemKernel kernel;
  const int fd = kernel.WatchDeviceNodes();
  ASSERT_GE(fd, 0);
  kernel.Close(fd);
  EXPECT_EQ(kernel.Open("/dev/fw-no-such-node"), -ENOENT);
  for (const std::string& path : kernel.ListDeviceNodes())
    EXPECT_EQ(path.compare(0, 7, "/dev/fw"), 0);
}

TEST(SystemKernelTest, OnlyFwAndDigitsNameAFireWireNode) {
  EXPECT_TRUE(IsDeviceNodeName("fw0"));
  EXPECT_TRUE(IsDeviceNodeName("fw12"));
  EXPECT_FALSE(IsDeviceNodeName("fw"));
  EXPECT_FALSE(IsDeviceNodeName("fwx1"));
  EXPECT_FALSE(IsDeviceNodeName("fw1.bak"));
  EXPECT_FALSE(IsDeviceNodeName("video0"));
}

}  // namespace
}  // namespace lumoxa::linux_fw
