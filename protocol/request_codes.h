/*
 * Computes the driver's control codes at compile time from their function numbers, gathers them in
 * one table and maps a code back to its name. The constants, kRequestCodes and RequestName are
 * separate lists kept in step by hand, so a new request needs an entry in each. Two constants with
 * the same number would not compile, because RequestName's switch would have duplicate case
 * labels; a code left out of the table or the switch still compiles.
 */
#pragma once
// The bus driver's control request codes: device type 0x22, buffered transfer,
// any access, so each code is 0x00220000 + 4 x its function number.

#include <cstdint>

namespace lumoxa {

// The factor 4 puts the function number in bits 2-13 and leaves bits 0-1, the transfer method, at
// 0 for buffered. A number above 0xFFF would run into the access bits 14-15: 0x1000 gives
// 0x00224000.
constexpr uint32_t RequestCode(uint32_t function) { return 0x00220000u + 4u * function; }

// The function numbers have gaps (0x804 and 0x80E to 0x810, for example), so none can be derived
// from its neighbour.
constexpr uint32_t BUSREQ_ASYNC_READ = RequestCode(0x802);
constexpr uint32_t BUSREQ_ASYNC_WRITE = RequestCode(0x803);
constexpr uint32_t BUSREQ_ALLOC_BANDWIDTH = RequestCode(0x805);
constexpr uint32_t BUSREQ_ALLOC_CHANNEL = RequestCode(0x806);
constexpr uint32_t BUSREQ_ALLOC_RESOURCES = RequestCode(0x807);
constexpr uint32_t BUSREQ_ATTACH_BUFFERS = RequestCode(0x808);
constexpr uint32_t BUSREQ_DETACH_BUFFERS = RequestCode(0x809);
constexpr uint32_t BUSREQ_FREE_BANDWIDTH = RequestCode(0x80A);
constexpr uint32_t BUSREQ_FREE_CHANNEL = RequestCode(0x80B);
constexpr uint32_t BUSREQ_FREE_RESOURCES = RequestCode(0x80C);
constexpr uint32_t BUSREQ_LISTEN = RequestCode(0x80D);
constexpr uint32_t BUSREQ_STOP = RequestCode(0x811);
constexpr uint32_t BUSREQ_HOST_INFO = RequestCode(0x813);
constexpr uint32_t BUSREQ_NODE_ADDRESS = RequestCode(0x814);
constexpr uint32_t BUSREQ_CONFIG_INFO = RequestCode(0x818);
constexpr uint32_t BUSREQ_READ_FRAME = RequestCode(0x825);
constexpr uint32_t BUSREQ_LOCAL_READ = RequestCode(0x82A);
constexpr uint32_t BUSREQ_LOCAL_WRITE = RequestCode(0x82B);
constexpr uint32_t BUSREQ_WAIT_BUS_RESET = RequestCode(0x832);

// Every request code of the protocol.
constexpr uint32_t kRequestCodes[] = {
    BUSREQ_ASYNC_READ,      BUSREQ_ASYNC_WRITE,    BUSREQ_ALLOC_BANDWIDTH, BUSREQ_ALLOC_CHANNEL,
    BUSREQ_ALLOC_RESOURCES, BUSREQ_ATTACH_BUFFERS, BUSREQ_DETACH_BUFFERS,  BUSREQ_FREE_BANDWIDTH,
    BUSREQ_FREE_CHANNEL,    BUSREQ_FREE_RESOURCES, BUSREQ_LISTEN,          BUSREQ_STOP,
    BUSREQ_HOST_INFO,       BUSREQ_NODE_ADDRESS,   BUSREQ_CONFIG_INFO,     BUSREQ_READ_FRAME,
    BUSREQ_LOCAL_READ,      BUSREQ_LOCAL_WRITE,    BUSREQ_WAIT_BUS_RESET};

// Worked values of the formula: 4 x 0x802 = 0x2008, 4 x 0x818 = 0x2060 and 4 x 0x832 = 0x20C8,
// each added to 0x220000. A changed base or factor stops the build here.
static_assert(BUSREQ_ASYNC_READ == 0x222008u);
static_assert(BUSREQ_CONFIG_INFO == 0x222060u);
static_assert(BUSREQ_WAIT_BUS_RESET == 0x2220C8u);

// The request's name as logs and tests print it ("BUSREQ_ASYNC_READ"); "?" for
// a code that is not one of ours.
constexpr const char* RequestName(uint32_t code) {
  // The results are string literals: a caller may keep the pointer and must not free it, and an
  // unknown code still gets printable text instead of nullptr.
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
