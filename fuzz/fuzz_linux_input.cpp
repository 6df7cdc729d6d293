// What the kernel hands the Linux backend, as the fuzzer's bytes: a node's
// configuration ROM (quadlets in host order) for the ROM cutter, and a run of
// received isochronous packets (sy field, length, payload) for the frame
// assembler, with and without sy synchronisation.
//
// Input: byte 0 chooses (even: ROM, odd: packets); for packets, bytes 1-2
// give the frame size (1 to 65536) and each packet is a byte (sy in the low
// nibble, bit 4: a gap before it), a byte of length, then that many bytes.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/linux/config_rom.h"
#include "driver/linux/frame_assembler.h"

namespace {

using namespace lumoxa::linux_fw;

void Rom(const uint8_t* data, size_t size) {
  std::vector<uint32_t> quadlets(size / 4);
  if (!quadlets.empty()) std::memcpy(quadlets.data(), data, quadlets.size() * 4);
  const ConfigRom rom = ConfigRom::Parse(quadlets.data(), quadlets.size());
  // Every block is whole quadlets of the ROM.
  if (rom.UnitDirectory().size() % 4 != 0 || rom.UnitDirectory().size() > size) __builtin_trap();
  if (rom.UnitDependentDirectory().size() > size || rom.BusInfoBlock().size() > size)
    __builtin_trap();
}

void Packets(const uint8_t* data, size_t size) {
  if (size < 3) return;
  const uint32_t frameBytes = 1u + (uint32_t{data[1]} | uint32_t{data[2]} << 8);
  for (const bool sync : {true, false}) {
    FrameAssembler assembler;
    if (!assembler.Reset(frameBytes, sync, 1)) return;
    size_t at = 3;
    while (at + 2 <= size) {
      const uint8_t head = data[at];
      const uint32_t length = std::min<size_t>(data[at + 1], size - at - 2);
      if (head & 0x10) assembler.Gap();
      if (assembler.Packet(head & 0xF, data + at + 2, length) > 0) {
        volatile uint8_t first = assembler.Frame()[0];
        volatile uint8_t last = assembler.Frame()[assembler.FrameBytes() - 1];
        (void)first;
        (void)last;
      }
      at += 2 + length;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    Rom(data + 1, size - 1);
  } else {
    Packets(data, size);
  }
  return 0;
}
