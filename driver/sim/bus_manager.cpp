/*
 * Books channels and cycle bandwidth for the simulated bus. Channels sit in a 64-bit mask with an
 * owner array beside it, bandwidth in a map from handle to units. m_unitsUsed has to equal the sum
 * of the units in that map, so whatever adds or erases an entry adjusts both. Freeing by channel
 * or handle does not look at the owner, while ReleaseOwner sweeps up what one owner still holds.
 */
#include "driver/sim/bus_manager.h"

#include "driver/common/iso_bandwidth.h"
#include "platform/error_codes.h"

namespace lumoxa::sim {

uint32_t BusManager::PacketUnits(uint32_t payloadBytes, uint32_t speedFlag) {
  return IsoPacketUnits(payloadBytes, speedFlag);
}

uint32_t BusManager::MaxPayload(uint32_t speedFlag) { return IsoMaxPayload(speedFlag); }

int32_t BusManager::AllocateChannel(uint32_t channel, Owner owner) {
  if (channel >= kChannelCount) {
    return kErrorInvalidParameter;
  }
  // The 64-bit 1 matters, since shifting an int by 32 or more is undefined; the range check above
  // keeps the shift below 64.
  uint64_t bit = uint64_t{1} << channel;
  if (m_channels & bit) {
    return kErrorNoSystemResources;
  }
  m_channels |= bit;
  m_channelOwners[channel] = owner;
  return kErrorSuccess;
}

int32_t BusManager::FreeChannel(uint32_t channel) {
  if (channel >= kChannelCount) {
    return kErrorInvalidParameter;
  }
  uint64_t bit = uint64_t{1} << channel;
  if (!(m_channels & bit)) {
    return kErrorInvalidParameter;
  }
  m_channels &= ~bit;
  m_channelOwners[channel] = 0;
  return kErrorSuccess;
}

int32_t BusManager::AllocateBandwidth(uint32_t payloadBytes, uint32_t speedFlag, uint32_t* handle,
                                      Owner owner) {
  if (IsoUnitsPerByte(speedFlag) == 0 || payloadBytes == 0) {
    return kErrorInvalidParameter;
  }
  if (payloadBytes > MaxPayload(speedFlag)) {
    return kErrorNoSystemResources;
  }
  uint32_t units = PacketUnits(payloadBytes, speedFlag);
  // This test keeps m_unitsUsed within the cycle, so the subtraction cannot wrap. With 100 units
  // left, a packet of 100 fits and one of 101 is refused.
  if (units > kUnitsPerCycle - m_unitsUsed) {
    return kErrorNoSystemResources;
  }
  uint32_t h = m_nextHandle++;
  // Handles are nonzero, so 0 is skipped when the counter wraps.
  if (h == 0) {
    h = m_nextHandle++;
  }
  m_bandwidth[h] = Bandwidth{units, owner};
  m_unitsUsed += units;
  *handle = h;
  return kErrorSuccess;
}

int32_t BusManager::FreeBandwidth(uint32_t handle) {
  auto it = m_bandwidth.find(handle);
  if (it == m_bandwidth.end()) {
    return kErrorInvalidParameter;
  }
  m_unitsUsed -= it->second.units;
  m_bandwidth.erase(it);
  return kErrorSuccess;
}

size_t BusManager::ReleaseOwner(Owner owner) {
  // Owner 0 marks reservations of nobody in particular; without this exit they would all be freed
  // together.
  if (owner == 0) {
    return 0;
  }
  size_t released = 0;
  for (uint32_t c = 0; c < kChannelCount; ++c) {
    const uint64_t bit = uint64_t{1} << c;
    if ((m_channels & bit) && m_channelOwners[c] == owner) {
      m_channels &= ~bit;
      m_channelOwners[c] = 0;
      ++released;
    }
  }
  for (auto it = m_bandwidth.begin(); it != m_bandwidth.end();) {
    if (it->second.owner == owner) {
      m_unitsUsed -= it->second.units;
      // The units are taken off first because erase destroys the entry; it returns the next one,
      // so the loop does not advance here.
      it = m_bandwidth.erase(it);
      ++released;
    } else {
      ++it;
    }
  }
  return released;
}

std::vector<int> BusManager::HeldChannels() const {
  std::vector<int> out;
  for (int c = 0; c < kChannelCount; ++c) {
    if (m_channels & (uint64_t{1} << c)) {
      out.push_back(c);
    }
  }
  return out;
}

size_t BusManager::BandwidthHandleCount() const { return m_bandwidth.size(); }

uint32_t BusManager::UnitsFree() const { return kUnitsPerCycle - m_unitsUsed; }

}  // namespace lumoxa::sim
