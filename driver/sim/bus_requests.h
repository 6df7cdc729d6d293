#pragma once
// The names the simulated bus's request log prints for the driver's request
// codes (protocol/request_codes.h).

#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/request_codes.h"

namespace lumoxa::sim {

// "BUSREQ_ASYNC_READ" and so on; "UNKNOWN_0x......" for any other code.
std::string RequestName(uint32_t code);

// The code of a request named with or without its "BUSREQ_" prefix
// ("ASYNC_READ", "BUSREQ_LISTEN"); 0 for a name that is none of them.
uint32_t RequestCodeNamed(std::string_view name);

}  // namespace lumoxa::sim
