// FrameRing::StoreFrame with read buffers whose size, status word and byte
// count the fuzzer chooses, and CopyRingFrame of any slot: nothing is read
// or written outside the read buffer, the ring or the destination, and a
// stored slot holds exactly what arrived followed by zeros.
//
// Input: slot bytes (2 bytes, 1 to 65536), slot count (1 byte, 1 to 8), then
// records of read-buffer size (2 bytes), bytes transferred (4), status (4),
// a slot to copy (1), and the buffer's bytes from offset 12.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/byte_order.h"
#include "stream/frame_ring.h"

namespace {

using namespace lumoxa;

constexpr size_t kRecordBytes = 11;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  const int32_t slotBytes = static_cast<int32_t>(LoadLe16(data, 0)) + 1;
  const int32_t slots = data[2] % 8 + 1;
  FrameRing ring;
  if (ring.AllocateRing(slotBytes, slots) != 1) __builtin_trap();
  size_t at = 3;
  int32_t stored = 0;
  while (at + kRecordBytes <= size) {
    const size_t bufferBytes = LoadLe16(data, at);
    const uint32_t transferred = LoadLe32(data, at + 2);
    const uint32_t status = LoadLe32(data, at + 6);
    const int8_t copySlot = static_cast<int8_t>(data[at + 10]);
    at += kRecordBytes;
    // Exactly bufferBytes, so that any read beyond it is caught.
    std::vector<uint8_t> buffer(bufferBytes);
    if (bufferBytes >= 8) StoreLe32(buffer.data(), 4, status);
    if (bufferBytes > 12) {
      const size_t body = std::min(bufferBytes - 12, size - at);
      std::memcpy(buffer.data() + 12, data + at, body);
      at += body;
    }
    const int32_t index = ring.WriteIndex();
    if (ring.StoreFrame(buffer.empty() ? nullptr : buffer.data(), buffer.size(), transferred,
                        nullptr)) {
      ++stored;
      // The slot holds what arrived (never more than the buffer's frame
      // area), then zeros.
      const uint8_t* slot = ring.SlotForTest(index);
      const size_t area = bufferBytes >= 16 ? bufferBytes - 16 : 0;
      const size_t arrived = std::min<size_t>({transferred, area, static_cast<size_t>(slotBytes)});
      if (std::memcmp(slot, buffer.data() + 12, arrived) != 0) __builtin_trap();
      for (size_t i = arrived; i < static_cast<size_t>(slotBytes); ++i) {
        if (slot[i] != 0) __builtin_trap();
      }
      if (static_cast<int32_t>(status) < 0 || transferred == 0) __builtin_trap();
    }
    std::vector<uint8_t> out(static_cast<size_t>(slotBytes));
    int32_t copied = -1;
    if (ring.CopyRingFrame(out.data(), copySlot, &copied) == 1) {
      if (copied < 0 || copied >= slots || stored == 0) __builtin_trap();
    }
  }
  if (ring.ReceivedCount() != stored) __builtin_trap();
  return 0;
}
