#pragma once
// ControlWord: one quadlet of the control layout that the IIDC feature
// control registers and the camera's vendor registers share (host order, bit
// 31 the most significant): bit 31 presence, bit 26 one-push / execute, bit 25
// ON, bit 24 automatic (TRIGGER_MODE: the polarity), bits 23-12 a second
// value, bits 11-0 the value. ControlField names a field inside it.
//
// Everything that composes or decodes such a word (the parameter dialogs,
// lumoxa-grab) goes through these, so the layout stands here once.

#include <cstdint>

#include "protocol/iidc_registers.h"

namespace lumoxa::iidc {

// A field whose lowest bit is bit `shift`, `mask` wide.
struct ControlField {
  uint32_t shift = 0;
  uint32_t mask = 0;  // the field's bits, not shifted

  constexpr uint32_t Of(uint32_t quadlet) const { return (quadlet >> shift) & mask; }
  // The value cut to the field's width and moved to its place.
  constexpr uint32_t Place(uint32_t value) const { return (value & mask) << shift; }
  constexpr uint32_t Bits() const { return mask << shift; }
};

// The two value fields of the layout.
inline constexpr ControlField kValueField{0, kControlValue};
inline constexpr ControlField kSecondValueField{kControlSecondValueShift,
                                                kControlSecondValue >> kControlSecondValueShift};
// The 8-bit values that most of the camera's registers carry in the low byte
// of each value field (bits 7-0 and 19-12).
inline constexpr ControlField kValueByte{0, 0xFF};
inline constexpr ControlField kSecondValueByte{kControlSecondValueShift, 0xFF};
// GAIN: the camera's gain in bits 9-0.
inline constexpr ControlField kGainValueField{0, 0x3FF};
// GAMMA: the curve selector in bits 1-0.
inline constexpr ControlField kGammaSelectorField{0, 0x3};
// TRIGGER_MODE: the trigger mode (bits 19-16).
inline constexpr ControlField kTriggerModeField{kTriggerModeShift, 0xF};

class ControlWord {
 public:
  constexpr ControlWord() = default;
  constexpr explicit ControlWord(uint32_t quadlet) : m_quadlet(quadlet) {}

  // --- The forms written --------------------------------------------------------
  // Present and off: 0x80000000.
  static constexpr ControlWord Off() { return ControlWord(kControlOff); }
  // On, manual, with `value` (cut to 12 bits) in the value field: 0x82000000 + v.
  static constexpr ControlWord Manual(uint32_t value) {
    return ControlWord(kControlManualOn | kValueField.Place(value));
  }
  // On, manual, with two values (each cut to 12 bits): 0x82000000 + (a << 12) + b.
  static constexpr ControlWord Manual(uint32_t second, uint32_t value) {
    return ControlWord(kControlManualOn | kSecondValueField.Place(second) |
                       kValueField.Place(value));
  }
  // On and automatic: 0x83000000.
  static constexpr ControlWord Automatic() { return ControlWord(kControlAutoOn); }
  // A one-push command, on, with an optional selector in the value field:
  // 0x86000000 + selector.
  static constexpr ControlWord OnePush(uint32_t selector = 0) {
    return ControlWord(kControlOnePushOn | kValueField.Place(selector));
  }
  // An OFF/ON switch: 0x80000000 or 0x82000000.
  static constexpr ControlWord Switch(bool on) { return on ? Manual(0) : Off(); }

  // --- Decoding -----------------------------------------------------------------
  constexpr uint32_t Quadlet() const { return m_quadlet; }
  constexpr bool IsPresent() const { return (m_quadlet & kControlPresence) != 0; }
  constexpr bool IsOnePush() const { return (m_quadlet & kControlOnePush) != 0; }
  constexpr bool IsOn() const { return (m_quadlet & kControlOn) != 0; }
  constexpr bool IsAutomatic() const { return (m_quadlet & kControlAuto) != 0; }
  constexpr uint32_t Value() const { return kValueField.Of(m_quadlet); }
  constexpr uint32_t SecondValue() const { return kSecondValueField.Of(m_quadlet); }
  constexpr uint32_t Field(ControlField field) const { return field.Of(m_quadlet); }

  // --- Changing one part, the others kept ------------------------------------------
  constexpr ControlWord WithOn(bool on) const { return WithBit(kControlOn, on); }
  constexpr ControlWord WithAutomatic(bool automatic) const {
    return WithBit(kControlAuto, automatic);
  }
  constexpr ControlWord WithOnePush(bool onePush) const {
    return WithBit(kControlOnePush, onePush);
  }
  constexpr ControlWord WithField(ControlField field, uint32_t value) const {
    return ControlWord((m_quadlet & ~field.Bits()) | field.Place(value));
  }
  constexpr ControlWord WithValue(uint32_t value) const { return WithField(kValueField, value); }
  constexpr ControlWord WithSecondValue(uint32_t value) const {
    return WithField(kSecondValueField, value);
  }
  // Adds bits that the form leaves clear (a selector, a mode bit, a width).
  constexpr ControlWord Plus(uint32_t bits) const { return ControlWord(m_quadlet | bits); }

  constexpr bool operator==(const ControlWord&) const = default;

 private:
  constexpr ControlWord WithBit(uint32_t bit, bool set) const {
    return ControlWord(set ? m_quadlet | bit : m_quadlet & ~bit);
  }

  uint32_t m_quadlet = 0;
};

}  // namespace lumoxa::iidc
