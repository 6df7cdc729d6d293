#pragma once
// The rows that describe a parameter dialog's ordinary controls: a slider
// with its value label, a radio group, and the framed rows they are laid out
// in. A dialog lists them in constant tables; ControlTable builds, reads and
// writes them. Only the odd controls are written by hand.

#include <array>
#include <cstdint>

#include "protocol/control_word.h"

namespace lumoxa {

// The register behind a control: a feature by its index, or a vendor register
// by its byte offset in the vendor block. The name is the register's, for the
// user when it cannot be read.
struct RegisterRef {
  enum Kind : uint8_t { kNone, kFeature, kVendor };
  Kind kind = kNone;
  uint32_t address = 0;
  const char* name = "";

  constexpr bool operator==(const RegisterRef& other) const {
    return kind == other.kind && address == other.address;
  }
};
constexpr RegisterRef Feature(iidc::FeatureIndex feature, const char* name) {
  return {RegisterRef::kFeature, feature, name};
}
constexpr RegisterRef Vendor(uint32_t offset, const char* name) {
  return {RegisterRef::kVendor, offset, name};
}

// A slider's range, page size and tick interval.
struct SliderRange {
  int minimum = 0;
  int maximum = 0;
  int page = 0;
  int ticks = 0;
};
// The range of an 8-bit register value, the dialogs' most common one.
inline constexpr SliderRange kByteRange{0, 255, 10, 16};

// A value label's text: "%d" or "%03Xh".
enum class ValueText : uint8_t { kDecimal, kHex };

// What moving a slider writes.
enum class SliderWrite : uint8_t {
  kManual,    // on, manual, the position as value: 0x82000000 + position
  kPair,      // on, manual, this and the partner slider's positions in their fields
  kByDialog,  // the dialog's own rule
};

struct SliderRow {
  int slider = 0;
  int label = 0;
  RegisterRef reg;
  iidc::ControlField field;  // read into the label and the slider
  SliderRange range;
  ValueText text = ValueText::kDecimal;
  SliderWrite write = SliderWrite::kManual;
  int partner = 0;                   // the other slider of a kPair register
  const char* templateText = "128";  // what the label holds when it is made
  const char* initialText = "";      // what the dialog shows until a read succeeds
};

// How a radio group's index follows its register, and what clicking writes.
enum class RadioRule : uint8_t {
  kSwitch,         // OFF, ON: index = bit 25; writes 0x80000000 or 0x82000000
  kSelector,       // index = the field, 3 taken as 0; writes 0x82000000 + index
  kOffOrSelector,  // OFF, then one button per selector: index = field + 1 when on,
                   // else 0; writes 0x80000000, or 0x82000000 + (index - 1)
  kByDialog,       // the dialog reads and writes it
};

struct RadioButtonText {
  int id = 0;
  const char* text = nullptr;
};

inline constexpr int kMaxRadioButtons = 6;

struct RadioRow {
  std::array<RadioButtonText, kMaxRadioButtons> buttons{};  // in tab order; id 0 ends
  RegisterRef reg;
  iidc::ControlField field;  // the selector of kSelector and kOffOrSelector
  RadioRule rule = RadioRule::kSwitch;
  int initialIndex = -1;  // -1: no button selected
  bool pushLike = false;  // buttons that look like push buttons
};

// One row of a framed block: a caption, a second caption and the controls
// by identifier, side by side. A row with `frame` set starts a new block
// (with `caption` as its title when it is a group box).
struct LayoutRow {
  enum Frame : uint8_t { kSameFrame, kNewFrame, kNewGroupBox };
  Frame frame = kSameFrame;
  const char* caption = "";
  const char* rowCaption = "";
  std::array<int, 8> controls{};  // 0 ends
};
constexpr LayoutRow NewFrame() { return {LayoutRow::kNewFrame}; }
constexpr LayoutRow NewGroupBox(const char* title) { return {LayoutRow::kNewGroupBox, title}; }
constexpr LayoutRow Row(const char* caption, const char* rowCaption, std::array<int, 8> controls) {
  return {LayoutRow::kSameFrame, caption, rowCaption, controls};
}

}  // namespace lumoxa
