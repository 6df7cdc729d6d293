/*
 * Builds a node's configuration ROM as a list of quadlets and reads the unit list back out of such
 * a list. Build lays down the bus information, the root directory, the unit directory with its
 * dependent directory and last the name leaves, and fills in lengths and offsets once the places
 * are known. Offsets count quadlets from the entry that holds them, and both directions rely on
 * this. Both also keep within bounds: parts that do not fit are left out, and entries that point
 * outside are skipped.
 */
#include "tests/driver_linux/fake/fake_rom.h"

#include <cstdio>

#include "platform/byte_order.h"

namespace lumoxa::linux_fw {

namespace {

constexpr size_t kMaxRomQuadlets = 256;
constexpr uint32_t kKeyVendor = 0x03;
constexpr uint32_t kKeyModel = 0x17;
constexpr uint32_t kKeyTextLeaf = 0x81;
constexpr uint32_t kKeyNodeCapabilities = 0x0C;
constexpr uint32_t kKeyUnitDirectory = 0xD1;
constexpr uint32_t kKeyUnitDependent = 0xD4;
constexpr uint32_t kKeySpecifier = 0x12;
constexpr uint32_t kKeyVersion = 0x13;

std::vector<uint32_t> Quadlets(const std::vector<uint8_t>& bigEndian) {
  // Bytes beyond the last whole quadlet are ignored.
  std::vector<uint32_t> q(bigEndian.size() / 4);
  for (size_t i = 0; i < q.size(); ++i) q[i] = LoadBe32(bigEndian.data(), i * 4);
  return q;
}

// The key takes the top byte; the value is cut to 24 bits so that it cannot spill into it.
uint32_t Entry(uint32_t key, uint32_t value) { return key << 24 | (value & 0xFFFFFF); }

// A textual descriptor leaf: header, two quadlets of descriptor type and
// character set (all zero: minimal ASCII), the text padded with zeros.
std::vector<uint32_t> TextLeaf(const std::string& text) {
  // The text ABCDE becomes 5 quadlets: the header with length 4, two zeros, 0x41424344 and
  // 0x45000000.
  std::vector<uint32_t> leaf = {0, 0, 0};
  for (size_t i = 0; i < text.size(); i += 4) {
    uint32_t q = 0;
    for (size_t j = 0; j < 4; ++j)
      q |= static_cast<uint32_t>(i + j < text.size() ? static_cast<uint8_t>(text[i + j]) : 0)
           << (24 - 8 * j);
    leaf.push_back(q);
  }
  leaf[0] = static_cast<uint32_t>(leaf.size() - 1) << 16;
  return leaf;
}

}  // namespace

std::vector<uint32_t> FakeRom::Build(const sim::SimNode* node, const FakeRomIdentity& identity,
                                     uint64_t guid) {
  // The first byte, 4, is the number of quadlets that follow in this block; Units finds the root
  // directory at index 5 from it.
  std::vector<uint32_t> rom = {0x04040000, 0x31333934, 0xE0648000,
                               static_cast<uint32_t>(guid >> 32), static_cast<uint32_t>(guid)};
  if (!node) {
    rom.push_back(0);  // an empty root directory
    return rom;
  }
  std::vector<uint32_t> unit = Quadlets(node->UnitDirectory());
  const std::vector<uint32_t> dependent = Quadlets(node->UnitDependentDirectory());
  for (uint32_t& q : unit) {
    // A zero in the identity keeps the node's own value.
    if (identity.unitSpecifier != 0 && (q >> 24) == kKeySpecifier)
      q = Entry(kKeySpecifier, identity.unitSpecifier);
    if (identity.unitVersion != 0 && (q >> 24) == kKeyVersion)
      q = Entry(kKeyVersion, identity.unitVersion);
  }
  // The root directory: vendor, its name, model, its name, capabilities
  // and (with a unit) the unit directory; the name leaves' offsets are set
  // once the leaves have their place at the end.
  const size_t root = rom.size();
  // Room for the header, which is written when the number of entries is known.
  rom.push_back(0);
  rom.push_back(Entry(kKeyVendor, identity.vendorId));
  const size_t vendorLeafEntry = rom.size();
  rom.push_back(0);
  rom.push_back(Entry(kKeyModel, identity.modelId));
  const size_t modelLeafEntry = rom.size();
  rom.push_back(0);
  rom.push_back(Entry(kKeyNodeCapabilities, 0x0083C0));
  // Offset 1 means the very next quadlet, so this entry must stay the last of the root directory
  // and the unit directory must follow directly.
  if (!unit.empty()) rom.push_back(Entry(kKeyUnitDirectory, 1));
  // The length leaves out the header itself: 6 entries with a unit, 5 without.
  rom[root] = static_cast<uint32_t>(rom.size() - root - 1) << 16;
  if (!unit.empty()) {
    const size_t unitHeader = rom.size();
    rom.push_back(static_cast<uint32_t>(unit.size()) << 16);
    rom.insert(rom.end(), unit.begin(), unit.end());
    for (size_t i = 0; i < unit.size(); ++i) {
      if ((unit[i] >> 24) != kKeyUnitDependent) continue;
      // The entry sits at unitHeader + 1 + i. With unitHeader 12, i 4 and offset 6 it is at 17 and
      // points to 23.
      const size_t target = unitHeader + 1 + i + (unit[i] & 0xFFFFFF);
      // A target inside what is already written, or a directory that would pass the size limit,
      // leaves the dependent directory out.
      if (target < rom.size() || target + 1 + dependent.size() > kMaxRomQuadlets) break;
      // The gap is padded with zeros, so the node's own offset holds without being rewritten.
      rom.resize(target, 0);
      rom.push_back(static_cast<uint32_t>(dependent.size()) << 16);
      rom.insert(rom.end(), dependent.begin(), dependent.end());
      break;
    }
  }
  for (const auto& [entry, text] : {std::pair{vendorLeafEntry, identity.vendorName},
                                    std::pair{modelLeafEntry, identity.modelName}}) {
    if (text.empty()) {
      rom[entry] = Entry(kKeyNodeCapabilities, 0x0083C0);  // no leaf: a harmless entry
      continue;
    }
    const std::vector<uint32_t> leaf = TextLeaf(text);
    // A name that does not fit is left out and its entry stays 0.
    if (rom.size() + leaf.size() > kMaxRomQuadlets) continue;
    rom[entry] = Entry(kKeyTextLeaf, static_cast<uint32_t>(rom.size() - entry));
    rom.insert(rom.end(), leaf.begin(), leaf.end());
  }
  if (rom.size() > kMaxRomQuadlets) rom.resize(kMaxRomQuadlets);
  return rom;
}

std::string FakeRom::Units(const std::vector<uint32_t>& rom) {
  std::string units;
  // The shortest ROM Build makes has 6 quadlets, the host's.
  if (rom.size() < 6) return units;
  const size_t root = 1 + (rom[0] >> 24);
  if (root >= rom.size()) return units;
  const size_t rootCount = rom[root] >> 16;
  // Bounded by the length in the header and by the ROM's size, as a header may claim more than is
  // there.
  for (size_t i = root + 1; i <= root + rootCount && i < rom.size(); ++i) {
    if ((rom[i] >> 24) != kKeyUnitDirectory) continue;
    const size_t dir = i + (rom[i] & 0xFFFFFF);
    if (dir >= rom.size()) continue;
    // A unit directory without one of these entries is listed with 0 in its place.
    uint32_t specifier = 0, version = 0;
    for (size_t j = dir + 1; j <= dir + (rom[dir] >> 16) && j < rom.size(); ++j) {
      if ((rom[j] >> 24) == kKeySpecifier) specifier = rom[j] & 0xFFFFFF;
      if ((rom[j] >> 24) == kKeyVersion) version = rom[j] & 0xFFFFFF;
    }
    char text[32];
    std::snprintf(text, sizeof text, "0x%06x:0x%06x", specifier, version);
    units += (units.empty() ? "" : " ") + std::string(text);
  }
  return units;
}

}  // namespace lumoxa::linux_fw
