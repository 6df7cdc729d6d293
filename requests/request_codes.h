#pragma once
// The bus driver's control request codes: device type 0x22, buffered transfer,
// any access, so each code is 0x00220000 + 4 x its function number.

#include <cstdint>

namespace lumoxa {

constexpr uint32_t RequestCode(uint32_t function) { return 0x00220000u + 4u * function; }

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

static_assert(BUSREQ_ASYNC_READ == 0x222008u);
static_assert(BUSREQ_CONFIG_INFO == 0x222060u);
static_assert(BUSREQ_WAIT_BUS_RESET == 0x2220C8u);

// The request's name as logs and tests print it ("BUSREQ_ASYNC_READ"); "?" for
// a code that is not one of ours.
const char* RequestName(uint32_t code);

}  // namespace lumoxa
