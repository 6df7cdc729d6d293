#pragma once
// The isochronous resource manager of the simulated bus: 64 channels, each
// held at most once, and the bandwidth of one 125 us cycle counted in
// allocation units (the time of one byte at S400; a byte takes 2 units at
// S200 and 4 at S100). A reservation stays until it is freed (through any
// handle) or until the handle it was made through is closed, as a bus driver
// cleans up after a closed handle; a bus reset keeps them (the bus driver
// reallocates for its clients). Not locked itself: the bus calls it under its
// own lock.

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "driver/common/iso_bandwidth.h"
#include "protocol/isoch_bandwidth.h"

namespace lumoxa::sim {

class BusManager {
 public:
  static constexpr int kChannelCount = 64;
  // Units a cycle has for isochronous traffic (100 us of the 125 us cycle).
  static constexpr uint32_t kUnitsPerCycle = IsochBandwidth::kUnitsPerCycle;
  // Header, header CRC, data CRC, prefix and gap of every packet, in bytes.
  static constexpr uint32_t kPacketOverheadBytes = kIsoPacketOverheadBytes;

  // Units one packet of payloadBytes costs at a speed flag (1, 2 or 4); 0 for
  // an unknown speed flag.
  static uint32_t PacketUnits(uint32_t payloadBytes, uint32_t speedFlag);
  // The largest isochronous payload a speed carries (1024, 2048, 4096 bytes).
  static uint32_t MaxPayload(uint32_t speedFlag);

  // Who made a reservation: the bus's handle id (0 = nobody in particular).
  using Owner = uint64_t;

  // 0 and the channel is held; kErrorInvalidParameter for a channel outside
  // 0..63; kErrorNoSystemResources when it is already held.
  int32_t AllocateChannel(uint32_t channel, Owner owner = 0);
  // 0, or kErrorInvalidParameter when the channel is not held.
  int32_t FreeChannel(uint32_t channel);

  // 0 and *handle (nonzero); kErrorInvalidParameter for an unknown speed or a
  // zero size; kErrorNoSystemResources when the packet exceeds the speed's
  // payload or the cycle's remaining units.
  int32_t AllocateBandwidth(uint32_t payloadBytes, uint32_t speedFlag, uint32_t* handle,
                            Owner owner = 0);
  // 0, or kErrorInvalidParameter for a handle that is not held.
  int32_t FreeBandwidth(uint32_t handle);

  // Frees every channel and bandwidth reservation made through `owner`
  // (nonzero); returns how many there were.
  size_t ReleaseOwner(Owner owner);

  std::vector<int> HeldChannels() const;
  size_t BandwidthHandleCount() const;
  uint32_t UnitsFree() const;

 private:
  struct Bandwidth {
    uint32_t units = 0;
    Owner owner = 0;
  };
  uint64_t m_channels = 0;  // bit c: channel c held
  std::array<Owner, kChannelCount> m_channelOwners{};
  std::map<uint32_t, Bandwidth> m_bandwidth;  // handle -> reservation
  uint32_t m_unitsUsed = 0;
  uint32_t m_nextHandle = 0x1000;
};

}  // namespace lumoxa::sim
