#pragma once
// A 16-byte interface class identifier in its usual memory layout (Data1 to
// Data3 little-endian, Data4 as bytes).

#include <array>
#include <cstdint>
#include <string>

namespace lumoxa {

struct Guid {
  std::array<uint8_t, 16> bytes{};

  // "{066917A2-D02E-11D3-A493-004033A0CB19}" form; all zero when malformed.
  static Guid Parse(const std::string& text);
  std::string ToString() const;
  bool operator==(const Guid& other) const = default;
};

// The bus driver's device interface class.
inline const Guid& BusDriverInterfaceClass() {
  static const Guid g = Guid::Parse("{066917A2-D02E-11D3-A493-004033A0CB19}");
  return g;
}

}  // namespace lumoxa
