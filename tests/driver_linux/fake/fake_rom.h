#pragma once
// The configuration ROM the fake kernel hands over for a node, and what
// sysfs derives from it.

#include <cstdint>
#include <string>
#include <vector>

#include "driver/sim/sim_node.h"
#include "tests/driver_linux/fake/fake_kernel.h"

namespace lumoxa::linux_fw {

class FakeRom {
 public:
  // Host-order quadlets: the bus information block, a root directory with
  // vendor and model (each with a textual descriptor leaf), the node
  // capabilities and the unit directory, the unit directory with the node's
  // entries (specifier and version replaced as the identity says) and,
  // where its unit-dependent entry points, the unit-dependent directory.
  // The host's (node nullptr) has an empty root directory.
  static std::vector<uint32_t> Build(const sim::SimNode* node, const FakeRomIdentity& identity,
                                     uint64_t guid);
  // The "units" attribute: "0xSSSSSS:0xVVVVVV" for each unit directory of
  // the root directory, separated by spaces.
  static std::string Units(const std::vector<uint32_t>& rom);
};

}  // namespace lumoxa::linux_fw
