/*
 * Converts a Guid between its braced text form and its 16 bytes. Parse checks length, braces and
 * dashes first, which keeps the fixed offsets it hands to ReadHex inside the text. ToString reads
 * the fields back in the same byte order and prints upper-case digits, so lower-case input comes
 * back in upper case.
 */
#include "platform/guid.h"

#include <cstdio>

#include "platform/byte_order.h"

namespace lumoxa {

namespace {

// The textual form: {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}.
constexpr size_t kTextLength = 38;
constexpr size_t kDashPositions[] = {9, 14, 19, 24};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Reads `digits` hex digits at text[pos]; false on a non-hex character.
bool ReadHex(const std::string& text, size_t pos, int digits, uint32_t* value) {
  uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigit(text[pos + i]);
    if (d < 0) {
      return false;
    }
    // Callers ask for at most 8 digits, which fill the 32 bits without shifting any out.
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  *value = v;
  return true;
}

}  // namespace

Guid Guid::Parse(const std::string& text) {
  Guid g;
  if (text.size() != kTextLength || text.front() != '{' || text.back() != '}') {
    return Guid{};
  }
  for (size_t dash : kDashPositions) {
    if (text[dash] != '-') {
      return Guid{};
    }
  }
  uint32_t data1 = 0, data2 = 0, data3 = 0, byte = 0;
  if (!ReadHex(text, 1, 8, &data1) || !ReadHex(text, 10, 4, &data2) ||
      !ReadHex(text, 15, 4, &data3)) {
    return Guid{};
  }
  // The digits 066917A2 become the bytes A2 17 69 06.
  StoreLe32(g.bytes.data(), 0, data1);
  StoreLe16(g.bytes.data(), 4, static_cast<uint16_t>(data2));
  StoreLe16(g.bytes.data(), 6, static_cast<uint16_t>(data3));
  // Data4: two bytes before the last dash, six after it.
  const size_t data4Pos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, data4Pos[i], 2, &byte)) {
      // Returns a fresh zero Guid, since g already holds the first fields.
      return Guid{};
    }
    g.bytes[8 + i] = static_cast<uint8_t>(byte);
  }
  return g;
}

std::string Guid::ToString() const {
  const uint8_t* b = bytes.data();
  // One more than the text, for the terminating null.
  char text[kTextLength + 1];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                LoadLe32(b, 0), LoadLe16(b, 4), LoadLe16(b, 6), b[8], b[9], b[10], b[11], b[12],
                b[13], b[14], b[15]);
  return std::string(text);
}

}  // namespace lumoxa
