#include "platform/zeroed_pages.h"

#include <gtest/gtest.h>
#include <sys/sysinfo.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace lumoxa {
namespace {

TEST(ZeroedPages, BlocksComeZeroFilledAndWritable) {
  constexpr size_t kBytes = 3 * 4096 + 100;
  uint8_t* block = ZeroedPages::Allocate(kBytes);
  ASSERT_NE(block, nullptr);
  for (size_t i = 0; i < kBytes; ++i) ASSERT_EQ(block[i], 0) << "byte " << i;
  std::memset(block, 0x5A, kBytes);
  EXPECT_EQ(block[kBytes - 1], 0x5A);
  ZeroedPages::Free(block, kBytes);
  EXPECT_EQ(ZeroedPages::Allocate(0), nullptr);
}

// The process's mapped address space in KiB (VmSize).
size_t MappedKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7));
  }
  return 0;
}

// Blocks the size of a ring start on a 2 MiB boundary (where huge pages can
// back them) and, whatever their size, give back all they mapped: a ring is
// taken and freed at every connect.
TEST(ZeroedPages, LargeBlocksStartOnAHugePageAndLeaveNothingMappedBehind) {
  constexpr size_t kHuge = size_t{2} << 20;
  for (const size_t bytes : {kHuge, 3 * kHuge + 100, size_t{614400} * 7, size_t{3840000} * 5 + 1}) {
    uint8_t* block = ZeroedPages::Allocate(bytes);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kHuge, 0u) << bytes;
    EXPECT_EQ(block[bytes - 1], 0);
    block[bytes - 1] = 1;
    ZeroedPages::Free(block, bytes);
  }
  const size_t before = MappedKiB();
  for (int i = 0; i < 50; ++i) {
    const size_t bytes = 3 * kHuge + 100 + static_cast<size_t>(i) * 4097;
    ZeroedPages::Free(ZeroedPages::Allocate(bytes), bytes);
  }
  EXPECT_LE(MappedKiB(), before + 1024) << "address space kept after Free";
}

// The kernel's overcommit policy: 1 grants every mapping, so no size is
// refused up front there.
int OvercommitPolicy() {
  FILE* f = std::fopen("/proc/sys/vm/overcommit_memory", "re");
  if (f == nullptr) return -1;
  int policy = -1;
  if (std::fscanf(f, "%d", &policy) != 1) policy = -1;
  std::fclose(f);
  return policy;
}

TEST(ZeroedPages, ABlockLargerThanMemoryAndSwapIsRefusedNotPromised) {
  // A ring is written all over as it wraps; one that could never be backed
  // must fail here rather than end the program when its pages are touched.
  if (OvercommitPolicy() == 1) GTEST_SKIP() << "the kernel grants every mapping";
  struct sysinfo info {};
  ASSERT_EQ(sysinfo(&info), 0);
  const uint64_t backed = (static_cast<uint64_t>(info.totalram) + info.totalswap) * info.mem_unit;
  const size_t bytes = static_cast<size_t>(backed * 2 + (1ull << 30));
  uint8_t* block = ZeroedPages::Allocate(bytes);
  EXPECT_EQ(block, nullptr);
  ZeroedPages::Free(block, bytes);
}

}  // namespace
}  // namespace lumoxa
