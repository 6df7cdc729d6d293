// The frame ring on its own: slot arithmetic, what a completed read stores,
// reading a slot in place while frames arrive, and the sizes it refuses.

#include "stream/frame_ring.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "platform/byte_order.h"
#include "platform/event.h"

namespace lumoxa {
namespace {

constexpr size_t kHeader = 12;  // status at 4, data from 12

// A read buffer as the transfer thread owns it: header, frameBytes, 4 spare.
struct ReadBuffer {
  explicit ReadBuffer(size_t frameBytes) : bytes(kHeader + frameBytes + 4, 0) {}
  void Fill(uint8_t value, int32_t status = 0) {
    StoreLe32(bytes.data(), 4, static_cast<uint32_t>(status));
    std::fill(bytes.begin() + kHeader, bytes.end(), value);
  }
  uint32_t FrameBytes() const { return static_cast<uint32_t>(bytes.size() - kHeader - 4); }
  std::vector<uint8_t> bytes;
};

std::vector<uint8_t> Copy(FrameRing& ring, int32_t slot, int32_t* copied) {
  std::vector<uint8_t> out(static_cast<size_t>(ring.FrameBytes()), 0xEE);
  if (ring.CopyRingFrame(out.data(), slot, copied) == 0) return {};
  return out;
}

TEST(FrameRing, FiveSlotsAfterSevenFramesWrapTheWriteIndex) {
  FrameRing ring;
  ASSERT_EQ(ring.AllocateRing(64, 5), 1);
  ReadBuffer read(64);
  for (int frame = 1; frame <= 7; ++frame) {
    read.Fill(static_cast<uint8_t>(frame));
    ASSERT_TRUE(ring.StoreFrame(read.bytes.data(), read.bytes.size(), 64, nullptr));
  }
  EXPECT_EQ(ring.WriteIndex(), 2);
  EXPECT_EQ(ring.NewestIndex(), 1);
  EXPECT_EQ(ring.ReceivedCount(), 7);
  EXPECT_EQ(ring.SlotForTest(2)[0], 3);  // the third frame is the oldest left
  EXPECT_EQ(ring.SlotForTest(1)[63], 7);
  EXPECT_EQ(ring.SlotForTest(0)[0], 6);
}

TEST(FrameRing, CopyTakesNewestForNegativeSlotsAndOthersModuloTheSlotCount) {
  FrameRing ring;
  ASSERT_EQ(ring.AllocateRing(16, 5), 1);
  ReadBuffer read(16);
  read.Fill(1);
  ASSERT_TRUE(ring.StoreFrame(read.bytes.data(), read.bytes.size(), 16, nullptr));

  int32_t copied = -1;
  EXPECT_EQ(Copy(ring, -1, &copied), std::vector<uint8_t>(16, 1));
  EXPECT_EQ(copied, 0);
  EXPECT_EQ(Copy(ring, -7, &copied).size(), 16u);
  EXPECT_EQ(copied, 0);
  // Slot 7 of 5 is slot 2, which no frame has reached yet: still zero.
  EXPECT_EQ(Copy(ring, 7, &copied), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(copied, 2);
}

TEST(FrameRing, ReadSlotShowsTheSlotInPlaceNewestForNegativeSlots) {
  FrameRing ring;
  ASSERT_EQ(ring.AllocateRing(32, 4), 1);
  auto read = [&ring](int32_t slot, const uint8_t** at, size_t* size) {
    return ring.ReadSlot(slot, [&](const uint8_t* bytes, size_t bytesInSlot) {
      *at = bytes;
      *size = bytesInSlot;
    });
  };
  const uint8_t* at = nullptr;
  size_t size = 0;
  EXPECT_EQ(read(-1, &at, &size), -1) << "no data yet";
  EXPECT_EQ(at, nullptr);
  ReadBuffer buffer(32);
  for (int frame = 1; frame <= 2; ++frame) {
    buffer.Fill(static_cast<uint8_t>(frame));
    ASSERT_TRUE(ring.StoreFrame(buffer.bytes.data(), buffer.bytes.size(), 32, nullptr));
  }
  EXPECT_EQ(read(-1, &at, &size), 1);
  EXPECT_EQ(at, ring.SlotForTest(1));
  EXPECT_EQ(size, 32u);
  EXPECT_EQ(at[31], 2);
  EXPECT_EQ(read(4, &at, &size), 0) << "modulo the slot count";
  EXPECT_EQ(at[0], 1);
}

// The display reads the newest slot where it lies while the transfer thread
// goes on storing: stores into the other slots do not wait, and a store that
// comes round to the held slot waits until the read is over, so a reader
// never sees a frame change under it.
TEST(FrameRing, AStoreWaitsOnlyForTheSlotBeingReadInPlace) {
  FrameRing ring;
  ASSERT_EQ(ring.AllocateRing(16, 3), 1);
  ReadBuffer buffer(16);
  auto store = [&ring, &buffer](uint8_t value) {
    buffer.Fill(value);
    return ring.StoreFrame(buffer.bytes.data(), buffer.bytes.size(), 16, nullptr);
  };
  ASSERT_TRUE(store(1));
  ASSERT_TRUE(store(2));  // slot 1, the newest
  std::atomic<bool> holding{false};
  std::atomic<bool> release{false};
  std::atomic<int> seenFirst{0};
  std::atomic<int> seenLast{0};
  std::thread reader([&] {
    ring.ReadSlot(-1, [&](const uint8_t* bytes, size_t) {
      seenFirst.store(bytes[0]);
      holding.store(true);
      for (int i = 0; i < 500 && !release.load(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      seenLast.store(bytes[15]);
    });
  });
  while (!holding.load()) std::this_thread::yield();
  EXPECT_TRUE(store(3));  // slot 2
  EXPECT_TRUE(store(4));  // slot 0
  std::atomic<bool> stored{false};
  std::thread writer([&] {
    buffer.Fill(5);
    ring.StoreFrame(buffer.bytes.data(), buffer.bytes.size(), 16, nullptr);  // slot 1
    stored.store(true);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(stored.load()) << "the held slot was overwritten during its read";
  release.store(true);
  reader.join();
  writer.join();
  EXPECT_TRUE(stored.load());
  EXPECT_EQ(seenFirst.load(), 2);
  EXPECT_EQ(seenLast.load(), 2);
  EXPECT_EQ(ring.SlotForTest(1)[0], 5);
  EXPECT_EQ(ring.NewestIndex(), 1);
}

// A recording takes the frames that came since it last looked, ending at the
// newest slot: read while frames arrive, the newest slot is always the slot
// of the count's last frame, never one frame behind or ahead of it.
TEST(FrameRing, TheNewestSlotAndTheCountOfFramesAreReadTogetherWhileFramesArrive) {
  FrameRing ring;
  constexpr int32_t kSlots = 7;
  ASSERT_EQ(ring.AllocateRing(16, kSlots), 1);
  ReadBuffer buffer(16);
  buffer.Fill(1);
  std::atomic<bool> done{false};
  std::thread transfer([&] {
    for (int i = 0; i < 200000; ++i) {
      ring.StoreFrame(buffer.bytes.data(), buffer.bytes.size(), 16, nullptr);
    }
    done.store(true);
  });
  int reads = 0;
  int unpaired = 0;
  while (!done.load()) {
    const FrameRing::NewestFrame newest = ring.Newest();
    ++reads;
    if (newest.received > 0 && newest.slot != (newest.received - 1) % kSlots) ++unpaired;
  }
  transfer.join();
  EXPECT_EQ(unpaired, 0) << "of " << reads << " reads";
  EXPECT_EQ(ring.Newest().received, 200000);
}

TEST(FrameRing, HoldsNoDataBeforeTheFirstFrameAndAfterAFailedRead) {
  FrameRing ring;
  int32_t copied = 99;
  EXPECT_TRUE(Copy(ring, -1, &copied).empty());  // no ring at all
  ASSERT_EQ(ring.AllocateRing(16, 3), 1);
  EXPECT_EQ(ring.NewestIndex(), -1);
  EXPECT_TRUE(Copy(ring, 0, &copied).empty());
  EXPECT_EQ(copied, 99);

  ReadBuffer read(16);
  read.Fill(5);
  ASSERT_TRUE(ring.StoreFrame(read.bytes.data(), read.bytes.size(), 16, nullptr));
  ring.ClearHasData();
  EXPECT_EQ(ring.NewestIndex(), -1);
  EXPECT_TRUE(Copy(ring, 0, &copied).empty());
  EXPECT_EQ(ring.SlotForTest(0)[0], 5);  // the bytes stay, only access ends
}

TEST(FrameRing, FreshRingSlotsAreZero) {
  FrameRing ring;
  ASSERT_EQ(ring.AllocateRing(4096, 4), 1);
  for (int32_t slot = 0; slot < 4; ++slot) {
    const uint8_t* bytes = ring.SlotForTest(slot);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4096), std::vector<uint8_t>(4096, 0));
  }
}

TEST(FrameRing, ReallocationStartsOverEmpty) {
  FrameRing ring;
  ASSERT_EQ(ring.AllocateRing(16, 3), 1);
  ReadBuffer read(16);
  read.Fill(9);
  ASSERT_TRUE(ring.StoreFrame(read.bytes.data(), read.bytes.size(), 16, nullptr));
  ASSERT_EQ(ring.AllocateRing(32, 2), 1);
  EXPECT_EQ(ring.FrameBytes(), 32);
  EXPECT_EQ(ring.SlotCount(), 2);
  EXPECT_EQ(ring.WriteIndex(), 0);
  EXPECT_EQ(ring.NewestIndex(), -1);
  EXPECT_EQ(ring.SlotForTest(0)[0], 0);
}

// What one completed read leaves in the slot, for reads that the driver
// reports in every way it can.
struct StoreCase {
  const char* name;
  size_t readFrameBytes;  // frame bytes of the read buffer
  int32_t status;
  uint32_t bytesTransferred;
  bool stored;
  size_t newBytes;  // leading bytes of the 4000-byte slot taken from the read
};

class FrameRingStore : public ::testing::TestWithParam<StoreCase> {};

TEST_P(FrameRingStore, KeepsOnlyBytesThatArrivedInTheBuffer) {
  const StoreCase& c = GetParam();
  FrameRing ring;
  ASSERT_EQ(ring.AllocateRing(4000, 2), 1);
  ReadBuffer old(4000);
  old.Fill(0x11);
  ASSERT_TRUE(ring.StoreFrame(old.bytes.data(), old.bytes.size(), 4000, nullptr));
  ASSERT_TRUE(ring.StoreFrame(old.bytes.data(), old.bytes.size(), 4000, nullptr));
  ASSERT_EQ(ring.WriteIndex(), 0);  // slot 0 holds an older frame of 0x11

  // The read buffer is exactly its own size, so any byte read past it shows
  // under AddressSanitizer.
  ReadBuffer read(c.readFrameBytes);
  read.Fill(0x22, c.status);
  Event signal(true, false);
  EXPECT_EQ(ring.StoreFrame(read.bytes.data(), read.bytes.size(), c.bytesTransferred, &signal),
            c.stored);
  EXPECT_EQ(signal.IsSetForTest(), c.stored);
  EXPECT_EQ(ring.ReceivedCount(), c.stored ? 3 : 2);
  EXPECT_EQ(ring.WriteIndex(), c.stored ? 1 : 0);

  const uint8_t* slot = ring.SlotForTest(0);
  std::vector<uint8_t> expected(4000, c.stored ? 0 : 0x11);
  if (c.stored) {
    std::fill(expected.begin(), expected.begin() + static_cast<long>(c.newBytes), 0x22);
  }
  EXPECT_EQ(std::vector<uint8_t>(slot, slot + 4000), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Reads, FrameRingStore,
    ::testing::Values(StoreCase{"WholeFrame", 4000, 0, 4000, true, 4000},
                      StoreCase{"LongerReadKeepsTheFirstSlotBytes", 4096, 0, 4096, true, 4000},
                      StoreCase{"CutFrameWithPositiveStatusIsStored", 4000, 1, 4000, true, 4000},
                      StoreCase{"ShortReadZeroesTheRestOfTheSlot", 4000, 0, 1000, true, 1000},
                      StoreCase{"ByteCountBeyondTheBufferStopsAtTheBuffer", 2000, 0, 0xFFFFFFF0u,
                                true, 2000},
                      StoreCase{"NegativeStatusStoresNothing", 4000, -1, 4000, false, 0},
                      StoreCase{"ZeroBytesStoreNothing", 4000, 0, 0, false, 0}),
    [](const ::testing::TestParamInfo<StoreCase>& paramInfo) { return paramInfo.param.name; });

TEST(FrameRing, StoreWithoutRingStoresNothing) {
  FrameRing ring;
  ReadBuffer read(16);
  read.Fill(1);
  EXPECT_FALSE(ring.StoreFrame(read.bytes.data(), read.bytes.size(), 16, nullptr));
  EXPECT_FALSE(ring.StoreFrame(read.bytes.data(), 8, 16, nullptr));  // shorter than a header
  EXPECT_EQ(ring.ReceivedCount(), 0);
}

TEST(FrameRing, ReceivedCountResetsForANewTransmission) {
  FrameRing ring;
  ASSERT_EQ(ring.AllocateRing(16, 2), 1);
  ReadBuffer read(16);
  read.Fill(1);
  ring.StoreFrame(read.bytes.data(), read.bytes.size(), 16, nullptr);
  ring.ResetReceivedCount();
  EXPECT_EQ(ring.ReceivedCount(), 0);
  EXPECT_EQ(ring.NewestIndex(), 0);  // the frames themselves stay
}

TEST(FrameRing, RefusesSizesThatAreNotPositiveOrCannotBeHad) {
  const int32_t kMax = std::numeric_limits<int32_t>::max();
  const std::pair<int32_t, int32_t> refused[] = {
      {0, 5}, {-1, 5}, {614400, 0}, {614400, -3}, {kMax, kMax}};
  for (const auto& [frameBytes, slots] : refused) {
    FrameRing ring;
    EXPECT_EQ(ring.AllocateRing(frameBytes, slots), 0) << frameBytes << " x " << slots;
    EXPECT_EQ(ring.SlotCount(), 0);
    EXPECT_EQ(ring.NewestIndex(), -1);
  }
}

// Pages of [begin, begin + bytes) that are in memory.
size_t ResidentPages(const uint8_t* begin, size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  std::vector<unsigned char> map((bytes + page - 1) / page);
  if (mincore(const_cast<uint8_t*>(begin), bytes, map.data()) != 0) return SIZE_MAX;
  size_t resident = 0;
  for (unsigned char m : map) resident += m & 1;
  return resident;
}

TEST(FrameRing, AllocatesTheLargestRingWithoutTouchingIt) {
  // 600 MiB of 614400-byte slots: taken at once, zero without being written,
  // and no page of it is in memory before a frame or a reader uses it.
  constexpr size_t kRingBytes = 629145600;
  FrameRing ring;
  ASSERT_EQ(ring.AllocateRing(614400, 1024), 1);
  EXPECT_EQ(ResidentPages(ring.SlotForTest(0), kRingBytes), 0u);
  EXPECT_EQ(ring.SlotForTest(1023)[614399], 0);
  // A read maps the zero page, a huge one where the ring has huge pages.
  const size_t hugePage = (size_t{2} << 20) / static_cast<size_t>(sysconf(_SC_PAGESIZE));
  EXPECT_LE(ResidentPages(ring.SlotForTest(0), kRingBytes), hugePage);
}

}  // namespace
}  // namespace lumoxa
