#pragma once
// A node's configuration ROM as the kernel hands it over (GET_INFO copies
// the quadlets in host byte order), cut into the blocks that the bus
// driver's configuration-information answer carries: the entries of the
// unit directory of the node's IIDC unit (its first unit when none is
// IIDC), the entries of that unit's unit-dependent directory, and the bus
// information block. Blocks are big-endian quadlets, as on the bus.
//
// The ROM is outside input: every directory length and offset is checked
// against the ROM, and what lies outside it is left out.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumoxa::linux_fw {

class ConfigRom {
 public:
  ConfigRom() = default;
  // `quadlets` host-order quadlets, as many as `count`.
  static ConfigRom Parse(const uint32_t* quadlets, size_t count);

  const std::vector<uint8_t>& UnitDirectory() const { return m_unitDirectory; }
  const std::vector<uint8_t>& UnitDependentDirectory() const { return m_unitDependent; }
  const std::vector<uint8_t>& BusInfoBlock() const { return m_busInfo; }

 private:
  std::vector<uint8_t> m_unitDirectory;
  std::vector<uint8_t> m_unitDependent;
  std::vector<uint8_t> m_busInfo;
};

}  // namespace lumoxa::linux_fw
