// FakeKernel: receive contexts, and the engine: the talkers, late answers
// and the shut-down of devices after their grace period.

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

// --- isochronous reception -------------------------------------------------

int FakeKernel::CreateContextLocked(Descriptor& d, void* argument) {
  // The ioctl argument is worked on as a local copy and written back only on success, so a refused
  // call leaves the caller's struct as it was.
  fw_cdev_create_iso_context create;
  std::memcpy(&create, argument, sizeof create);
  if (d.hasContext) return -EBUSY;  // one context per descriptor
  // Each received packet takes a slot of header_size bytes that begins with its 4-byte header, so
  // smaller or uneven sizes are refused.
  if (create.type != FW_CDEV_ISO_CONTEXT_RECEIVE || create.header_size < 4 ||
      (create.header_size & 3) != 0 || create.channel > 63 || create.speed > kMaxSpeedCode)
    return -EINVAL;
  // The scan covers the descriptors of all devices; d itself cannot count, as it has no context
  // yet.
  size_t contexts = 0;
  for (auto& [fd, f] : m_fds) {
    if (!f->hasContext) continue;
    ++contexts;
    // The controller gives each channel to one receive context.
    if (f->channel == create.channel) return -EBUSY;
  }
  if (contexts >= kMaxContexts) return -EBUSY;
  d.hasContext = true;
  d.channel = create.channel;
  d.headerSize = create.header_size;
  d.closure = create.closure;
  // The handle can be constant because a descriptor holds at most one context; queueing and
  // starting refuse any other value.
  create.handle = 0;
  std::memcpy(argument, &create, sizeof create);
  return 0;
}

int FakeKernel::QueueIsoLocked(Descriptor& d, void* argument) {
  // Progress is reported through the struct and not the return value: packets and data move
  // forward, size shrinks, and a call that took nothing still returns 0.
  fw_cdev_queue_iso queue;
  std::memcpy(&queue, argument, sizeof queue);
  if (!d.hasContext || queue.handle != 0 || queue.size % 4 != 0) return -EINVAL;
  uint8_t* data = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(queue.data));
  // The buffer the data lies in: the descriptor's own mapping.
  auto map = m_maps.find(d.map);
  if (map == m_maps.end() || data < map->first || data > map->first + map->second.second)
    return -EFAULT;
  // One past the mapping's last byte; a payload may end exactly here.
  uint8_t* const end = map->first + map->second.second;
  const uint32_t* controls =
      reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(queue.packets));
  const uint32_t count = queue.size / 4;
  uint32_t taken = 0;
  // While refusing, no control word is taken and the struct goes back with its values unchanged.
  // One counter is used up per call, the other condition lasts until enough packets were lost.
  if (m_refuseQueues > 0 || m_packetsLost < m_refuseUntilLost) {
    if (m_refuseQueues > 0) --m_refuseQueues;
  } else {
    for (; taken < count; ++taken) {
      const uint32_t control = controls[taken];
      const uint32_t payload = control & 0xFFFF;
      const uint32_t headerLength = control >> 24;
      // Each control word stands for header_length / header_size packets
      // sharing the payload evenly.
      if (headerLength == 0 || headerLength % d.headerSize != 0) return -EINVAL;
      // With a header size of 4, a control word with header length 16 and payload 256 stands for 4
      // packets of 64 bytes, at data + 0, 64, 128 and 192.
      const uint32_t packets = headerLength / d.headerSize;
      if (payload % packets != 0) return -EINVAL;
      if (data + payload > end) return -EFAULT;
      for (uint32_t p = 0; p < packets; ++p) {
        Queued q;
        q.data = data + p * (payload / packets);
        q.payload = payload / packets;
        // Only the last packet of a control word interrupts and only the first waits for sync, so
        // the flags act once per word, not once per packet.
        q.interrupt = p + 1 == packets && (control & FW_CDEV_ISO_INTERRUPT) != 0;
        q.sync = p == 0 && (control & FW_CDEV_ISO_SYNC) != 0;
        d.queue.push_back(q);
      }
      data += payload;
    }
  }
  // The packets pointer counts bytes, 4 to each control word taken.
  queue.packets += taken * 4ull;
  queue.data = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(data));
  queue.size -= taken * 4;
  std::memcpy(argument, &queue, sizeof queue);
  return 0;
}

int FakeKernel::StartIsoLocked(Descriptor& d, void* argument) {
  fw_cdev_start_iso start;
  std::memcpy(&start, argument, sizeof start);
  if (!d.hasContext || start.handle != 0) return -EINVAL;
  // tags is a mask with one bit for each tag value from 0 to 3, hence at most 15; sync is compared
  // with the header's 4-bit sy field.
  if (start.tags == 0 || start.tags > 15 || start.sync > 15) return -EINVAL;
  // The controller cannot start a context with nothing queued.
  if (d.queue.empty()) return -ENODATA;
  d.started = true;
  d.syncValue = start.sync;
  d.tags = start.tags;
  return 0;
}

// Turns the headers gathered since the last flush into one interrupt event. With none gathered it
// queues no event, so a reader is not woken for nothing.
void FakeKernel::FlushLocked(Descriptor& d) {
  if (d.headers.empty()) return;
  fw_cdev_event_iso_interrupt event{};
  event.closure = d.closure;
  event.type = FW_CDEV_EVENT_ISO_INTERRUPT;
  event.cycle = 0;
  event.header_length = static_cast<uint32_t>(d.headers.size());
  // The headers begin at the offset of the header member; sizeof could include padding after the
  // fixed part and would shift them.
  std::vector<uint8_t> bytes(offsetof(fw_cdev_event_iso_interrupt, header) + d.headers.size());
  std::memcpy(bytes.data(), &event, offsetof(fw_cdev_event_iso_interrupt, header));
  std::memcpy(bytes.data() + offsetof(fw_cdev_event_iso_interrupt, header), d.headers.data(),
              d.headers.size());
  d.headers.clear();
  PushLocked(d, std::move(bytes));
}

// --- the engine: talkers, late answers, shut-downs -------------------------

void FakeKernel::RunEngine() {
  // The lock is held for a whole pass and let go only in the wait at its end, which is where other
  // threads get their turn.
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stop) {
    const uint64_t now = NowNs();
    for (auto& device : m_devices)
      if (device->onBus && device->node) TalkLocked(*device, now);
    for (auto it = m_later.begin(); it != m_later.end();) {
      if (it->dueNs > now) {
        ++it;
        continue;
      }
      // The descriptor is looked up by number because it may have been closed since the answer was
      // put off; the event is then dropped.
      auto fd = m_fds.find(it->fd);
      if (fd != m_fds.end() && !fd->second->hungUp) PushLocked(*fd->second, std::move(it->event));
      it = m_later.erase(it);
    }
    // Index 0 is left out, so the first device of the list is never shut down here.
    for (size_t i = 1; i < m_devices.size(); ++i) {
      Device& d = *m_devices[i];
      if (!d.onBus && now - d.goneAtNs >= MsToNs(m_graceMs)) {
        ShutDownLocked(d);
        break;  // the list changed
      }
    }
    // A pass runs about every millisecond, or sooner when notified, so late answers and grace
    // periods are no finer than that.
    m_changed.wait_for(lock, std::chrono::milliseconds(1));
  }
}

// Sends what fell due since the last pass: the elapsed time gives the number of packets due since
// the talk began, and those from nextPacket up to it go out in one go.
void FakeKernel::TalkLocked(Device& device, uint64_t now) {
  const sim::IsoTalk talk = device.node->CurrentTalk();
  if (!device.talkSeen || talk.generation != device.talk.generation ||
      talk.talking != device.talk.talking) {
    device.talk = talk;
    device.talkSeen = true;
    device.talkStartNs = now;
    device.nextPacket = 0;
    // No frame has this number, so the first packet of the talk forces a rendering.
    device.frameRendered = UINT64_MAX;
  }
  const uint64_t ppf = talk.packetsPerFrame;
  const uint64_t period = talk.framePeriodNs;
  const uint32_t bpp = talk.bytesPerPacket;
  // A frame must hold all its packets, or the payload pointer below would run past the rendered
  // bytes.
  if (!talk.talking || ppf == 0 || period == 0 || bpp == 0 || talk.frameBytes < ppf * bpp) return;
  auto dueAt = [&](uint64_t at) {
    // Packet 0 is due at once. With 4 packets per 1000000 ns frame, 2300000 ns give 2 * 4 + min(4,
    // 1 + 1) = 10, that is packets 0 to 9.
    const uint64_t elapsed = at - device.talkStartNs;
    return elapsed / period * ppf + std::min<uint64_t>(ppf, elapsed % period * ppf / period + 1);
  };
  uint64_t due = dueAt(now);
  // A fake that fell far behind (a slow machine) lets the talker's clock
  // slip rather than lose packets no real bus would lose.
  if (due - device.nextPacket > kMaxFramesBehind * ppf) {
    // The clock is moved so that one frame beyond nextPacket is due now. With 4 packets per
    // 1000000 ns, nextPacket 10 and 40 due, keep is 14 and sentAt 3500000; 15 are then due and 5
    // packets go out instead of 30.
    const uint64_t keep = device.nextPacket + ppf;
    const uint64_t sentAt = keep / ppf * period + keep % ppf * period / ppf;
    device.talkStartNs = now > sentAt ? now - sentAt : 0;
    // Keeps due from falling below nextPacket through rounding or the clamp to 0.
    due = std::max(dueAt(now), device.nextPacket);
  }
  // A burst ends after its frames: the talker is quiet until the next talk.
  if (m_burstFrames > 0) due = std::min<uint64_t>(due, static_cast<uint64_t>(m_burstFrames) * ppf);
  for (uint64_t p = device.nextPacket; p < due; ++p) {
    const uint64_t k = p / ppf;
    const uint64_t j = p % ppf;
    // A frame is rendered once, at the first of its packets sent, and kept for the others, even
    // when they go out in a later pass.
    if (device.frameRendered != k) {
      device.frame.resize(talk.frameBytes);
      device.node->RenderFrame(k, device.frame.data(), talk.frameBytes);
      device.frameRendered = k;
    }
    const uint8_t* payload = device.frame.data() + j * bpp;
    uint32_t bytes = bpp;
    ++device.packetCount;
    // The count runs on across talks. A packet that is due to be both short and oversized goes out
    // short.
    if (m_shortEvery > 0 && device.packetCount % static_cast<uint64_t>(m_shortEvery) == 0) {
      bytes = bpp / 2;
    } else if (m_oversizedEvery > 0 &&
               device.packetCount % static_cast<uint64_t>(m_oversizedEvery) == 0) {
      // The extra 8 bytes need a buffer of their own: behind the payload lies the next packet's
      // data or the end of the frame.
      device.scratch.assign(bpp + 8, 0xEE);
      std::memcpy(device.scratch.data(), payload, bpp);
      payload = device.scratch.data();
      bytes = bpp + 8;
    }
    // Length, tag, channel, tcode and sy from the top down. The first packet of a frame, 64 bytes
    // on channel 0, gives 0x004040A1; sy is 1 only there, which lets a receiver find the frame
    // start.
    const uint32_t header = (bytes << 16) | (kIsoTag << 14) |
                            (static_cast<uint32_t>(talk.channel) << 8) | (kStreamTcode << 4) |
                            (j == 0 ? 1u : 0u);
    for (auto& [fd, d] : m_fds) {
      if (d->kind != Descriptor::kNode || !d->hasContext || !d->started || d->hungUp ||
          d->channel != static_cast<uint32_t>(talk.channel))
        continue;
      DeliverPacketLocked(*d, header, payload, bytes);
    }
    // Noted for each packet sent, whether or not a context took it.
    m_lastPacketNs = now;
  }
  // A burst limit can put due below nextPacket; going back would send packets a second time.
  device.nextPacket = std::max(device.nextPacket, due);
}

// Fills the oldest queued buffer and gathers the header. Nothing is readable until a flush, which
// an interrupting packet or a full header page brings about.
void FakeKernel::DeliverPacketLocked(Descriptor& d, uint32_t header, const uint8_t* payload,
                                     uint32_t bytes) {
  // The context takes only the tags it was started for.
  const uint32_t tag = header >> 14 & 3;
  // The talker sends tag 1, so the mask needs bit 1 (value 2). A packet with an unwanted tag uses
  // no buffer and does not count as lost.
  if ((d.tags & (1u << tag)) == 0) return;
  if (d.queue.empty()) {
    ++m_packetsLost;
    return;
  }
  Queued& q = d.queue.front();
  // A packet queued with the sync flag waits for the sy value.
  if (q.sync && (header & 0xF) != d.syncValue) return;
  // A header that would not fit the page makes the kernel hand over the
  // headers it holds first.
  if (d.headers.size() + d.headerSize > kHeaderPageBytes) FlushLocked(d);
  // An oversized packet is cut to the queued length and a short one leaves the rest of the buffer
  // untouched; the header still tells the length sent.
  std::memcpy(q.data, payload, std::min(bytes, q.payload));
  const size_t at = d.headers.size();
  // The slot's bytes after the header are zero when the header size is above 4.
  d.headers.resize(at + d.headerSize, 0);
  StoreBe32(d.headers.data(), at, header);
  // Copied out first, because pop_front destroys the entry q refers to.
  const bool interrupt = q.interrupt;
  d.queue.pop_front();
  if (interrupt) FlushLocked(d);
}

}  // namespace lumoxa::linux_fw
