/*
 * Maps a driver request code to the spelling of its constant through a single switch. The lookup
 * keeps no state and its results are string literals, so callers on different threads may use it
 * at once, and none may free or change the text.
 */
#include "requests/request_codes.h"

namespace lumoxa {

// A code added to the header needs its own case here, or it prints as "?". For example 0x222008,
// function 0x802, gives "BUSREQ_ASYNC_READ".
const char* RequestName(uint32_t code) {
  switch (code) {
    case BUSREQ_ASYNC_READ:
      return "BUSREQ_ASYNC_READ";
    case BUSREQ_ASYNC_WRITE:
      return "BUSREQ_ASYNC_WRITE";
    case BUSREQ_ALLOC_BANDWIDTH:
      return "BUSREQ_ALLOC_BANDWIDTH";
    case BUSREQ_ALLOC_CHANNEL:
      return "BUSREQ_ALLOC_CHANNEL";
    case BUSREQ_ALLOC_RESOURCES:
      return "BUSREQ_ALLOC_RESOURCES";
    case BUSREQ_ATTACH_BUFFERS:
      return "BUSREQ_ATTACH_BUFFERS";
    case BUSREQ_DETACH_BUFFERS:
      return "BUSREQ_DETACH_BUFFERS";
    case BUSREQ_FREE_BANDWIDTH:
      return "BUSREQ_FREE_BANDWIDTH";
    case BUSREQ_FREE_CHANNEL:
      return "BUSREQ_FREE_CHANNEL";
    case BUSREQ_FREE_RESOURCES:
      return "BUSREQ_FREE_RESOURCES";
    case BUSREQ_LISTEN:
      return "BUSREQ_LISTEN";
    case BUSREQ_STOP:
      return "BUSREQ_STOP";
    case BUSREQ_HOST_INFO:
      return "BUSREQ_HOST_INFO";
    case BUSREQ_NODE_ADDRESS:
      return "BUSREQ_NODE_ADDRESS";
    case BUSREQ_CONFIG_INFO:
      return "BUSREQ_CONFIG_INFO";
    case BUSREQ_READ_FRAME:
      return "BUSREQ_READ_FRAME";
    case BUSREQ_LOCAL_READ:
      return "BUSREQ_LOCAL_READ";
    case BUSREQ_LOCAL_WRITE:
      return "BUSREQ_LOCAL_WRITE";
    case BUSREQ_WAIT_BUS_RESET:
      return "BUSREQ_WAIT_BUS_RESET";
    default:
      return "?";
  }
}

}  // namespace lumoxa
