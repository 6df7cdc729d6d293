/*
 * Holds the camera's feature and vendor register values in one current bank and copies whole banks
 * to and from memory channels. Constant tables decide which registers exist and what they offer;
 * reads combine them with the stored bits, adding presence on the way out. A write with the
 * one-push bit queues an entry with a due time, and FinishOnePush later clears the bit and leaves
 * the adjusted values. Reads take no time argument, so the caller has to run FinishOnePush first
 * for a due adjustment to show.
 */
#include "driver/sim/camera_features.h"

#include <algorithm>

namespace lumoxa::sim {

namespace {

// Control-register bits.
constexpr uint32_t kPresence = iidc::kControlPresence;
constexpr uint32_t kOnePushBit = iidc::kControlOnePush;
constexpr uint32_t kOnBit = iidc::kControlOn;
constexpr uint32_t kAutoBit = iidc::kControlAuto;
constexpr uint32_t kValueFields = iidc::kControlSecondValue | iidc::kControlValue;
// What a control write keeps: the value fields and bits 26-24.
constexpr uint32_t kStoredBits = kOnePushBit | kOnBit | kAutoBit | kValueFields;

using iidc::InquiryRange;
using iidc::kInquiryAuto;
using iidc::kInquiryManual;
using iidc::kInquiryOnePush;
using iidc::kInquiryOnOff;
using iidc::kInquiryPresence;
using iidc::kInquiryReadOut;
using iidc::kInquiryTriggerMode0;
using iidc::kInquiryTriggerMode1;
using iidc::kInquiryTriggerPolarity;

// Inquiry value per feature slot; 0 = feature absent.
constexpr std::array<uint32_t, CameraFeatures::kFeatureSlots> MakeInquiry() {
  // Value-initialised to zero, so a slot not assigned below counts as absent in ReadControl and
  // WriteControl.
  std::array<uint32_t, CameraFeatures::kFeatureSlots> inq{};
  constexpr uint32_t kBase = kInquiryPresence | kInquiryReadOut | kInquiryManual;
  inq[iidc::kBrightness] = kBase | kInquiryOnOff | InquiryRange(0, 255);
  inq[iidc::kAutoExposure] =
      kBase | kInquiryOnePush | kInquiryOnOff | kInquiryAuto | InquiryRange(0, 255);
  inq[iidc::kSharpness] = kBase | kInquiryOnOff | InquiryRange(0, 255);
  inq[iidc::kWhiteBalance] =
      kBase | kInquiryOnePush | kInquiryOnOff | kInquiryAuto | InquiryRange(0, 255);
  inq[iidc::kSaturation] = kBase | kInquiryOnOff | InquiryRange(0, 255);
  inq[iidc::kGamma] = kBase | kInquiryOnOff | InquiryRange(0, 2);
  inq[iidc::kShutter] = kBase | kInquiryOnOff | kInquiryAuto | InquiryRange(1929, 2855);
  inq[iidc::kGain] = kBase | kInquiryAuto | InquiryRange(0, 192);
  inq[iidc::kTriggerMode] = kInquiryPresence | kInquiryReadOut | kInquiryOnOff |
                            kInquiryTriggerPolarity | kInquiryTriggerMode0 | kInquiryTriggerMode1;
  return inq;
}
constexpr std::array<uint32_t, CameraFeatures::kFeatureSlots> kInquiry = MakeInquiry();

// The vendor registers of the block, by quadlet.
constexpr std::array<bool, CameraFeatures::kVendorSlots> MakeVendorMap() {
  std::array<bool, CameraFeatures::kVendorSlots> map{};
  using namespace vendor;
  constexpr uint32_t kSingles[] = {kFlash,
                                   kMasking,
                                   kAutoShading,
                                   kBlackBalance,
                                   kAePeakAverage,
                                   kAeSpeed,
                                   kAeGate,
                                   kWhiteGate,
                                   kDnr,
                                   kSharpnessFreq,
                                   kSharpnessLevelDepend,
                                   kSharpnessClisp,
                                   kSharpnessHvBalance,
                                   kColorDtlCh1,
                                   kColorDtlLevelCh1,
                                   kColorDtlCh2,
                                   kColorDtlLevelCh2,
                                   kKnee,
                                   kBar,
                                   kNega,
                                   kPixelConc,
                                   kWhiteGateDisp};
  for (uint32_t offset : kSingles) {
    // The map is indexed by quadlet, so byte offset 0x18 marks entry 6.
    map[offset / 4] = true;
  }
  for (uint32_t i = 0; i < kMaskingColours; ++i) {
    map[(kMaskingSatFirst + 4 * i) / 4] = true;
    map[(kMaskingHueFirst + 4 * i) / 4] = true;
  }
  for (uint32_t i = 0; i < kAeGateAreas; ++i) {
    map[(kAeGateAreaFirst + 4 * i) / 4] = true;
  }
  return map;
}
constexpr std::array<bool, CameraFeatures::kVendorSlots> kVendorMap = MakeVendorMap();

// A finished one-push leaves these values behind.
constexpr uint32_t kBalancedWhite = (128u << 12) | 128u;  // WHITE_BALANCE B (23..12), R (11..0)
// Mask of the two fields that a black-balance one-push preserves while it runs and replaces when
// it finishes.
constexpr uint32_t kBlackFields = vendor::kHighByteField | vendor::kLowByteField;  // B, R
constexpr uint32_t kBalancedBlack = (128u << 12) | 128u;

}  // namespace

// Fills the numbered channels as well as channel 0 with the factory bank, so loading a channel
// that was not saved before gives factory settings.
CameraFeatures::CameraFeatures(uint32_t onePushDelayMs)
    : m_onePushDelay(onePushDelayMs), m_current(FactoryBank()) {
  m_channels.fill(m_current);
}

// Values are stored without the presence bit, which the read methods add. Registers not set here
// start at zero.
CameraFeatures::Bank CameraFeatures::FactoryBank() {
  Bank bank;
  bank.control[iidc::kBrightness] = kOnBit | 128;
  bank.control[iidc::kAutoExposure] = kOnBit | 128;
  bank.control[iidc::kSharpness] = kOnBit | 128;
  bank.control[iidc::kWhiteBalance] = kOnBit | kBalancedWhite;
  bank.control[iidc::kSaturation] = kOnBit | 128;
  bank.control[iidc::kGamma] = kOnBit;
  bank.control[iidc::kShutter] = kOnBit | 2048;  // 1/30 s
  bank.control[iidc::kGain] = kOnBit;
  bank.control[iidc::kTriggerMode] = 0;

  auto set = [&](uint32_t offset, uint32_t value) { bank.vendor[offset / 4] = value; };
  set(0x18, kOnBit);  // FLASH: narrow, start 0
  for (uint32_t offset = 0x24; offset <= 0x50; offset += 4) {
    set(offset, 128);  // masking SAT, HUE
  }
  set(vendor::kBlackBalance, kOnBit | kBalancedBlack);
  set(0x70, kOnBit);      // AE_PEAK_AVERAGE 0
  set(0x74, kOnBit | 1);  // AE_SPEED mid
  for (uint32_t offset = 0x7C; offset <= 0x88; offset += 4) {
    set(offset, kOnBit | 0x000FF0FFu);  // whole gate
  }
  set(0x98, (128u << 12) | 128u);  // WHITE_GATE off, H = V = 128
  set(0xB0, kOnBit | 1);           // SHARPNESS_FREQ mid
  set(0xB4, kOnBit | 128);
  set(0xB8, kOnBit | 128);
  set(0xBC, kOnBit | 128);
  set(0xC0, 128);  // COLOR_DTL_CH1 off, phase R, 128
  set(0xC4, kOnBit | (128u << 12) | 128u);
  set(0xC8, 128);
  set(0xCC, kOnBit | (128u << 12) | 128u);
  set(0xD4, 128);      // KNEE off, level 128
  set(0x100, kOnBit);  // WHITE_GATE_DISP off
  return bank;
}

// Accepts two ranges, slot 0 up to the trigger mode and slot 32 up to the end of the area; the gap
// between them has no registers. An accepted slot may still hold an absent feature, which reads as
// 0.
bool CameraFeatures::IsFeatureSlot(uint32_t slot) {
  return slot <= iidc::kTriggerMode || (slot >= 32 && slot < kFeatureSlots);
}

bool CameraFeatures::ReadInquiry(uint32_t slot, uint32_t& value) const {
  if (!IsFeatureSlot(slot)) {
    return false;
  }
  value = kInquiry[slot];
  return true;
}

bool CameraFeatures::ReadControl(uint32_t slot, uint32_t& value) const {
  if (!IsFeatureSlot(slot)) {
    return false;
  }
  value = kInquiry[slot] != 0 ? (kPresence | m_current.control[slot]) : 0;
  return true;
}

void CameraFeatures::WriteControl(uint32_t slot, uint32_t value, TimePoint now) {
  if (!IsFeatureSlot(slot) || kInquiry[slot] == 0) {
    return;
  }
  uint32_t& stored = m_current.control[slot];
  // The feature must offer one-push; otherwise the bit is dropped by the plain write below. With
  // white balance stored as 0x02080080, writing 0x06000000 stores 0x06080080: new control bits,
  // old value fields.
  if ((value & kOnePushBit) != 0 && (kInquiry[slot] & kInquiryOnePush) != 0) {
    // The adjustment ignores the value fields written with it and finds its own.
    stored = (value & (kOnePushBit | kOnBit | kAutoBit)) | (stored & kValueFields);
    // Removing the earlier entry first keeps one pending entry per register, so a repeated
    // one-push restarts the delay instead of finishing at the old time.
    CancelOnePush(false, slot);
    m_onePush.push_back({false, slot, now + m_onePushDelay});
    return;
  }
  // A plain write also ends a running adjustment; a leftover entry would later overwrite a white
  // balance just written.
  stored = value & kStoredBits & ~kOnePushBit;
  CancelOnePush(false, slot);
}

bool CameraFeatures::IsVendorRegister(uint32_t offset) {
  // The bounds test has to come before the table lookup, which it protects from offsets past the
  // block.
  return offset % 4 == 0 && offset / 4 < kVendorSlots && kVendorMap[offset / 4];
}

bool CameraFeatures::ReadVendor(uint32_t offset, uint32_t& value) const {
  if (!IsVendorRegister(offset)) {
    return false;
  }
  value = kPresence | m_current.vendor[offset / 4];
  return true;
}

void CameraFeatures::WriteVendor(uint32_t offset, uint32_t value, TimePoint now) {
  if (!IsVendorRegister(offset)) {
    return;
  }
  const uint32_t slot = offset / 4;
  uint32_t& stored = m_current.vendor[slot];
  uint32_t written = value & ~kPresence;
  // Any write to the register replaces a pending one-push, whether or not the new value starts
  // another.
  CancelOnePush(true, slot);
  if ((written & kOnePushBit) != 0) {
    if (offset == vendor::kBlackBalance) {
      // Black balance keeps its old B and R until the adjustment is done; other vendor registers
      // take the written fields at once.
      written = (written & ~kBlackFields) | (stored & kBlackFields);
    }
    m_onePush.push_back({true, slot, now + m_onePushDelay});
  }
  stored = written;
}

// An entry is due when its time equals now, so with a 100 ms delay it finishes at exactly 100 ms.
// Entries not yet due stay queued for a later call.
void CameraFeatures::FinishOnePush(TimePoint now) {
  auto due = [&](const OnePush& p) { return p.due <= now; };
  for (const OnePush& p : m_onePush) {
    if (!due(p)) {
      continue;
    }
    if (p.vendor) {
      uint32_t& stored = m_current.vendor[p.slot];
      stored &= ~kOnePushBit;
      // Slots are quadlet indices, so the slot is turned back into a byte offset for the
      // comparison.
      if (p.slot * 4 == vendor::kBlackBalance) {
        stored = (stored & ~kBlackFields) | kBalancedBlack;
      }
    } else {
      uint32_t& stored = m_current.control[p.slot];
      stored &= ~kOnePushBit;
      // Only white balance gets new values here; auto exposure just loses its one-push bit and
      // keeps its value fields.
      if (p.slot == iidc::kWhiteBalance) {
        stored = (stored & ~kValueFields) | kBalancedWhite;
      }
    }
  }
  // Erased after the loop with the same test, since erasing inside it would invalidate the
  // iteration.
  m_onePush.erase(std::remove_if(m_onePush.begin(), m_onePush.end(), due), m_onePush.end());
}

// Matches bank and slot together, because the same slot number can name a feature register and a
// vendor register. The stored bit 26 is not touched; the write methods set the register value
// themselves.
void CameraFeatures::CancelOnePush(bool vendor, uint32_t slot) {
  m_onePush.erase(
      std::remove_if(m_onePush.begin(), m_onePush.end(),
                     [&](const OnePush& p) { return p.vendor == vendor && p.slot == slot; }),
      m_onePush.end());
}

// Works on its by-value copy, so the bank passed in keeps its running one-push bits.
CameraFeatures::Bank CameraFeatures::WithoutOnePush(Bank bank) {
  for (uint32_t& v : bank.control) {
    v &= ~kOnePushBit;
  }
  for (uint32_t& v : bank.vendor) {
    v &= ~kOnePushBit;
  }
  return bank;
}

void CameraFeatures::SaveChannel(uint32_t channel) {
  // Channel 0 is refused so that the factory bank stays available to RestoreFactory.
  if (channel < 1 || channel > kMemoryChannels) {
    return;
  }
  // An adjustment still running is not part of what is saved.
  m_channels[channel] = WithoutOnePush(m_current);
}

bool CameraFeatures::LoadChannel(uint32_t channel) {
  if (channel > kMemoryChannels) {
    return false;
  }
  m_current = m_channels[channel];
  // Pending entries belong to the bank just replaced; left in the queue, a white-balance entry
  // would overwrite the loaded values when due. Stored banks carry no one-push bit, so none is
  // left waiting for an entry.
  m_onePush.clear();
  return true;
}

void CameraFeatures::RestoreFactory() { LoadChannel(0); }

// The on bit counts only for features that can be switched. Gain offers no on/off, so its on bit
// is ignored and just the auto bit decides.
bool CameraFeatures::IsManualOn(Feature feature) const {
  const uint32_t stored = m_current.control[feature];
  if ((kInquiry[feature] & kInquiryOnOff) != 0 && (stored & kOnBit) == 0) {
    return false;
  }
  return (stored & kAutoBit) == 0;
}

}  // namespace lumoxa::sim
