#include "driver/linux/config_rom.h"

#include "platform/byte_order.h"

namespace lumoxa::linux_fw {

namespace {

// Directory entry keys: the top byte of an entry. The two top bits 3 make
// the value an offset in quadlets from the entry to a directory.
constexpr uint32_t kKeyUnitDirectory = 0xD1;
constexpr uint32_t kKeyUnitDependentDirectory = 0xD4;
constexpr uint32_t kKeyUnitSpecId = 0x12;
constexpr uint32_t kIidcSpecId = 0x00A02D;

struct Span {
  size_t first = 0;  // index of the first entry
  size_t count = 0;
};

class Reader {
 public:
  Reader(const uint32_t* q, size_t n) : m_q(q), m_n(n) {}

  Span Directory(size_t header) const {
    if (header >= m_n) return {};
    const size_t declared = m_q[header] >> 16;
    const size_t available = m_n - header - 1;
    return {header + 1, declared < available ? declared : available};
  }
  // The directory an entry points to, as its header's index; m_n when none.
  size_t Target(size_t entryIndex) const {
    const uint64_t target = uint64_t{entryIndex} + (m_q[entryIndex] & 0xFFFFFFu);
    return target < m_n ? static_cast<size_t>(target) : m_n;
  }
  uint32_t Key(size_t index) const { return m_q[index] >> 24; }
  uint32_t Value(size_t index) const { return m_q[index] & 0xFFFFFFu; }
  std::vector<uint8_t> Bytes(Span span) const {
    std::vector<uint8_t> bytes(span.count * 4);
    for (size_t i = 0; i < span.count; ++i) StoreBe32(bytes.data(), i * 4, m_q[span.first + i]);
    return bytes;
  }
  size_t Count() const { return m_n; }

 private:
  const uint32_t* m_q;
  size_t m_n;
};

}  // namespace

ConfigRom ConfigRom::Parse(const uint32_t* quadlets, size_t count) {
  ConfigRom rom;
  if (quadlets == nullptr || count == 0) return rom;
  const Reader reader(quadlets, count);
  const size_t infoLength = quadlets[0] >> 24;
  const size_t busInfoCount = 1 + infoLength < count ? 1 + infoLength : count;
  rom.m_busInfo = reader.Bytes({0, busInfoCount});
  if (busInfoCount >= count) return rom;  // a minimal ROM: no directories

  const Span root = reader.Directory(busInfoCount);
  Span chosen;
  bool found = false;
  for (size_t i = root.first; i < root.first + root.count; ++i) {
    if (reader.Key(i) != kKeyUnitDirectory) continue;
    const Span unit = reader.Directory(reader.Target(i));
    if (unit.count == 0) continue;
    bool iidc = false;
    for (size_t j = unit.first; j < unit.first + unit.count; ++j)
      iidc = iidc || (reader.Key(j) == kKeyUnitSpecId && reader.Value(j) == kIidcSpecId);
    if (!found || iidc) chosen = unit;
    found = true;
    if (iidc) break;
  }
  if (!found) return rom;
  rom.m_unitDirectory = reader.Bytes(chosen);
  for (size_t j = chosen.first; j < chosen.first + chosen.count; ++j) {
    if (reader.Key(j) != kKeyUnitDependentDirectory) continue;
    rom.m_unitDependent = reader.Bytes(reader.Directory(reader.Target(j)));
    break;
  }
  return rom;
}

}  // namespace lumoxa::linux_fw
