#pragma once
// The IIDC camera's register protocol: where the command registers are, what
// their fields mean, the Format_7 mode blocks, the feature registers and the
// configuration ROM entries that name an IIDC unit. Offsets are bytes from
// the camera's command base unless said otherwise; values are host-order
// quadlets with bit 31 the most significant.

#include <cstdint>

namespace lumoxa::iidc {

// --- Addressing -----------------------------------------------------------------

// Asynchronous transactions reach a camera (on the local bus, kLocalBus of
// request_layouts.h) in the initial register space at 0xFFFF F000 0000
// (offset high 0xFFFF, low 0xF000 0000).
inline constexpr uint16_t kRegisterSpaceHigh = 0xFFFF;
inline constexpr uint32_t kRegisterSpaceLow = 0xF0000000u;
inline constexpr uint64_t kRegisterSpace = 0xFFFFF0000000ull;
inline constexpr uint64_t kRegisterSpaceBytes = 0x10000000ull;

// --- Command registers -------------------------------------------------------------

inline constexpr uint32_t kInitialize = 0x000;        // bit 31: back to the factory settings
inline constexpr uint32_t kVFormatInq = 0x100;        // bit (31 - format): video format offered
inline constexpr uint32_t kVModeInq0 = 0x180;         // + 4 x format: bit (31 - mode) offered
inline constexpr uint32_t kVRateInq0 = 0x200;         // + 4 x VideoModeCode: bit (31 - rate)
inline constexpr uint32_t kVCsrInq7 = 0x2E0;          // + 4 x m: quadlet offset of Format_7 block m
inline constexpr uint32_t kBasicFuncInq = 0x400;      // see kBasicFunc* below
inline constexpr uint32_t kFeatureHiInq = 0x404;      // bit (31 - index): feature 0..31 present
inline constexpr uint32_t kFeatureLoInq = 0x408;      // bit (31 - (index - 32)): feature 32..63
inline constexpr uint32_t kAdvFeatureInq = 0x480;     // quadlet offset of the vendor register block
inline constexpr uint32_t kFeatureInq = 0x500;        // + 4 x feature index: the feature's inquiry
inline constexpr uint32_t kCurVFrmRate = 0x600;       // code field: FrameRateCode
inline constexpr uint32_t kCurVMode = 0x604;          // code field: mode within the format
inline constexpr uint32_t kCurVFormat = 0x608;        // code field: format (7 = Format_7)
inline constexpr uint32_t kIsoChannel = 0x60C;        // ISO_CHANNEL bits 31-28, ISO_SPEED 25-24
inline constexpr uint32_t kIsoEn = 0x614;             // bit 31: transmission on
inline constexpr uint32_t kMemorySave = 0x618;        // bit 31: save to MEM_SAVE_CH now
inline constexpr uint32_t kMemSaveCh = 0x620;         // channel field: where MEMORY_SAVE saves
inline constexpr uint32_t kCurMemCh = 0x624;          // channel field: writing it loads a channel
inline constexpr uint32_t kVModeErrorStatus = 0x628;  // bit 31: the mode and rate do not fit
inline constexpr uint32_t kFeatureControl = 0x800;    // + 4 x feature index: the control

inline constexpr uint32_t kVModeInq7 = kVModeInq0 + 4 * 7;  // the Format_7 modes offered
inline constexpr uint32_t kFeatureSlots = 36;               // feature indices 0..35

// Bit n counted from the most significant (the inquiry registers' layout).
constexpr uint32_t BitFromTop(uint32_t n) { return n < 32 ? 0x80000000u >> n : 0; }
constexpr bool HasBitFromTop(uint32_t value, uint32_t n) { return (value & BitFromTop(n)) != 0; }

inline constexpr uint32_t kBit31 = 0x80000000u;
inline constexpr uint32_t kIsoEnOn = kBit31;
inline constexpr uint32_t kMemorySaveNow = kBit31;
inline constexpr uint32_t kInitializeNow = kBit31;
inline constexpr uint32_t kVModeError = kBit31;
// BASIC_FUNC_INQ: the vendor register block exists (Advanced_Feature_Inq) and
// the number of memory channels (Memory_Channel, bits 3-0).
inline constexpr uint32_t kBasicFuncAdvancedFeature = kBit31;
inline constexpr uint32_t kBasicFuncMemoryChannels = 0x0000000Fu;

// CUR_V_FRM_RATE, CUR_V_MODE and CUR_V_FORMAT hold their code in bits 31-29.
constexpr uint32_t CodeField(uint32_t value) { return value >> 29; }
constexpr uint32_t CodeFieldValue(uint32_t code) { return code << 29; }
inline constexpr uint32_t kCodeFieldMask = 0xE0000000u;
// ISO_CHANNEL / ISO_SPEED.
constexpr uint32_t IsoChannelValue(uint32_t channel, uint32_t speedCode) {
  return channel << 28 | (speedCode & 3u) << 24;
}
constexpr uint32_t IsoChannelField(uint32_t value) { return value >> 28; }
constexpr uint32_t IsoSpeedField(uint32_t value) { return (value >> 24) & 3u; }
inline constexpr uint32_t kIsoChannelFields = 0xF3000000u;
// MEM_SAVE_CH and CUR_MEM_CH: the channel in bits 31-28.
constexpr uint32_t MemoryChannelValue(uint32_t channel) { return channel << 28; }
constexpr uint32_t MemoryChannelField(uint32_t value) { return value >> 28; }
inline constexpr uint32_t kMemoryChannelMask = 0xF0000000u;

// Video formats of CUR_V_FORMAT; speed codes of ISO_SPEED.
inline constexpr uint32_t kFormat7 = 7;
inline constexpr uint32_t kSpeedS100 = 0;
inline constexpr uint32_t kSpeedS400 = 2;

// --- Features ----------------------------------------------------------------------

// Feature indices (control register = kFeatureControl + 4 x index).
enum FeatureIndex : uint32_t {
  kBrightness = 0,
  kAutoExposure = 1,
  kSharpness = 2,
  kWhiteBalance = 3,
  kHue = 4,
  kSaturation = 5,
  kGamma = 6,
  kShutter = 7,
  kGain = 8,
  kIris = 9,
  kFocus = 10,
  kTemperature = 11,
  kTriggerMode = 12,
  kZoom = 32,
  kPan = 33,
  kTilt = 34,
  kOpticalFilter = 35,
};

constexpr uint32_t FeatureControlOffset(uint32_t index) { return kFeatureControl + 4 * index; }
constexpr uint32_t FeatureInquiryOffset(uint32_t index) { return kFeatureInq + 4 * index; }

// The control layout, shared by the feature registers and the vendor registers.
inline constexpr uint32_t kControlPresence = kBit31;
inline constexpr uint32_t kControlOnePush = 0x04000000u;      // bit 26: one-push / execute
inline constexpr uint32_t kControlOn = 0x02000000u;           // bit 25
inline constexpr uint32_t kControlAuto = 0x01000000u;         // bit 24 (TRIGGER_MODE: polarity)
inline constexpr uint32_t kControlSecondValue = 0x00FFF000u;  // bits 23-12
inline constexpr uint32_t kControlValue = 0x00000FFFu;        // bits 11-0
inline constexpr uint32_t kControlSecondValueShift = 12;
// The forms written: off, on with a manual value, on and automatic, one-push.
inline constexpr uint32_t kControlOff = kControlPresence;                          // 0x80000000
inline constexpr uint32_t kControlManualOn = kControlPresence | kControlOn;        // 0x82000000
inline constexpr uint32_t kControlAutoOn = kControlManualOn | kControlAuto;        // 0x83000000
inline constexpr uint32_t kControlOnePushOn = kControlManualOn | kControlOnePush;  // 0x86000000
// TRIGGER_MODE: the trigger mode in bits 19-16; bit 24 the polarity.
inline constexpr uint32_t kTriggerModeShift = 16;
inline constexpr uint32_t kTriggerHighActive = kControlAuto;

// The inquiry layout of a feature (kFeatureInq + 4 x index).
inline constexpr uint32_t kInquiryPresence = kBit31;
inline constexpr uint32_t kInquiryOnePush = 0x10000000u;
inline constexpr uint32_t kInquiryReadOut = 0x08000000u;
inline constexpr uint32_t kInquiryOnOff = 0x04000000u;
inline constexpr uint32_t kInquiryAuto = 0x02000000u;
inline constexpr uint32_t kInquiryManual = 0x01000000u;
inline constexpr uint32_t kInquiryTriggerPolarity = 0x02000000u;
inline constexpr uint32_t kInquiryTriggerMode0 = 0x00008000u;
inline constexpr uint32_t kInquiryTriggerMode1 = 0x00004000u;
// Minimum in bits 23-12, maximum in bits 11-0.
constexpr uint32_t InquiryRange(uint32_t min, uint32_t max) { return min << 12 | max; }

// --- Format_7 mode blocks (byte offsets in the mode's block) ---------------------------

inline constexpr int32_t kFormat7Modes = 8;
inline constexpr uint32_t kF7MaxImageSizeInq = 0x00;  // largest width << 16 | largest height
inline constexpr uint32_t kF7UnitSizeInq = 0x04;      // horizontal unit << 16 | vertical unit
inline constexpr uint32_t kF7ImagePosition = 0x08;    // left << 16 | top
inline constexpr uint32_t kF7ImageSize = 0x0C;        // width << 16 | height
inline constexpr uint32_t kF7ColorCodingId = 0x10;    // colour coding in bits 31-24
inline constexpr uint32_t kF7ColorCodingInq = 0x14;   // bit (31 - coding): coding offered
inline constexpr uint32_t kF7PixelNumberInq = 0x34;   // width x height
inline constexpr uint32_t kF7TotalBytesHiInq = 0x38;  // bytes per frame, high quadlet
inline constexpr uint32_t kF7TotalBytesLoInq = 0x3C;  // bytes per frame, low quadlet
inline constexpr uint32_t kF7PacketParaInq = 0x40;    // unit << 16 | largest bytes per packet
inline constexpr uint32_t kF7BytePerPacket = 0x44;    // in use << 16 | recommended
inline constexpr uint32_t kF7PacketPerFrameInq = 0x48;
inline constexpr uint32_t kF7UnitPositionInq = 0x4C;    // horizontal unit << 16 | vertical unit
inline constexpr uint32_t kF7ValueSetting = 0x7C;       // see kF7ErrorFlag1
inline constexpr uint32_t kF7ErrorFlag1 = 0x00800000u;  // VALUE_SETTING: geometry invalid
inline constexpr uint32_t kF7BlockBytes = 0x80;

constexpr uint32_t High16(uint32_t value) { return value >> 16; }
constexpr uint32_t Low16(uint32_t value) { return value & 0xFFFFu; }
constexpr uint32_t Pack16(uint32_t high, uint32_t low) { return high << 16 | (low & 0xFFFFu); }
// COLOR_CODING_ID.
constexpr uint32_t ColorCodingValue(uint32_t coding) { return coding << 24; }
constexpr uint32_t ColorCodingField(uint32_t value) { return value >> 24; }

// --- Configuration ROM ---------------------------------------------------------------

// Unit directory: unit_spec_id and unit_sw_version entries (key in the top
// byte, value in the low 24 bits).
inline constexpr uint32_t kRomKeyMask = 0xFF000000u;
inline constexpr uint32_t kRomValueMask = 0x00FFFFFFu;
inline constexpr uint32_t kUnitSpecIdEntry = 0x1200A02Du;  // key 0x12, the IIDC spec id
inline constexpr uint32_t kUnitSwVersionKey = 0x13000000u;
inline constexpr uint32_t kUnitDependentDirectoryEntry = 0xD4000001u;
// Unit-dependent directory: command_regs_base (a quadlet offset in the
// initial register space) and unit_sub_sw_version.
inline constexpr uint32_t kCommandRegsBaseKey = 0x40000000u;
inline constexpr uint32_t kUnitSubSwVersionEntry = 0x38000010u;
// Unit software versions: IIDC 1.00, 1.01, 1.02, AV/C and one other known unit.
inline constexpr uint32_t kUnitVersionIidc100 = 0x000100;
inline constexpr uint32_t kUnitVersionIidc101 = 0x000101;
inline constexpr uint32_t kUnitVersionIidc102 = 0x000102;
inline constexpr uint32_t kUnitVersionAvc = 0x010001;
inline constexpr uint32_t kUnitVersionOther = 0x014100;
// Some IIDC cameras announce their maker's specifier with versions of their
// own in place of the 1394 TA's.
inline constexpr uint32_t kUnitSpecIdMaker = 0x00B09D;
inline constexpr uint32_t kUnitVersionMakerIidc114 = 0x000114;
inline constexpr uint32_t kUnitVersionMakerIidc = 0x800002;

}  // namespace lumoxa::iidc
