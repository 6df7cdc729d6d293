/*
 * Tells FireWire device nodes by name alone: "fw0" passes, while "fw", "fwa" and "fw0p" fail.
 */
#include "driver/linux/kernel_interface.h"

#include <algorithm>

namespace lumoxa::linux_fw {

bool IsDeviceNodeName(const std::string& name) {
  if (name.size() < 3 || name.compare(0, 2, "fw") != 0) {
    return false;
  }
  return std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace lumoxa::linux_fw
