// LinuxBus: channels and bandwidth at the bus's isochronous resource manager.
//
// The kernel's ALLOCATE/DEALLOCATE_ISO_RESOURCE_ONCE run lock transactions
// on the resource manager's BANDWIDTH_AVAILABLE and CHANNELS_AVAILABLE in
// the device's generation at the time. A bus reset sets those registers back
// to their initial values: every reservation ends with its generation, and
// another talker may take the same units or channel at once. So each
// reservation records its generation, and one of an earlier generation is
// never freed: a free would hand back what is now someone else's.

#include <linux/firewire-cdev.h>

#include <algorithm>
#include <chrono>

#include "driver/common/iso_bandwidth.h"
#include "driver/linux/linux_bus.h"
#include "driver/linux/linux_bus_parts.h"
#include "platform/byte_order.h"
#include "protocol/request_layouts.h"

namespace lumoxa::linux_fw {

using namespace bus_parts;

uint32_t LinuxBus::CurrentGenerationLocked(uint32_t card) {
  Node* node = AnyNodeOnCardLocked(card);
  if (!node) {
    return 0;
  }
  // The bus-reset events read so far may lag the kernel: its own record says.
  fw_cdev_event_bus_reset reset{};
  fw_cdev_get_info info{};
  info.version = kCdevAbiVersion;
  info.bus_reset = Pointer(&reset);
  if (m_kernel->Ioctl(node->fd, FW_CDEV_IOC_GET_INFO, &info) < 0) {
    return 0;
  }
  return reset.generation;
}

int32_t LinuxBus::AllocateLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                                 uint64_t channels, uint32_t bandwidth, int32_t* channel,
                                 int32_t* units, uint32_t* generation) {
  Node* node = NodeLocked(handle.path);
  if (!node || !node->present) {
    return kErrorDeviceNotConnected;
  }
  auto waiter = NewWaiterLocked(*node);
  waiter->allocation = true;
  fw_cdev_allocate_iso_resource request{};
  request.closure = waiter->closure;
  request.channels = channels;
  request.bandwidth = bandwidth;
  const int rc = m_kernel->Ioctl(node->fd, FW_CDEV_IOC_ALLOCATE_ISO_RESOURCE_ONCE, &request);
  if (rc < 0) {
    m_waiters.erase(waiter->closure);
    return ErrorOfErrno(rc);
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(m_config.resourceTimeoutMs);
  if (!WaitLocked(lock, waiter, deadline)) {
    Node* n = NodeLocked(waiter->path);
    if (!n || !n->present) {
      return kErrorDeviceNotConnected;
    }
    return m_started ? kErrorSemTimeout : kErrorOperationAborted;
  }
  *channel = waiter->channel;
  *units = waiter->bandwidth;
  *generation = waiter->generation;
  return kErrorSuccess;
}

void LinuxBus::ReleaseLocked(uint32_t card, uint32_t generation, uint64_t channels,
                             uint32_t bandwidth, std::unique_lock<std::mutex>* lock) {
  // The card is gone, and its resource manager's records with it; or a bus
  // reset ended the reservation already.
  if (generation == 0 || CurrentGenerationLocked(card) != generation) {
    return;
  }
  Node* node = AnyNodeOnCardLocked(card);
  if (!node) {
    return;
  }
  auto waiter = NewWaiterLocked(*node);
  // Nobody waits for a free at a close: its answer is thrown away.
  waiter->abandoned = lock == nullptr;
  fw_cdev_allocate_iso_resource request{};
  request.closure = waiter->closure;
  request.channels = channels;
  request.bandwidth = bandwidth;
  if (m_kernel->Ioctl(node->fd, FW_CDEV_IOC_DEALLOCATE_ISO_RESOURCE_ONCE, &request) < 0) {
    m_waiters.erase(waiter->closure);
    return;
  }
  // The program's own free is waited for, so that its next allocation
  // cannot overtake it in the kernel's queue of resource work.
  if (lock) {
    WaitLocked(
        *lock, waiter,
        std::chrono::steady_clock::now() + std::chrono::milliseconds(m_config.resourceTimeoutMs));
  }
}

void LinuxBus::ReleaseHandleReservationsLocked(uint64_t handle) {
  for (auto it = m_channels.begin(); it != m_channels.end();) {
    if (it->owner != handle) {
      ++it;
      continue;
    }
    ReleaseLocked(it->card, it->generation, uint64_t{1} << it->channel, 0);
    ++m_releasedAtClose;
    it = m_channels.erase(it);
  }
  for (auto it = m_bandwidth.begin(); it != m_bandwidth.end();) {
    if (it->second.owner != handle) {
      ++it;
      continue;
    }
    ReleaseLocked(it->second.card, it->second.generation, 0, it->second.units);
    ++m_releasedAtClose;
    it = m_bandwidth.erase(it);
  }
}

LinuxBus::Outcome LinuxBus::AllocBandwidthLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                                                 IoRequest& request) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < kBandwidthBytes) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const uint32_t payload = LoadLe32(buf, kBandwidthOffsetBytesPerPacket);
  const uint32_t speed = LoadLe32(buf, kBandwidthOffsetSpeed);
  if (IsoMaxPayload(speed) == 0 || payload == 0) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  if (payload > IsoMaxPayload(speed)) {
    return Outcome::Error(kErrorNoSystemResources);
  }
  const uint32_t units = IsoPacketUnits(payload, speed);
  int32_t channel = -1, granted = 0;
  uint32_t generation = 0;
  const int32_t rc = AllocateLocked(lock, handle, 0, units, &channel, &granted, &generation);
  if (rc != kErrorSuccess) {
    return Outcome::Error(rc);
  }
  if (granted != static_cast<int32_t>(units)) {
    return Outcome::Error(kErrorNoSystemResources);
  }
  Node* node = NodeLocked(handle.path);
  const uint32_t card = node ? node->card : 0;
  if (!HandleOpenLocked(handle.id) || !node) {
    // Closed while the resource manager answered: the handle holds nothing.
    ReleaseLocked(card, generation, 0, units);
    return Outcome::Error(kErrorOperationAborted);
  }
  Bandwidth reservation;
  reservation.units = units;
  reservation.card = card;
  reservation.generation = generation;
  reservation.owner = handle.id;
  const uint32_t id = m_nextBandwidth++;
  m_bandwidth[id] = reservation;
  StoreLe32(buf, kBandwidthOffsetHandle, id);
  return Outcome::Done(static_cast<uint32_t>(kBandwidthBytes));
}

LinuxBus::Outcome LinuxBus::FreeBandwidthLocked(std::unique_lock<std::mutex>& lock,
                                                Handle& /*handle*/, IoRequest& request) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < kFreeBytes) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  auto it = m_bandwidth.find(LoadLe32(buf, kFreeOffsetHandle));
  if (it == m_bandwidth.end()) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const Bandwidth reservation = it->second;
  m_bandwidth.erase(it);
  // Either way the handle holds nothing any more.
  ReleaseLocked(reservation.card, reservation.generation, 0, reservation.units, &lock);
  return Outcome::Done(0);
}

LinuxBus::Outcome LinuxBus::AllocChannelLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                                               IoRequest& request) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < kChannelBytes) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const uint32_t wanted = LoadLe32(buf, kChannelOffsetChannel);
  if (wanted >= 64) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  Node* node = NodeLocked(handle.path);
  if (!node || !node->present) {
    return Outcome::Error(kErrorDeviceNotConnected);
  }
  const uint32_t card = node->card;
  const uint32_t known = CurrentGenerationLocked(card);
  for (auto& c : m_channels) {
    if (c.card == card && c.channel == static_cast<int>(wanted) && c.generation == known) {
      return Outcome::Error(kErrorNoSystemResources);
    }
  }
  int32_t channel = -1, units = 0;
  uint32_t generation = 0;
  const int32_t rc =
      AllocateLocked(lock, handle, uint64_t{1} << wanted, 0, &channel, &units, &generation);
  if (rc != kErrorSuccess) {
    return Outcome::Error(rc);
  }
  if (channel != static_cast<int32_t>(wanted)) {
    return Outcome::Error(kErrorNoSystemResources);
  }
  if (!HandleOpenLocked(handle.id)) {
    ReleaseLocked(card, generation, uint64_t{1} << wanted, 0);
    return Outcome::Error(kErrorOperationAborted);
  }
  // A reservation of the same channel from an earlier generation is gone.
  m_channels.erase(std::remove_if(m_channels.begin(), m_channels.end(),
                                  [&](const Channel& c) {
                                    return c.card == card && c.channel == channel &&
                                           c.generation != generation;
                                  }),
                   m_channels.end());
  m_channels.push_back({static_cast<int>(wanted), card, generation, handle.id});
  return Outcome::Done(static_cast<uint32_t>(kChannelBytes));
}

LinuxBus::Outcome LinuxBus::FreeChannelLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                                              IoRequest& request) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < kFreeBytes) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const uint32_t wanted = LoadLe32(buf, kFreeOffsetHandle);
  Node* node = NodeLocked(handle.path);
  auto it = std::find_if(m_channels.begin(), m_channels.end(), [&](const Channel& c) {
    return c.channel == static_cast<int>(wanted) && (!node || c.card == node->card);
  });
  if (it == m_channels.end()) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const Channel reservation = *it;
  m_channels.erase(it);
  ReleaseLocked(reservation.card, reservation.generation, uint64_t{1} << reservation.channel, 0,
                &lock);
  return Outcome::Done(0);
}

}  // namespace lumoxa::linux_fw
