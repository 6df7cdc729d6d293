#pragma once
// The Lumoxa's vendor register map: byte offsets in the vendor register
// block (found through ADV_FEATURE_INQ) and their fields. Every vendor
// register reads with bit 31 (presence) set and uses the control layout of
// iidc_registers.h: bit 26 one-push / execute, bit 25 ON, bit 24 automatic,
// value fields below.

#include <cstdint>

#include "protocol/control_word.h"

namespace lumoxa::vendor {

inline constexpr uint32_t kFlash =
    0x18;  // bits 21-20 width (0 narrow, 1 middle, 2 wide), 11-0 start
inline constexpr uint32_t kMasking = 0x20;  // bit 25 ON
// MASKING_SAT_R, _Y, _G, _C, _B, _M and MASKING_HUE_R .. _M: bits 7-0 value,
// one register per colour, 4 bytes apart.
inline constexpr uint32_t kMaskingSatFirst = 0x24;
inline constexpr uint32_t kMaskingHueFirst = 0x3C;
inline constexpr uint32_t kMaskingColours = 6;
inline constexpr uint32_t kAutoShading = 0x60;    // bit 25 ON, bits 1-0 kind, bit 26 adjust
inline constexpr uint32_t kBlackBalance = 0x64;   // bits 19-12 B, 7-0 R, bit 26 one-push
inline constexpr uint32_t kAePeakAverage = 0x70;  // bits 1-0 selector
inline constexpr uint32_t kAeSpeed = 0x74;        // bits 1-0 selector
inline constexpr uint32_t kAeGate = 0x78;         // bit 25 ON
// AE_GATE_AREA_12, _34, _56, _78: two rows of the 8 x 8 gate each, in bits
// 19-12 and 7-0.
inline constexpr uint32_t kAeGateAreaFirst = 0x7C;
inline constexpr uint32_t kAeGateAreas = 4;
inline constexpr uint32_t kWhiteGate = 0x98;             // bit 25 ON, bits 19-12 H, 7-0 V
inline constexpr uint32_t kDnr = 0xA0;                   // bit 25 ON, bit 0 mode
inline constexpr uint32_t kSharpnessFreq = 0xB0;         // bits 1-0 selector
inline constexpr uint32_t kSharpnessLevelDepend = 0xB4;  // bits 7-0 value
inline constexpr uint32_t kSharpnessClisp = 0xB8;        // bits 7-0 value
inline constexpr uint32_t kSharpnessHvBalance = 0xBC;    // bits 7-0 value
// COLOR_DTL_CH1/_CH2: bit 25 ON, bits 11-8 phase code, 7-0 phase value, bit 26
// auto set-up. COLOR_DTL_LEVEL_CH1/_CH2: bits 19-12 width, 7-0 level.
inline constexpr uint32_t kColorDtlCh1 = 0xC0;
inline constexpr uint32_t kColorDtlLevelCh1 = 0xC4;
inline constexpr uint32_t kColorDtlCh2 = 0xC8;
inline constexpr uint32_t kColorDtlLevelCh2 = 0xCC;
inline constexpr uint32_t kKnee = 0xD4;            // bit 25 ON, bit 24 automatic, bits 7-0 level
inline constexpr uint32_t kBar = 0xDC;             // bit 25 ON: colour bars instead of the picture
inline constexpr uint32_t kNega = 0xE0;            // bit 25 ON: the negative picture
inline constexpr uint32_t kPixelConc = 0xF0;       // bit 25 ON
inline constexpr uint32_t kWhiteGateDisp = 0x100;  // bits 11-0: 1 = display on

// The block's extent: offsets 0x00 to 0x100.
inline constexpr uint32_t kBlockBytes = 0x104;

// Two 8-bit fields in bits 19-12 and 7-0 (BLACK_BALANCE B/R, WHITE_GATE H/V,
// the AE gate rows, COLOR_DTL_LEVEL width/level).
inline constexpr uint32_t kHighByteField = 0x000FF000u;
inline constexpr uint32_t kLowByteField = 0x000000FFu;

// Bits 19-12 of those: the shift of the high field.
inline constexpr uint32_t kHighByteShift = 12;

// FLASH: the width field (bits 21-20).
inline constexpr uint32_t kFlashWidthShift = 20;
inline constexpr uint32_t kFlashWidthMask = 0x3;
// AE_PEAK_AVERAGE, AE_SPEED, SHARPNESS_FREQ, AUTO_SHADING: the selector (bits 1-0).
inline constexpr uint32_t kSelectorField = 0x3;
// The AE gate: 8 x 8 areas, two rows per AE_GATE_AREA register (the upper row
// in the high field, the leftmost column in the highest bit of each field).
inline constexpr uint32_t kAeGateRows = 8;
inline constexpr uint32_t kAeGateColumns = 8;
// COLOR_DTL_CH2 and _LEVEL_CH2 lie this far above the CH1 registers; the
// phase code is bits 11-8 of COLOR_DTL_CHn.
inline constexpr uint32_t kColorDtlChannelStride = kColorDtlCh2 - kColorDtlCh1;
inline constexpr uint32_t kColorDtlPhaseShift = 8;
inline constexpr uint32_t kColorDtlPhaseMask = 0xF;

// The same fields as ControlField, for ControlWord (control_word.h).
inline constexpr iidc::ControlField kLowByte = iidc::kValueByte;
inline constexpr iidc::ControlField kHighByte = iidc::kSecondValueByte;
inline constexpr iidc::ControlField kFlashWidth{kFlashWidthShift, kFlashWidthMask};
inline constexpr iidc::ControlField kSelector{0, kSelectorField};
inline constexpr iidc::ControlField kColorDtlPhase{kColorDtlPhaseShift, kColorDtlPhaseMask};
// DNR: bit 0 the mode (0 MODE1, 1 MODE2).
inline constexpr iidc::ControlField kDnrMode{0, 0x1};

// BAR and NEGA written on.
inline constexpr uint32_t kSwitchOn = 0x82000000u;

}  // namespace lumoxa::vendor
