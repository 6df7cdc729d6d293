// LinuxBus: isochronous reception, the receive contexts and the frames
// put together from their packets.

#include <linux/firewire-cdev.h>

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "driver/common/descriptor_buffer.h"
#include "driver/common/iso_bandwidth.h"
#include "driver/common/resource_request.h"
#include "driver/linux/linux_bus.h"
#include "driver/linux/linux_bus_parts.h"
#include "platform/byte_order.h"
#include "protocol/request_codes.h"
#include "protocol/request_layouts.h"

namespace lumoxa::linux_fw {

using namespace bus_parts;

LinuxBus::Outcome LinuxBus::AllocResourcesLocked(Handle& handle, IoRequest& request) {
  uint8_t* buf = request.Buffer();
  ResourceRequest asked;
  if (const int32_t rc =
          ParseResourceRequest(buf, buf ? request.Size() : 0, kMaxDescriptors, &asked);
      rc != kErrorSuccess) {
    return Outcome::Error(rc);
  }
  // A packet larger than the speed carries cannot be received at it.
  if (asked.bytesPerPacket > IsoMaxPayload(asked.speedFlag)) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  Node* node = NodeLocked(handle.path);
  if (!node || !node->present) {
    return Outcome::Error(kErrorDeviceNotConnected);
  }
  auto r = std::make_unique<Resource>();
  r->owner = handle.id;
  r->path = node->path;
  r->card = node->card;
  r->speedFlag = asked.speedFlag;
  r->channel = asked.channel;
  r->bytesPerPacket = asked.bytesPerPacket;
  r->dataBytes = asked.dataBytes;
  r->handle = m_nextResource++;
  // The context is made now, so that a host out of contexts fails here.
  if (const int32_t rc = OpenContextLocked(*r); rc != kErrorSuccess) {
    return Outcome::Error(rc);
  }
  StoreLe32(buf, kResourcesOffsetHandle, r->handle);
  m_resources.push_back(std::move(r));
  return Outcome::Done(static_cast<uint32_t>(kResourcesBytes));
}

int32_t LinuxBus::OpenContextLocked(Resource& r) {
  // One receive context per descriptor: each resource opens its own.
  const int fd = m_kernel->Open(r.path);
  if (fd < 0) {
    return ErrorOfErrno(fd);
  }
  fw_cdev_get_info info{};
  info.version = kCdevAbiVersion;
  fw_cdev_create_iso_context create{};
  create.type = FW_CDEV_ISO_CONTEXT_RECEIVE;
  create.header_size = kIsoHeaderBytes;
  create.channel = r.channel;
  create.speed = SpeedCode(r.speedFlag);
  create.closure = r.handle;
  int rc = m_kernel->Ioctl(fd, FW_CDEV_IOC_GET_INFO, &info);
  if (rc >= 0) {
    rc = m_kernel->Ioctl(fd, FW_CDEV_IOC_CREATE_ISO_CONTEXT, &create);
  }
  if (rc < 0) {
    m_kernel->Close(fd);
    return ErrorOfErrno(rc);
  }
  // Room for two frames' packets, at least a few chunks, at most 8 MiB.
  const uint32_t slot = (r.bytesPerPacket + 3) & ~3u;
  const uint64_t framePackets = (uint64_t{r.dataBytes} + slot - 1) / slot;
  uint64_t chunks = (2 * framePackets + kPacketsPerChunk - 1) / kPacketsPerChunk;
  chunks = std::max<uint64_t>(chunks, kMinChunks);
  chunks = std::min<uint64_t>(chunks, kMaxPacketBufferBytes / (uint64_t{slot} * kPacketsPerChunk));
  chunks = std::max<uint64_t>(chunks, 2);
  const uint32_t packets = static_cast<uint32_t>(chunks) * kPacketsPerChunk;
  const size_t bytes = (size_t{packets} * slot + kPageBytes - 1) / kPageBytes * kPageBytes;
  void* map = m_kernel->Map(fd, bytes);
  if (!map) {
    m_kernel->Close(fd);
    return kErrorNotEnoughMemory;
  }
  r.fd = fd;
  r.context = create.handle;
  r.map = static_cast<uint8_t*>(map);
  r.mapBytes = bytes;
  r.dead = false;
  r.slotBytes = slot;
  r.packets = packets;
  r.cursor = r.nextQueue = r.queued = 0;
  return kErrorSuccess;
}

void LinuxBus::CloseContextLocked(Resource& r) {
  if (r.fd < 0) {
    return;
  }
  if (r.listening && !r.dead) {
    fw_cdev_stop_iso stop{};
    stop.handle = r.context;
    m_kernel->Ioctl(r.fd, FW_CDEV_IOC_STOP_ISO, &stop);
  }
  m_kernel->Unmap(r.map, r.mapBytes);
  // Closing the descriptor ends the context in the kernel.
  m_kernel->Close(r.fd);
  r.fd = -1;
  r.map = nullptr;
  r.mapBytes = 0;
  r.listening = false;
  r.queued = 0;
}

void LinuxBus::QueueLocked(Resource& r) {
  if (r.fd < 0 || r.dead) {
    return;
  }
  // The context ran out of queued packets: some may have been lost.
  if (r.listening && r.queued == 0) {
    r.assembler.Gap();
  }
  std::vector<uint32_t> controls;
  while (r.queued < r.packets) {
    // One piece up to the chunk's end (and the buffer's).
    const uint32_t chunkEnd = (r.nextQueue / kPacketsPerChunk + 1) * kPacketsPerChunk;
    const uint32_t count = std::min(chunkEnd - r.nextQueue, r.packets - r.queued);
    controls.assign(count, 0);
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t control =
          FW_CDEV_ISO_PAYLOAD_LENGTH(r.slotBytes) | FW_CDEV_ISO_HEADER_LENGTH(kIsoHeaderBytes);
      // The kernel tells of received packets only at one queued to
      // interrupt: the chunk's last, so the queue is refilled in time; the
      // one that ends a frame, counted from the listen's first packet (a
      // frame's first with sync, the frame cut's first without); and the
      // last one queued, so a queue that runs dry always tells, and is seen
      // empty (packets lost) before it is filled again.
      const uint64_t slot = r.streamSlots + i;
      const bool lastQueued = i + 1 == count && r.queued + count == r.packets;
      if ((r.nextQueue + i) % kPacketsPerChunk == kPacketsPerChunk - 1 || lastQueued ||
          (r.packetsPerFrame != 0 && (slot + 1) % r.packetsPerFrame == 0)) {
        control |= FW_CDEV_ISO_INTERRUPT;
      }
      if (i == 0 && r.syncNext) {
        control |= FW_CDEV_ISO_SYNC;
      }
      controls[i] = control;
    }
    fw_cdev_queue_iso queue{};
    queue.packets = Pointer(controls.data());
    queue.data = Pointer(r.map + size_t{r.nextQueue} * r.slotBytes);
    queue.size = static_cast<uint32_t>(count * sizeof(uint32_t));
    queue.handle = r.context;
    const int rc = m_kernel->Ioctl(r.fd, FW_CDEV_IOC_QUEUE_ISO, &queue);
    // The kernel tells how much of the queue it took by what it left.
    const uint32_t left = rc < 0 ? queue.size : std::min<uint32_t>(queue.size, count * 4);
    const uint32_t taken = rc < 0 ? 0 : count - left / 4;
    if (taken > 0) {
      r.syncNext = false;
    }
    r.streamSlots += taken;
    r.queued += taken;
    r.nextQueue = (r.nextQueue + taken) % r.packets;
    if (taken < count) {
      break;  // the kernel's queue is full: more after the next event
    }
  }
}

LinuxBus::Outcome LinuxBus::AttachLocked(IoRequest& request) {
  uint8_t* buf = request.Buffer();
  AttachedBuffers attached;
  if (!ParseDescriptorBuffer(buf, buf ? request.Size() : 0, kMaxDescriptors, &attached)) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  auto it = std::find_if(m_resources.begin(), m_resources.end(),
                         [&](const auto& r) { return r->handle == attached.resource; });
  if (it == m_resources.end() || (*it)->attached) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  Resource& r = **it;
  r.attached = true;
  r.sync = attached.Sync();
  r.syValue = (r.sync ? attached.firstSyValue : kFrameStartSy) & 0xF;
  r.frameBytes = attached.firstDataBytes;
  return Outcome::Pending(r.handle);
}

LinuxBus::Outcome LinuxBus::ListenLocked(IoRequest& request) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < kListenBytes) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const uint32_t handle = LoadLe32(buf, kListenOffsetResource);
  auto it = std::find_if(m_resources.begin(), m_resources.end(),
                         [handle](const auto& r) { return r->handle == handle; });
  if (it == m_resources.end() || !(*it)->attached) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  Resource& r = **it;
  if (r.listening) {
    return Outcome::Done(0);
  }
  // A context that received before is made anew: its queue starts empty.
  if (r.fd >= 0 && r.queued == 0 && r.cursor == 0 && r.nextQueue == 0) {
    // fresh from the allocation
  } else {
    CloseContextLocked(r);
  }
  if (r.fd < 0) {
    if (const int32_t rc = OpenContextLocked(r); rc != kErrorSuccess) {
      return Outcome::Error(rc);
    }
  }
  if (!r.assembler.Reset(r.frameBytes, r.sync, r.syValue)) {
    return Outcome::Error(kErrorNotEnoughMemory);
  }
  r.syncNext = r.sync;
  r.streamSlots = 0;
  r.packetsPerFrame = r.bytesPerPacket == 0
                          ? 0
                          : static_cast<uint32_t>((uint64_t{r.frameBytes} + r.bytesPerPacket - 1) /
                                                  r.bytesPerPacket);
  r.lastEventMs = NowMs();
  QueueLocked(r);
  fw_cdev_start_iso start{};
  start.cycle = -1;  // at once
  start.sync = r.sync ? r.syValue : 0;
  start.tags = FW_CDEV_ISO_CONTEXT_MATCH_ALL_TAGS;
  start.handle = r.context;
  const int rc = m_kernel->Ioctl(r.fd, FW_CDEV_IOC_START_ISO, &start);
  if (rc < 0) {
    CloseContextLocked(r);
    return Outcome::Error(ErrorOfErrno(rc));
  }
  r.listening = true;
  return Outcome::Done(0);
}

LinuxBus::Outcome LinuxBus::EndStreamLocked(IoRequest& request, uint32_t minBytes, bool stop) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < minBytes) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const uint32_t handle = LoadLe32(buf, kStopOffsetResource);
  auto it = std::find_if(m_resources.begin(), m_resources.end(),
                         [handle](const auto& r) { return r->handle == handle; });
  if (it == m_resources.end()) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  Resource& r = **it;
  if (!stop && !r.attached) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  if (r.listening) {
    CloseContextLocked(r);
  }
  // A stop ends reception and gives the buffers back (the attach completes);
  // frame reads stay pending until cancelled. A detach ends those reads too.
  Outcome o;
  auto keep = std::stable_partition(m_pending.begin(), m_pending.end(), [&](const Pending& p) {
    return !(p.resource == handle &&
             (p.code == BUSREQ_ATTACH_BUFFERS || (!stop && p.code == BUSREQ_READ_FRAME)));
  });
  for (auto p = keep; p != m_pending.end(); ++p) {
    o.ended.push_back(
        {p->request, p->code == BUSREQ_ATTACH_BUFFERS ? kErrorSuccess : kErrorOperationAborted, 0});
  }
  m_pending.erase(keep, m_pending.end());
  r.attached = false;
  return o;
}

LinuxBus::Outcome LinuxBus::FreeResourcesLocked(IoRequest& request) {
  uint8_t* buf = request.Buffer();
  if (!buf || request.Size() < kFreeBytes) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const uint32_t handle = LoadLe32(buf, kFreeOffsetHandle);
  auto it = std::find_if(m_resources.begin(), m_resources.end(),
                         [handle](const auto& r) { return r->handle == handle; });
  if (it == m_resources.end()) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  Outcome o;
  EndResourceLocked(handle, kErrorOperationAborted, o.ended);
  return o;
}

void LinuxBus::EndResourceLocked(uint32_t handle, int32_t pendingResult,
                                 std::vector<Completion>& done) {
  auto it = std::find_if(m_resources.begin(), m_resources.end(),
                         [handle](const auto& r) { return r->handle == handle; });
  if (it == m_resources.end()) {
    return;
  }
  CloseContextLocked(**it);
  m_framesDamagedBefore += (*it)->assembler.DamagedFrames();
  m_resources.erase(it);
  auto keep = std::stable_partition(m_pending.begin(), m_pending.end(),
                                    [handle](const Pending& p) { return p.resource != handle; });
  for (auto p = keep; p != m_pending.end(); ++p) {
    done.push_back({p->request, pendingResult, 0});
  }
  m_pending.erase(keep, m_pending.end());
}

LinuxBus::Outcome LinuxBus::ReadFrameLocked(IoRequest& request) {
  uint8_t* buf = request.Buffer();
  const uint32_t size = buf ? request.Size() : 0;
  if (size < kReadFrameHeaderBytes) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const uint32_t handle = LoadLe32(buf, kReadFrameOffsetResource);
  auto it = std::find_if(m_resources.begin(), m_resources.end(),
                         [handle](const auto& r) { return r->handle == handle; });
  if (it == m_resources.end()) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const uint32_t frameBytes = LoadLe32(buf, kReadFrameOffsetFrameBytes);
  if (frameBytes == 0 || uint64_t{kReadFrameOffsetData} + frameBytes > size) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  return Outcome::Pending(handle, frameBytes);
}

void LinuxBus::IsoInterruptLocked(Resource& r, const uint8_t* event, size_t bytes,
                                  std::vector<Completion>& done) {
  r.lastEventMs = NowMs();
  if (!r.listening || r.queued == 0) {
    return;
  }
  constexpr size_t kHeaderAt = offsetof(fw_cdev_event_iso_interrupt, header);
  if (bytes < kHeaderAt) {
    return;
  }
  uint32_t headerLength = 0;
  std::memcpy(&headerLength, event + offsetof(fw_cdev_event_iso_interrupt, header_length),
              sizeof headerLength);
  // The kernel's count is believed only as far as the event and the queue go.
  size_t count = std::min<size_t>(headerLength, bytes - kHeaderAt) / kIsoHeaderBytes;
  count = std::min<size_t>(count, r.queued);
  for (size_t i = 0; i < count; ++i) {
    // The iso packet header, big-endian: data_length (16), tag, channel, tcode, sy (4).
    const uint32_t header = LoadBe32(event, kHeaderAt + i * kIsoHeaderBytes);
    const uint32_t length = header >> 16;
    const uint8_t* payload = r.map + size_t{r.cursor} * r.slotBytes;
    if (length == r.bytesPerPacket) {
      const int frames = r.assembler.Packet(header & 0xF, payload, length);
      for (int f = 0; f < frames; ++f) {
        DeliverFrameLocked(r, done);
      }
    } else if (length != 0) {
      // Every packet of the camera's stream carries the same bytes: a short
      // or oversized one (cut to its slot) would shift the picture.
      r.assembler.Gap();
    }
    r.cursor = (r.cursor + 1) % r.packets;
    --r.queued;
  }
  // Queued again once every event the descriptor holds is read (RunEvents):
  // a queue found empty then ran dry.
}

void LinuxBus::DeliverFrameLocked(Resource& r, std::vector<Completion>& done) {
  auto read = std::find_if(m_pending.begin(), m_pending.end(), [&](const Pending& p) {
    return p.code == BUSREQ_READ_FRAME && p.resource == r.handle;
  });
  if (read == m_pending.end()) {
    ++m_framesDropped;
    ++r.framesDropped;
    return;
  }
  uint8_t* buf = read->request->Buffer();
  const uint32_t frameBytes = r.assembler.FrameBytes();
  const uint32_t delivered = std::min(frameBytes, read->capacity);
  std::memcpy(buf + kReadFrameOffsetData, r.assembler.Frame(), delivered);
  // A frame larger than the read's buffer is cut to it and marked so.
  StoreLe32(buf, kReadFrameOffsetStatus, frameBytes > read->capacity ? kReadFrameStatusCut : 0u);
  done.push_back({read->request, kErrorSuccess, delivered});
  m_pending.erase(read);
  ++m_framesDelivered;
}

int LinuxBus::FlushIdleContextsLocked() {
  const int64_t now = NowMs();
  int next = -1;
  for (auto& r : m_resources) {
    if (!r->listening || r->dead || r->fd < 0) {
      continue;
    }
    int64_t idle = now - r->lastEventMs;
    if (idle >= kFlushIdleMs) {
      // The kernel hands over the headers of what it received since its
      // last event, if anything; a quiet camera leaves nothing to hand over.
      fw_cdev_flush_iso flush{};
      flush.handle = r->context;
      m_kernel->Ioctl(r->fd, FW_CDEV_IOC_FLUSH_ISO, &flush);
      r->lastEventMs = now;
      idle = 0;
    }
    const int due = static_cast<int>(kFlushIdleMs - idle);
    next = next < 0 ? due : std::min(next, due);
  }
  return next;
}

}  // namespace lumoxa::linux_fw
