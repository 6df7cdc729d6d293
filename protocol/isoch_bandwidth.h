#pragma once
// What an isochronous stream costs on the bus: each 125 us cycle has 4915
// bandwidth allocation units for isochronous traffic (one unit is the time
// of one byte at S400; a byte takes 2 units at S200 and 4 at S100), every
// packet adds its header, CRCs, prefix and gap, and a speed carries packets
// of at most 1024, 2048 or 4096 payload bytes. A stream whose packet does not
// fit is refused by the bus when the transfer starts; these figures say why
// beforehand and what would fit.

#include <cstdint>

namespace lumoxa {

class IsochBandwidth {
 public:
  static constexpr uint32_t kUnitsPerCycle = 4915;
  static constexpr uint32_t kPacketOverheadBytes = 32;
  static constexpr uint32_t kCyclesPerSecond = 8000;

  // Speed code 0 = S100, 1 = S200, 2 = S400 (higher codes count as S400).
  static uint32_t MaxPayload(uint32_t speedCode) { return 1024u << Clamp(speedCode); }
  static uint32_t PacketUnits(uint32_t payloadBytes, uint32_t speedCode) {
    return (payloadBytes + kPacketOverheadBytes) * (4u >> Clamp(speedCode));
  }
  // Whether one packet of payloadBytes every cycle fits an empty bus.
  static bool Fits(uint32_t payloadBytes, uint32_t speedCode) {
    return payloadBytes <= MaxPayload(speedCode) &&
           PacketUnits(payloadBytes, speedCode) <= kUnitsPerCycle;
  }
  // The largest payload that fits at a speed.
  static uint32_t LargestFit(uint32_t speedCode) {
    const uint32_t byUnits = kUnitsPerCycle / (4u >> Clamp(speedCode)) - kPacketOverheadBytes;
    return byUnits < MaxPayload(speedCode) ? byUnits : MaxPayload(speedCode);
  }
  static uint32_t MegabitsPerSecond(uint32_t speedCode) { return 100u << Clamp(speedCode); }

 private:
  static uint32_t Clamp(uint32_t speedCode) { return speedCode > 2 ? 2 : speedCode; }
};

}  // namespace lumoxa
