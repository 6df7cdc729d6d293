#pragma once
// What an isochronous stream costs on the bus: each 125 us cycle has 4915
// bandwidth allocation units for isochronous traffic (one unit is the time
// of one byte at S400; a byte takes 2 units at S200 and 4 at S100), every
// packet adds its header, CRCs, prefix and gap, and a speed carries packets
// of at most 1024, 2048 or 4096 payload bytes (kIsochSpeeds). A stream whose packet does not
// fit is refused by the bus when the transfer starts; these figures say why
// beforehand and what would fit.

#include <cstdint>

namespace lumoxa {

// The bus speeds: the speed code of the camera's ISO_SPEED field and of the
// program's settings (0, 1, 2), the speed flag of the driver's isochronous
// requests (1, 2, 4), the bandwidth units one payload byte takes, and the
// largest payload of one isochronous packet.
struct IsochSpeed {
  uint32_t code;
  uint32_t flag;
  uint32_t megabitsPerSecond;
  uint32_t unitsPerByte;
  uint32_t maxPayloadBytes;
};
inline constexpr IsochSpeed kIsochSpeeds[] = {
    {0, 1, 100, 4, 1024},  // S100
    {1, 2, 200, 2, 2048},  // S200
    {2, 4, 400, 1, 4096},  // S400
};
// Each speed sits at the index of its code, and its flag is the code's bit.
static_assert(kIsochSpeeds[0].code == 0 && kIsochSpeeds[1].code == 1 && kIsochSpeeds[2].code == 2);
static_assert(kIsochSpeeds[1].flag == 1u << kIsochSpeeds[1].code &&
              kIsochSpeeds[2].flag == 1u << kIsochSpeeds[2].code);

class IsochBandwidth {
 public:
  static constexpr uint32_t kUnitsPerCycle = 4915;
  static constexpr uint32_t kPacketOverheadBytes = 32;
  static constexpr uint32_t kCyclesPerSecond = 8000;
  // The largest payload of one isochronous packet at any speed (S400's).
  static constexpr uint32_t kLargestPayload = kIsochSpeeds[2].maxPayloadBytes;

  // Speed code 0 = S100, 1 = S200, 2 = S400 (higher codes count as S400).
  static constexpr const IsochSpeed& Speed(uint32_t speedCode) {
    return kIsochSpeeds[Clamp(speedCode)];
  }
  // The speed of a driver request's speed flag; nullptr for another flag.
  static constexpr const IsochSpeed* SpeedOfFlag(uint32_t speedFlag) {
    for (const IsochSpeed& speed : kIsochSpeeds) {
      if (speed.flag == speedFlag) {
        return &speed;
      }
    }
    return nullptr;
  }
  static constexpr uint32_t MaxPayload(uint32_t speedCode) {
    return Speed(speedCode).maxPayloadBytes;
  }
  static constexpr uint32_t SpeedFlag(uint32_t speedCode) { return Speed(speedCode).flag; }
  static constexpr uint32_t PacketUnits(uint32_t payloadBytes, uint32_t speedCode) {
    return (payloadBytes + kPacketOverheadBytes) * Speed(speedCode).unitsPerByte;
  }
  // Whether one packet of payloadBytes every cycle fits an empty bus.
  static constexpr bool Fits(uint32_t payloadBytes, uint32_t speedCode) {
    return payloadBytes <= MaxPayload(speedCode) &&
           PacketUnits(payloadBytes, speedCode) <= kUnitsPerCycle;
  }
  // The largest payload that fits at a speed.
  static constexpr uint32_t LargestFit(uint32_t speedCode) {
    const uint32_t byUnits = kUnitsPerCycle / Speed(speedCode).unitsPerByte - kPacketOverheadBytes;
    return byUnits < MaxPayload(speedCode) ? byUnits : MaxPayload(speedCode);
  }
  static constexpr uint32_t MegabitsPerSecond(uint32_t speedCode) {
    return Speed(speedCode).megabitsPerSecond;
  }

 private:
  static constexpr uint32_t Clamp(uint32_t speedCode) { return speedCode > 2 ? 2 : speedCode; }
};

}  // namespace lumoxa
