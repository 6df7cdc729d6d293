#include "driver/sim/bus_requests.h"

#include <cstdio>

namespace lumoxa::sim {

std::string RequestName(uint32_t code) {
  switch (code) {
    case kReqAsyncRead:
      return "BUSREQ_ASYNC_READ";
    case kReqAsyncWrite:
      return "BUSREQ_ASYNC_WRITE";
    case kReqAllocBandwidth:
      return "BUSREQ_ALLOC_BANDWIDTH";
    case kReqAllocChannel:
      return "BUSREQ_ALLOC_CHANNEL";
    case kReqAllocResources:
      return "BUSREQ_ALLOC_RESOURCES";
    case kReqAttachBuffers:
      return "BUSREQ_ATTACH_BUFFERS";
    case kReqDetachBuffers:
      return "BUSREQ_DETACH_BUFFERS";
    case kReqFreeBandwidth:
      return "BUSREQ_FREE_BANDWIDTH";
    case kReqFreeChannel:
      return "BUSREQ_FREE_CHANNEL";
    case kReqFreeResources:
      return "BUSREQ_FREE_RESOURCES";
    case kReqListen:
      return "BUSREQ_LISTEN";
    case kReqStop:
      return "BUSREQ_STOP";
    case kReqHostInfo:
      return "BUSREQ_HOST_INFO";
    case kReqNodeAddress:
      return "BUSREQ_NODE_ADDRESS";
    case kReqConfigInfo:
      return "BUSREQ_CONFIG_INFO";
    case kReqReadFrame:
      return "BUSREQ_READ_FRAME";
    case kReqLocalRead:
      return "BUSREQ_LOCAL_READ";
    case kReqLocalWrite:
      return "BUSREQ_LOCAL_WRITE";
    case kReqWaitBusReset:
      return "BUSREQ_WAIT_BUS_RESET";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "UNKNOWN_0x%06X", code);
      return text;
    }
  }
}

uint32_t RequestCodeNamed(std::string_view name) {
  static constexpr uint32_t kCodes[] = {
      kReqAsyncRead,      kReqAsyncWrite,    kReqAllocBandwidth, kReqAllocChannel,
      kReqAllocResources, kReqAttachBuffers, kReqDetachBuffers,  kReqFreeBandwidth,
      kReqFreeChannel,    kReqFreeResources, kReqListen,         kReqStop,
      kReqHostInfo,       kReqNodeAddress,   kReqConfigInfo,     kReqReadFrame,
      kReqLocalRead,      kReqLocalWrite,    kReqWaitBusReset};
  constexpr std::string_view kPrefix = "BUSREQ_";
  for (uint32_t code : kCodes) {
    const std::string full = RequestName(code);
    if (name == full || name == std::string_view(full).substr(kPrefix.size())) return code;
  }
  return 0;
}

}  // namespace lumoxa::sim
