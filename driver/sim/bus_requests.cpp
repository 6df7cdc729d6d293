/*
 * Turns request codes into log names and back: the reverse lookup walks kRequestCodes, builds each
 * code's name with RequestName and compares it whole and with its first seven characters cut off.
 */
#include "driver/sim/bus_requests.h"

#include <cstdio>
#include <cstring>

namespace lumoxa::sim {

std::string RequestName(uint32_t code) {
  const char* name = ::lumoxa::RequestName(code);
  if (std::strcmp(name, "?") != 0) {
    return name;
  }
  char text[32];
  std::snprintf(text, sizeof text, "UNKNOWN_0x%06X", code);
  return text;
}

uint32_t RequestCodeNamed(std::string_view name) {
  constexpr std::string_view kPrefix = "BUSREQ_";
  for (uint32_t code : kRequestCodes) {
    const std::string full = RequestName(code);
    if (name == full || name == std::string_view(full).substr(kPrefix.size())) {
      return code;
    }
  }
  return 0;
}

}  // namespace lumoxa::sim
