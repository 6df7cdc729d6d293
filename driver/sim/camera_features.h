#pragma once
// The settings of the simulated camera that its memory channels keep: the
// IIDC feature control registers (command offsets 0x800 to 0x88C, inquiry at
// 0x500 to 0x58C) and the vendor register block, with one-push adjustments
// that finish a little after they are started.
//
// Feature control registers read with Presence (bit 31) set for the present
// features and as 0 for the absent ones (HUE, IRIS, FOCUS, TEMPERATURE, ZOOM,
// PAN, TILT, OPTICAL_FILTER); writes to absent features are ignored. A write
// with One_Push (bit 26) to a feature that offers it (AUTO_EXPOSURE,
// WHITE_BALANCE) keeps the value fields and sets bit 26, which clears once the
// adjustment is done; white balance then leaves R = B = 128 behind, the
// values under which the test scene is neutral.
//
// Vendor registers read with bit 31 (presence) set and hold bits 0 to 30 as
// written. Bit 26 (one-push / execute) clears itself after the delay on every
// vendor register; BLACK_BALANCE keeps its B and R fields while the one-push
// runs and leaves B = R = 128 behind.

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "protocol/iidc_registers.h"
#include "protocol/vendor_registers.h"

namespace lumoxa::sim {

class CameraFeatures {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Quadlets of the feature register areas (0x800 + 4 x index, index 0..35)
  // and of the vendor block (offsets 0x00 to 0x100).
  static constexpr uint32_t kFeatureSlots = iidc::kFeatureSlots;
  static constexpr uint32_t kVendorSlots = vendor::kBlockBytes / 4;
  static constexpr int kMemoryChannels = 4;  // channels 1..4; 0 is the factory setting

  // IIDC feature indices of the control register area.
  using Feature = iidc::FeatureIndex;

  explicit CameraFeatures(uint32_t onePushDelayMs);

  // Slot = (command offset - 0x800) / 4 for control, (offset - 0x500) / 4 for
  // inquiry. False: no register in that slot.
  static bool IsFeatureSlot(uint32_t slot);
  bool ReadInquiry(uint32_t slot, uint32_t& value) const;
  bool ReadControl(uint32_t slot, uint32_t& value) const;
  void WriteControl(uint32_t slot, uint32_t value, TimePoint now);

  // Offset in the vendor block; false when the offset names no vendor register.
  static bool IsVendorRegister(uint32_t offset);
  bool ReadVendor(uint32_t offset, uint32_t& value) const;
  void WriteVendor(uint32_t offset, uint32_t value, TimePoint now);

  // Finishes the one-push adjustments that are due at `now`.
  void FinishOnePush(TimePoint now);

  void SaveChannel(uint32_t channel);  // 1..4; others are ignored
  bool LoadChannel(uint32_t channel);  // 0 = factory, 1..4; false for others
  void RestoreFactory();

  // Stored values as the camera's processing sees them (without presence).
  uint32_t Control(Feature feature) const { return m_current.control[feature]; }
  uint32_t Vendor(uint32_t offset) const { return m_current.vendor[offset / 4]; }
  // True when a feature's value applies: on (where it can be switched) and manual.
  bool IsManualOn(Feature feature) const;

 private:
  struct Bank {
    std::array<uint32_t, kFeatureSlots> control{};
    std::array<uint32_t, kVendorSlots> vendor{};
  };
  struct OnePush {
    bool vendor;
    uint32_t slot;
    TimePoint due;
  };

  static Bank FactoryBank();
  void CancelOnePush(bool vendor, uint32_t slot);
  static Bank WithoutOnePush(Bank bank);

  std::chrono::milliseconds m_onePushDelay;
  Bank m_current;
  std::array<Bank, kMemoryChannels + 1> m_channels;  // [0] the factory setting
  std::vector<OnePush> m_onePush;
};

}  // namespace lumoxa::sim
