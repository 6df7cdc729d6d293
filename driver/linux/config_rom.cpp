/*
 * Turns a node's configuration ROM, an array of host-order quadlets, into the directories, ids,
 * names and camera flag that ConfigRom holds. Parse copies the bus information block, walks the
 * root directory to pick one unit directory, and then follows that unit to its unit-dependent
 * directory. Reader does the bounds checks: a bad offset becomes an index equal to the quadlet
 * count, which Directory turns into an empty span, so the loops simply do not run. The depth of
 * the walk is fixed, so entries that point back at themselves cannot make it loop.
 */
#include "driver/linux/config_rom.h"

#include <cstdio>
#include <cstdlib>

#include "platform/byte_order.h"

namespace lumoxa::linux_fw {

namespace {

// Directory entry keys: the top byte of an entry. The two top bits 3 make
// the value an offset in quadlets from the entry to a directory.
constexpr uint32_t kKeyUnitDirectory = 0xD1;
constexpr uint32_t kKeyUnitDependentDirectory = 0xD4;
constexpr uint32_t kKeyUnitSpecId = 0x12;
constexpr uint32_t kKeyUnitSwVersion = 0x13;
constexpr uint32_t kKeyVendor = 0x03;
constexpr uint32_t kKeyModel = 0x17;
// Top bits 2 instead of 3 lead to a leaf; its offset is counted from the entry in the same way.
constexpr uint32_t kKeyTextLeaf = 0x81;
constexpr uint32_t kKeyVendorNameLeaf = 0x81;  // in an IIDC unit-dependent directory
constexpr uint32_t kKeyModelNameLeaf = 0x82;
// Tested once per quadlet, before its four characters are added; as a multiple of four it is also
// the longest text.
constexpr size_t kMaxTextBytes = 64;

// The specifiers and versions IIDC cameras announce.
constexpr uint32_t kTradeAssociationSpecId = 0x00A02D;
constexpr uint32_t kMakerSpecId = 0x00B09D;
constexpr uint32_t kIidcVersions[] = {0x000100, 0x000101, 0x000102};
constexpr uint32_t kMakerIidcVersions[] = {0x000100, 0x000101, 0x000102, 0x000114, 0x800002};

// A run of entries that lies inside the ROM when it comes from Reader::Directory; a count of 0
// stands for a missing or empty directory.
struct Span {
  size_t first = 0;  // index of the first entry
  size_t count = 0;
};

// Key and Value do not check their index, so callers pass only indices from a span that Directory
// returned.
class Reader {
 public:
  Reader(const uint32_t* q, size_t n) : m_q(q), m_n(n) {}

  // The header's upper 16 bits give the length, cut to what the ROM still holds: with 10 quadlets,
  // a header at index 6 that declares 5 entries gives first 7 and count 3.
  Span Directory(size_t header) const {
    if (header >= m_n) {
      return {};
    }
    const size_t declared = m_q[header] >> 16;
    const size_t available = m_n - header - 1;
    return {header + 1, declared < available ? declared : available};
  }
  // The directory an entry points to, as its header's index; m_n when none.
  size_t Target(size_t entryIndex) const {
    // The offset counts from the entry itself, so entry 7 with offset 3 leads to header 10. The
    // sum is 64 bits wide so that it cannot wrap where size_t has 32.
    const uint64_t target = uint64_t{entryIndex} + (m_q[entryIndex] & 0xFFFFFFu);
    return target < m_n ? static_cast<size_t>(target) : m_n;
  }
  uint32_t Key(size_t index) const { return m_q[index] >> 24; }
  uint32_t Value(size_t index) const { return m_q[index] & 0xFFFFFFu; }
  std::vector<uint8_t> Bytes(Span span) const {
    std::vector<uint8_t> bytes(span.count * 4);
    for (size_t i = 0; i < span.count; ++i) {
      StoreBe32(bytes.data(), i * 4, m_q[span.first + i]);
    }
    return bytes;
  }
  size_t Count() const { return m_n; }
  // A minimal-ASCII textual descriptor leaf at `header`: its text after
  // the two descriptor quadlets, up to the first zero byte.
  std::string Text(size_t header) const {
    const Span leaf = Directory(header);
    std::string text;
    // A leaf with fewer than two quadlets never enters the loop and gives an empty text.
    for (size_t i = leaf.first + 2; i < leaf.first + leaf.count && text.size() < kMaxTextBytes;
         ++i) {
      // The highest byte comes first: 0x43414D00 adds "CAM" and ends the text at its zero byte.
      for (int b = 3; b >= 0; --b) {
        const char c = static_cast<char>(m_q[i] >> (8 * b) & 0xFF);
        if (c == 0) {
          return text;
        }
        // Outside input: only printable characters reach a report.
        text += (c >= 0x20 && c < 0x7F) ? c : '?';
      }
    }
    return text;
  }

 private:
  const uint32_t* m_q;
  size_t m_n;
};

}  // namespace

ConfigRom ConfigRom::Parse(const uint32_t* quadlets, size_t count) {
  ConfigRom rom;
  if (quadlets == nullptr || count == 0) {
    return rom;
  }
  const Reader reader(quadlets, count);
  const size_t infoLength = quadlets[0] >> 24;
  // The top byte counts the quadlets after the first one, so 4 gives a block of 5 and puts the
  // root directory's header at index 5. A length beyond the ROM is cut to the ROM.
  const size_t busInfoCount = 1 + infoLength < count ? 1 + infoLength : count;
  rom.m_busInfo = reader.Bytes({0, busInfoCount});
  if (busInfoCount >= count) {
    return rom;  // a minimal ROM: no directories
  }

  const Span root = reader.Directory(busInfoCount);
  Span chosen;
  bool found = false;
  for (size_t i = root.first; i < root.first + root.count; ++i) {
    const uint32_t key = reader.Key(i);
    // A textual descriptor leaf right after the vendor or model entry names it.
    const bool named = i + 1 < root.first + root.count && reader.Key(i + 1) == kKeyTextLeaf;
    if (key == kKeyVendor) {
      rom.m_vendorId = reader.Value(i);
      if (named) {
        rom.m_vendorName = reader.Text(reader.Target(i + 1));
      }
    } else if (key == kKeyModel) {
      rom.m_modelId = reader.Value(i);
      if (named) {
        rom.m_modelName = reader.Text(reader.Target(i + 1));
      }
    }
    if (key != kKeyUnitDirectory) {
      continue;
    }
    const Span unit = reader.Directory(reader.Target(i));
    // An empty or unreachable unit directory is neither listed in the units nor taken as the
    // fallback.
    if (unit.count == 0) {
      continue;
    }
    // A unit that lacks one of these entries keeps 0 for it and is listed that way.
    uint32_t specifier = 0, version = 0;
    bool dependent = false;
    for (size_t j = unit.first; j < unit.first + unit.count; ++j) {
      if (reader.Key(j) == kKeyUnitSpecId) {
        specifier = reader.Value(j);
      }
      if (reader.Key(j) == kKeyUnitSwVersion) {
        version = reader.Value(j);
      }
      if (reader.Key(j) == kKeyUnitDependentDirectory) {
        dependent = true;
      }
    }
    rom.m_units += (rom.m_units.empty() ? "" : " ") + Hex24(specifier) + ":" + Hex24(version);
    const bool camera = dependent && IsCameraUnit(specifier, version);
    // The first unit is kept as a fallback, the first camera unit replaces it, and m_camera then
    // blocks later changes. With a non-camera unit followed by two camera units, the second of the
    // three is chosen.
    if ((!found || camera) && !rom.m_camera) {
      chosen = unit;
    }
    found = true;
    rom.m_camera = rom.m_camera || camera;
  }
  // The vendor and model found in the root directory stay in the result even without a unit.
  if (!found) {
    return rom;
  }
  rom.m_unitDirectory = reader.Bytes(chosen);
  for (size_t j = chosen.first; j < chosen.first + chosen.count; ++j) {
    if (reader.Key(j) != kKeyUnitDependentDirectory) {
      continue;
    }
    const Span dependent = reader.Directory(reader.Target(j));
    rom.m_unitDependent = reader.Bytes(dependent);
    // An IIDC camera may name its vendor and model in leaves of its
    // unit-dependent directory instead.
    for (size_t k = dependent.first; k < dependent.first + dependent.count; ++k) {
      // Names from the root directory win; these leaves only fill a name that is still empty.
      if (reader.Key(k) == kKeyVendorNameLeaf && rom.m_vendorName.empty()) {
        rom.m_vendorName = reader.Text(reader.Target(k));
      }
      if (reader.Key(k) == kKeyModelNameLeaf && rom.m_modelName.empty()) {
        rom.m_modelName = reader.Text(reader.Target(k));
      }
    }
    // Only the first unit-dependent directory of the chosen unit counts.
    break;
  }
  return rom;
}

bool ConfigRom::IsCameraUnit(uint32_t specifier, uint32_t version) {
  if (specifier == kTradeAssociationSpecId) {
    for (uint32_t v : kIidcVersions) {
      if (v == version) {
        return true;
      }
    }
  } else if (specifier == kMakerSpecId) {
    for (uint32_t v : kMakerIidcVersions) {
      if (v == version) {
        return true;
      }
    }
  }
  return false;
}

// Reads pairs until one is a camera's; malformed text ends the search with false. Unlike Parse it
// cannot ask for a unit-dependent directory, since the text does not show one.
bool ConfigRom::UnitsHaveCamera(const std::string& units) {
  const char* p = units.c_str();
  while (*p != '\0') {
    char* end = nullptr;
    const unsigned long specifier = std::strtoul(p, &end, 16);
    if (end == p || *end != ':') {
      return false;
    }
    p = end + 1;
    const unsigned long version = std::strtoul(p, &end, 16);
    if (end == p) {
      return false;
    }
    // The range is checked before the casts: where unsigned long has 64 bits, 0x10000A02D would
    // otherwise be cut to 0x00A02D and match.
    if (specifier <= 0xFFFFFF && version <= 0xFFFFFF &&
        IsCameraUnit(static_cast<uint32_t>(specifier), static_cast<uint32_t>(version))) {
      return true;
    }
    p = end;
    while (*p == ' ' || *p == '\n') {
      ++p;
    }
  }
  return false;
}

std::string ConfigRom::Hex24(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%06x", value & 0xFFFFFFu);
  return text;
}

}  // namespace lumoxa::linux_fw
