#include "requests/request_bounds.h"

#include <algorithm>

#include "platform/device_handle.h"
#include "platform/event.h"
#include "protocol/request_codes.h"

namespace lumoxa {

namespace {

constexpr uint64_t kCycleUs = 125;  // one isochronous cycle

}  // namespace

uint32_t RequestBounds::ForRequest(uint32_t code) {
  switch (code) {
    case BUSREQ_ASYNC_READ:
    case BUSREQ_ASYNC_WRITE:
    case BUSREQ_NODE_ADDRESS:
    case BUSREQ_LOCAL_READ:
    case BUSREQ_LOCAL_WRITE:
    case BUSREQ_HOST_INFO:
    case BUSREQ_STOP:  // ForStop adds the frame periods
      return kAsyncTransactionMs;
    case BUSREQ_CONFIG_INFO:
      return kConfigInfoMs;
    case BUSREQ_READ_FRAME:
    case BUSREQ_WAIT_BUS_RESET:
      return kInfinite;
    default:
      return kResourceMs;
  }
}

uint32_t RequestBounds::ForStop(int32_t frameBytes, int32_t bytesPerPacket) {
  uint64_t periodUs = 0;
  if (frameBytes > 0 && bytesPerPacket > 0) {
    const uint64_t packets = (static_cast<uint64_t>(frameBytes) + bytesPerPacket - 1) /
                             static_cast<uint64_t>(bytesPerPacket);
    periodUs = packets * kCycleUs;
  }
  // A frame of 4096 packets or more is no IIDC frame; cap the bound at what
  // the slowest rate (1.875 frames a second) needs.
  const uint64_t periodMs = std::min<uint64_t>((periodUs + 999) / 1000, 534);
  return kAsyncTransactionMs + static_cast<uint32_t>(kStopFramePeriods * periodMs);
}

uint32_t RequestBounds::ForStreamStart() {
  // Host information, then bandwidth, channel and resource; a failure gives
  // back channel and bandwidth; each cancel may take its grace time too.
  const uint32_t requests = ForRequest(BUSREQ_HOST_INFO) + 3 * kResourceMs + 2 * kResourceMs;
  return requests + 6 * DeviceHandle::kCancelGraceMs;
}

uint32_t RequestBounds::ForStreamStop(int32_t frameBytes, int32_t bytesPerPacket) {
  return ForStop(frameBytes, bytesPerPacket) + 2 * kResourceMs + 4 * DeviceHandle::kCancelGraceMs;
}

}  // namespace lumoxa
