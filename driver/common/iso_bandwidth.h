#pragma once
// Isochronous bandwidth as a bus's resource manager counts it: allocation
// units of one quadlet's time at S1600, so a byte takes one unit at S400,
// two at S200 and four at S100, and every packet also pays for its header,
// CRCs, prefix and gap.

#include <cstdint>

#include "protocol/isoch_bandwidth.h"

namespace lumoxa {

constexpr uint32_t kIsoPacketOverheadBytes = IsochBandwidth::kPacketOverheadBytes;

// Units a speed flag (1, 2, 4 = S100, S200, S400) gives a payload byte; 0 for
// another flag.
constexpr uint32_t IsoUnitsPerByte(uint32_t speedFlag) {
  const IsochSpeed* speed = IsochBandwidth::SpeedOfFlag(speedFlag);
  return speed != nullptr ? speed->unitsPerByte : 0;
}

// The largest isochronous payload a speed carries (1024, 2048, 4096 bytes); 0
// for an unknown flag.
constexpr uint32_t IsoMaxPayload(uint32_t speedFlag) {
  const IsochSpeed* speed = IsochBandwidth::SpeedOfFlag(speedFlag);
  return speed != nullptr ? speed->maxPayloadBytes : 0;
}

// Units one packet of payloadBytes costs (0 for an unknown speed flag).
constexpr uint32_t IsoPacketUnits(uint32_t payloadBytes, uint32_t speedFlag) {
  const uint64_t units =
      (uint64_t{payloadBytes} + kIsoPacketOverheadBytes) * IsoUnitsPerByte(speedFlag);
  return units > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(units);
}

}  // namespace lumoxa
