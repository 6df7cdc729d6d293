/*
 * Turns one textual key and value into a change of a CameraConfig. Keys starting with "reg." or
 * "vendor." append a register preset; other keys are matched whole, either with their own parsing
 * or through a shared flag path at the end. Values are parsed or checked before anything is
 * stored, so a rejected option leaves the config as it was.
 */
#include "driver/sim/camera_config.h"

#include <utility>

#include "platform/number_text.h"

namespace lumoxa::sim {

namespace {

bool ParseNumber(std::string_view text, uint32_t& out) { return ParseNumber32(text, &out); }

// Writes out only for a recognised word, so a failed parse leaves the caller's flag alone. An
// empty value counts as true.
bool ParseFlag(std::string_view text, bool& out) {
  if (text.empty() || text == "1" || text == "true" || text == "yes" || text == "on") {
    out = true;
    return true;
  }
  if (text == "0" || text == "false" || text == "no" || text == "off") {
    out = false;
    return true;
  }
  return false;
}

// The command_regs_base entry holds a 24-bit quadlet offset.
constexpr uint32_t kMaxCommandBase = 0xFFFFFFu * 4;

}  // namespace

bool ApplyCameraOption(CameraConfig& config, std::string_view key, std::string_view value) {
  for (const auto& [prefix, space] :
       {std::pair{std::string_view("reg."), PresetRegister::Space::kCommand},
        std::pair{std::string_view("vendor."), PresetRegister::Space::kVendor}}) {
    // The dot is part of the prefix, so the plain key "vendor" does not match here and falls
    // through to the flag keys below.
    if (key.substr(0, prefix.size()) != prefix) {
      continue;
    }
    PresetRegister preset;
    preset.space = space;
    if (!ParseNumber(key.substr(prefix.size()), preset.offset) || preset.offset % 4 != 0 ||
        !ParseNumber(value, preset.value)) {
      return false;
    }
    config.presets.push_back(preset);
    return true;
  }
  if (key == "base") {
    uint32_t base = 0;
    if (!ParseNumber(value, base) || base % 4 != 0 || base > kMaxCommandBase) {
      return false;
    }
    config.commandBase = base;
    return true;
  }
  if (key == "rom") {
    if (value == "normal") {
      config.romShape = RomShape::kNormal;
    } else if (value == "empty") {
      config.romShape = RomShape::kEmpty;
    } else if (value == "short") {
      config.romShape = RomShape::kShort;
    } else if (value == "oversized") {
      config.romShape = RomShape::kOversized;
    } else {
      return false;
    }
    return true;
  }
  if (key == "fail_read" || key == "fail_write") {
    uint32_t offset = 0;
    if (!ParseNumber(value, offset)) {
      return false;
    }
    if (key == "fail_read") {
      config.failRead = true;
      // Rounds down to the start of the containing quadlet: 0x616 becomes 0x614.
      config.failReadOffset = offset & ~3u;
    } else {
      config.failWrite = true;
      config.failWriteOffset = offset & ~3u;
    }
    return true;
  }
  if (key == "one_push_ms") {
    uint32_t ms = 0;
    if (!ParseNumber(value, ms)) {
      return false;
    }
    config.onePushDelayMs = ms;
    return true;
  }
  // Picks the field first so that one ParseFlag call serves the flag keys; a pointer still null at
  // the end means the key is unknown.
  bool* flag = nullptr;
  if (key == "bogus_base") {
    flag = &config.bogusCommandBase;
  } else if (key == "vendor") {
    flag = &config.hasVendorBlock;
  } else if (key == "format7") {
    flag = &config.hasFormat7;
  } else if (key == "short_total_bytes") {
    flag = &config.shortTotalBytes;
  } else if (key == "zero_unit") {
    flag = &config.zeroUnitSize;
  } else if (key == "zero_packet_unit") {
    flag = &config.zeroPacketUnit;
  }
  if (flag == nullptr) {
    return false;
  }
  return ParseFlag(value, *flag);
}

}  // namespace lumoxa::sim
