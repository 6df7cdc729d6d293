#pragma once
// A node's configuration ROM as the kernel hands it over (GET_INFO copies
// the quadlets in host byte order), cut into the blocks that the bus
// driver's configuration-information answer carries: the entries of the
// unit directory of the node's IIDC unit (its first unit when none is
// IIDC), the entries of that unit's unit-dependent directory, and the bus
// information block. Blocks are big-endian quadlets, as on the bus. Also
// what the ROM says of the node: its vendor and model (the root
// directory's entries and their textual descriptor leaves) and its units.
//
// A unit is an IIDC camera's when it announces one of the specifier and
// version pairs IIDC cameras use (IsCameraUnit) and has a unit-dependent
// directory, where the camera's command registers are named.
//
// The ROM is outside input: every directory length and offset is checked
// against the ROM, and what lies outside it is left out.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumoxa::linux_fw {

class ConfigRom {
 public:
  ConfigRom() = default;
  // `quadlets` host-order quadlets, as many as `count`.
  static ConfigRom Parse(const uint32_t* quadlets, size_t count);

  // Whether a unit of this specifier and version speaks IIDC: every IIDC
  // version under the 1394 Trade Association's specifier 0x00A02D (the
  // AV/C and other units under it do not), and the versions some IIDC
  // cameras announce under their maker's specifier 0x00B09D.
  static bool IsCameraUnit(uint32_t specifier, uint32_t version);
  // Whether sysfs's "units" text ("0xSSSSSS:0xVVVVVV ...") names a camera unit.
  static bool UnitsHaveCamera(const std::string& units);
  static std::string Hex24(uint32_t value);  // "0x00a02d"

  const std::vector<uint8_t>& UnitDirectory() const { return m_unitDirectory; }
  const std::vector<uint8_t>& UnitDependentDirectory() const { return m_unitDependent; }
  const std::vector<uint8_t>& BusInfoBlock() const { return m_busInfo; }
  bool IsCamera() const { return m_camera; }
  uint32_t VendorId() const { return m_vendorId; }
  uint32_t ModelId() const { return m_modelId; }
  const std::string& VendorName() const { return m_vendorName; }
  const std::string& ModelName() const { return m_modelName; }
  // The units as sysfs shows them: "0xSSSSSS:0xVVVVVV" each, spaces between.
  const std::string& Units() const { return m_units; }

 private:
  std::vector<uint8_t> m_unitDirectory;
  std::vector<uint8_t> m_unitDependent;
  std::vector<uint8_t> m_busInfo;
  bool m_camera = false;
  uint32_t m_vendorId = 0;
  uint32_t m_modelId = 0;
  std::string m_vendorName;
  std::string m_modelName;
  std::string m_units;
};

}  // namespace lumoxa::linux_fw
