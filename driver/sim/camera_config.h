#pragma once
// The variants of the simulated Lumoxa camera: a plain struct that SimCamera
// is built from, and the option keys that set it from an option string.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace lumoxa::sim {

// What the configuration ROM blocks look like.
enum class RomShape {
  kNormal,     // unit directory and unit-dependent directory as an IIDC unit has them
  kEmpty,      // both blocks empty
  kShort,      // unit directory of one quadlet: no unit software version quadlet
  kOversized,  // both blocks padded with zero quadlets to kOversizedRomBytes
};

inline constexpr uint32_t kOversizedRomBytes = 4096;

// A register value the camera starts with, as if the host had written it
// before anything else: at a command-register offset (from the command base,
// so Format_7 registers too) or at a vendor-block offset.
struct PresetRegister {
  enum class Space { kCommand, kVendor } space = Space::kCommand;
  uint32_t offset = 0;
  uint32_t value = 0;
};

struct CameraConfig {
  // Byte offset of the command registers in the initial register space
  // (0xFFFF F000 0000). Quadlet-aligned; its quadlet offset fits 24 bits.
  uint32_t commandBase = 0xF00000;
  // The ROM announces a command base where nothing answers (quadlet offset
  // 0xFFFFFF); the registers stay at commandBase.
  bool bogusCommandBase = false;
  RomShape romShape = RomShape::kNormal;

  bool hasVendorBlock = true;  // BASIC_FUNC_INQ bit 31 and the vendor register block
  bool hasFormat7 = true;      // V_FORMAT_INQ bit 24, Format_7 modes 0 to 3

  // Reads (or writes) that touch the quadlet at this offset from the command
  // base fail with an error response. The offset may reach into the Format_7
  // and vendor blocks, which lie above the command registers.
  bool failRead = false;
  uint32_t failReadOffset = 0;
  bool failWrite = false;
  uint32_t failWriteOffset = 0;

  // Bad geometry, for robustness tests:
  bool shortTotalBytes = false;  // TOTAL_BYTES_LO_INQ reports half the bytes the pixels need
  bool zeroUnitSize = false;     // UNIT_SIZE_INQ reads 0 (the camera itself still uses 4 x 2)
  bool zeroPacketUnit = false;   // PACKET_PARA_INQ's unit field reads 0

  // Time a one-push adjustment takes before its bit 26 clears itself.
  uint32_t onePushDelayMs = 100;
  // Written in order when the camera is made (SimCamera::ApplyPresets).
  std::vector<PresetRegister> presets;

  // Clock for the one-push delay; empty means std::chrono::steady_clock.
  std::function<std::chrono::steady_clock::time_point()> clock;
};

// Applies one option key to `config`. Keys (values in decimal or 0x hex;
// flags take 1/0, true/false, yes/no, on/off, or an empty value for 1):
//   base=<byte offset>        command-register base (default 0xF00000)
//   bogus_base=<flag>         ROM announces a command base where nothing answers
//   rom=normal|empty|short|oversized
//   vendor=<flag>             vendor register block present (default 1)
//   format7=<flag>            Format_7 modes present (default 1)
//   fail_read=<offset>        reads touching command base + offset fail
//   fail_write=<offset>       writes touching command base + offset fail
//   short_total_bytes=<flag>  TOTAL_BYTES_LO_INQ smaller than IMAGE_SIZE needs
//   zero_unit=<flag>          UNIT_SIZE_INQ reads 0
//   zero_packet_unit=<flag>   PACKET_PARA_INQ unit reads 0
//   one_push_ms=<ms>          duration of a one-push adjustment
//   reg.<offset>=<value>      command register at that offset starts with value
//   vendor.<offset>=<value>   vendor register at that offset starts with value
//                             (e.g. vendor.0xDC=0x82000000: colour bars on)
// Returns false for an unknown key or a value that does not parse or fit;
// `config` is then unchanged.
bool ApplyCameraOption(CameraConfig& config, std::string_view key, std::string_view value);

}  // namespace lumoxa::sim
