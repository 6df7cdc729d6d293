// FakeKernel: asynchronous transactions and the isochronous resource manager.

#include <linux/firewire-cdev.h>
#include <linux/firewire-constants.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "platform/byte_order.h"
#include "tests/driver_linux/fake/fake_kernel.h"
#include "tests/driver_linux/fake/fake_kernel_parts.h"
#include "tests/driver_linux/fake/fake_rom.h"

namespace lumoxa::linux_fw {

using namespace fake_parts;

// --- asynchronous transactions ---------------------------------------------

int FakeKernel::SendRequestLocked(Descriptor& d, Device& device, void* argument) {
  // The outcome comes as a response event. A return of 0 says only that the request was accepted,
  // and -EINVAL means that no event follows.
  fw_cdev_send_request send;
  std::memcpy(&send, argument, sizeof send);
  const bool quadlet =
      send.tcode == TCODE_READ_QUADLET_REQUEST || send.tcode == TCODE_WRITE_QUADLET_REQUEST;
  const bool read =
      send.tcode == TCODE_READ_QUADLET_REQUEST || send.tcode == TCODE_READ_BLOCK_REQUEST;
  const bool write =
      send.tcode == TCODE_WRITE_QUADLET_REQUEST || send.tcode == TCODE_WRITE_BLOCK_REQUEST;
  // Quadlet requests must be exactly 4 bytes long, blocks 1 to 4096, and a write needs data to
  // read from.
  if ((!read && !write) || send.length == 0 || (quadlet && send.length != 4) ||
      send.length > 4096 || (write && send.data == 0))
    return -EINVAL;
  if (!device.node) return -EINVAL;  // the fake's host answers no transactions
  // Counts accepted requests, including those that are then answered with an error.
  ++m_requestsSent;
  fw_cdev_event_response response{};
  response.closure = send.closure;
  response.type = FW_CDEV_EVENT_RESPONSE;
  std::vector<uint8_t> data(read ? send.length : 0, 0);
  uint64_t delayNs = 0;
  // The request goes to the descriptor's own device, whatever the
  // destination: the kernel sends it to that device's node ID.
  if (send.generation != m_generation) {
    response.rcode = RCODE_GENERATION;
  } else if (m_resetDuring > 0) {
    --m_resetDuring;
    // The reset happens before the response is queued, and the request does not reach the node.
    BusResetLocked();
    response.rcode = RCODE_GENERATION;
  } else if (!device.onBus) {
    response.rcode = RCODE_NO_ACK;
  } else if (m_answerCount > 0) {
    --m_answerCount;
    response.rcode = m_answerRcode;
  } else if (m_dropResponses > 0) {
    // The node never sees a dropped request; the asker hears of it once the split timeout has
    // passed.
    --m_dropResponses;
    response.rcode = RCODE_CANCELLED;
    delayNs = MsToNs(m_splitTimeoutMs);
  } else {
    // The node acts now even if the answer is delayed, so a write that is later reported as
    // cancelled has still taken effect.
    const bool ok =
        read ? device.node->ReadBlock(send.offset, data.data(), send.length)
             : device.node->WriteBlock(
                   send.offset, reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(send.data)),
                   send.length);
    response.rcode = ok ? RCODE_COMPLETE : RCODE_ADDRESS_ERROR;
    if (m_delayResponses > 0) {
      --m_delayResponses;
      delayNs = MsToNs(m_delayMs);
      // An answer later than the split timeout never reaches the asker.
      if (m_delayMs >= m_splitTimeoutMs) {
        // With a delay of 200 ms and a split timeout of 100 ms the asker gets a cancelled response
        // after 100 ms.
        response.rcode = RCODE_CANCELLED;
        delayNs = MsToNs(m_splitTimeoutMs);
      }
    }
  }
  // Only a completed read carries data; the buffer sized for it is dropped on failure so that the
  // length becomes 0.
  if (response.rcode != RCODE_COMPLETE) data.clear();
  response.length = static_cast<uint32_t>(data.size());
  std::vector<uint8_t> bytes(offsetof(fw_cdev_event_response, data) + data.size());
  std::memcpy(bytes.data(), &response, offsetof(fw_cdev_event_response, data));
  if (!data.empty())
    std::memcpy(bytes.data() + offsetof(fw_cdev_event_response, data), data.data(), data.size());
  if (delayNs == 0) {
    // Without a delay the event is queued before the ioctl returns.
    PushLocked(d, std::move(bytes));
  } else {
    // Later holds a descriptor number, not a pointer, so the number is searched for by the
    // descriptor's address.
    int fd = -1;
    for (auto& [f, desc] : m_fds)
      if (desc.get() == &d) fd = f;
    m_later.push_back({NowNs() + delayNs, fd, std::move(bytes)});
  }
  return 0;
}

// --- the isochronous resource manager --------------------------------------

int FakeKernel::IsoResourceLocked(Descriptor& d, Device& device, bool allocate, void* argument) {
  // Allocating and freeing take the same struct. The handle is returned through it at once, while
  // the result follows as an event.
  fw_cdev_allocate_iso_resource request;
  std::memcpy(&request, argument, sizeof request);
  if ((request.channels == 0 && request.bandwidth == 0) || request.bandwidth > kBandwidthUnits)
    return -EINVAL;
  request.handle = ++m_resourceHandles;
  std::memcpy(argument, &request, sizeof request);
  // Leaves before the registers are touched: a request whose answer is dropped reserves or frees
  // nothing.
  if (m_dropResourceAnswers > 0) {
    --m_dropResourceAnswers;
    return 0;
  }
  fw_cdev_event_iso_resource answer{};
  answer.closure = request.closure;
  answer.type =
      allocate ? FW_CDEV_EVENT_ISO_RESOURCE_ALLOCATED : FW_CDEV_EVENT_ISO_RESOURCE_DEALLOCATED;
  answer.handle = request.handle;
  // -1 stands when no channel is involved, as in a request for bandwidth alone; errors are put in
  // this field as negative errno values.
  answer.channel = -1;
  answer.bandwidth = 0;
  if (!device.onBus) {
    // Run in the generation the device was last seen in: a stale one.
    answer.channel = -EAGAIN;
  } else if (allocate) {
    int channel = -1;
    bool ok = !m_irmBusy;
    if (ok && request.channels != 0) {
      // Takes the lowest channel that is both asked for and available: with channels 2 and 3 asked
      // for and 2 taken, it is 3.
      for (int c = 0; c < 64 && channel < 0; ++c)
        if ((request.channels >> c & 1) && (m_channelsAvailable >> c & 1)) channel = c;
      ok = channel >= 0;
    }
    // Checked before anything is taken, so a request gets both channel and bandwidth or neither.
    if (ok && request.bandwidth > m_bandwidthAvailable) ok = false;
    if (ok) {
      if (channel >= 0) m_channelsAvailable &= ~(uint64_t{1} << channel);
      m_bandwidthAvailable -= request.bandwidth;
      Grant grant;
      grant.channels = channel >= 0 ? uint64_t{1} << channel : 0;
      grant.units = request.bandwidth;
      m_grants.push_back(grant);
      answer.channel = channel;
      answer.bandwidth = static_cast<int32_t>(request.bandwidth);
    } else {
      answer.channel = -EBUSY;
    }
  } else {
    // The compare-swap the kernel makes: a channel that is available already
    // and units beyond the initial value are not freed.
    for (int c = 0; c < 64; ++c) {
      const uint64_t bit = uint64_t{1} << c;
      // Skips channels that were not asked for or are free already; at most one channel, the
      // lowest that fits, is freed per request.
      if (!(request.channels & bit) || (m_channelsAvailable & bit)) continue;
      m_channelsAvailable |= bit;
      answer.channel = c;
      break;
    }
    // With 50 units held, giving back 100 would pass the initial value, so the register stays as
    // it is and the answer says 0.
    if (request.bandwidth != 0 && m_bandwidthAvailable + request.bandwidth <= kBandwidthUnits) {
      m_bandwidthAvailable += request.bandwidth;
      answer.bandwidth = static_cast<int32_t>(request.bandwidth);
    }
    // Was it this client's to free, in this generation?
    bool ours = true;
    // Ownership is judged after the registers have changed: a foreign free takes effect all the
    // same, and is only counted and reported.
    if (request.channels != 0) {
      auto g = std::find_if(m_grants.begin(), m_grants.end(),
                            [&](const Grant& x) { return (x.channels & request.channels) != 0; });
      if (g == m_grants.end()) {
        ours = false;
      } else {
        g->channels &= ~request.channels;
      }
    }
    if (request.bandwidth != 0) {
      // Units are matched by their exact number, independently of the channel, so the grant found
      // may differ from the one above.
      auto g = std::find_if(m_grants.begin(), m_grants.end(),
                            [&](const Grant& x) { return x.units == request.bandwidth; });
      if (g == m_grants.end()) {
        ours = false;
      } else {
        g->units = 0;
      }
    }
    // A grant goes once both its parts are freed; one with a part left stays for a later request.
    m_grants.erase(std::remove_if(m_grants.begin(), m_grants.end(),
                                  [](const Grant& x) { return x.channels == 0 && x.units == 0; }),
                   m_grants.end());
    if (!ours) {
      ++m_foreignFrees;
      std::fprintf(stderr,
                   "fake kernel: a free of channels %s, %u units this client did not allocate in "
                   "generation %u\n",
                   Hex(request.channels, 16).c_str(), request.bandwidth, m_generation);
    }
  }
  PushLocked(d, EventBytes(answer));
  return 0;
}

}  // namespace lumoxa::linux_fw
