// C1394Dcam: the standard feature registers and the memory channels.

#include "camera/c1394_dcam.h"
#include "protocol/iidc_registers.h"

namespace lumoxa {

namespace {

using namespace iidc;

// FeatureIndex 0..16 to its control register: BRIGHTNESS to TRIGGER_MODE,
// then ZOOM, PAN, TILT and OPTICAL_FILTER.
constexpr uint32_t kFeatureOffsets[C1394Dcam::kFeatureCount] = {
    FeatureControlOffset(kBrightness),    FeatureControlOffset(kAutoExposure),
    FeatureControlOffset(kSharpness),     FeatureControlOffset(kWhiteBalance),
    FeatureControlOffset(kHue),           FeatureControlOffset(kSaturation),
    FeatureControlOffset(kGamma),         FeatureControlOffset(kShutter),
    FeatureControlOffset(kGain),          FeatureControlOffset(kIris),
    FeatureControlOffset(kFocus),         FeatureControlOffset(kTemperature),
    FeatureControlOffset(kTriggerMode),   FeatureControlOffset(kZoom),
    FeatureControlOffset(kPan),           FeatureControlOffset(kTilt),
    FeatureControlOffset(kOpticalFilter),
};

}  // namespace

// Reads and writes the feature control registers, and saves or recalls settings in the camera's
// memory channels. A feature index becomes a register offset through a constant table, where
// offset 0 doubles as the mark of an unknown index. Each camera operation selects its camera first
// and gives up before any register access when that fails.
uint32_t C1394Dcam::FeatureOffset(int32_t feature) {
  return feature >= 0 && feature < kFeatureCount ? kFeatureOffsets[feature] : 0;
}

int C1394Dcam::ReadFeature(uint32_t camera, int32_t feature, uint32_t* value) {
  // The selection runs before the index check, so a bad feature index on a valid camera still
  // leaves that camera's device selected.
  if (SelectCamera(camera) == 0 || FeatureOffset(feature) == 0) {
    return 0;
  }
  return ReadRegister(camera, FeatureOffset(feature), value);
}

int C1394Dcam::WriteFeature(uint32_t camera, int32_t feature, uint32_t value) {
  if (SelectCamera(camera) == 0 || FeatureOffset(feature) == 0) {
    return 0;
  }
  return WriteRegister(camera, FeatureOffset(feature), value);
}

int C1394Dcam::SaveMemoryChannel(uint32_t camera, uint32_t channel) {
  if (SelectCamera(camera) == 0) {
    return 0;
  }
  // The channel must be in place before the save is triggered; saving after a failed write would
  // store into whichever channel was chosen before.
  if (WriteRegister(camera, kMemSaveCh, MemoryChannelValue(channel)) == 0) {
    return 0;
  }
  return WriteRegister(camera, kMemorySave, kMemorySaveNow);
}

int C1394Dcam::LoadMemoryChannel(uint32_t camera, uint32_t channel) {
  if (SelectCamera(camera) == 0) {
    return 0;
  }
  // Loading has no separate trigger: writing the channel number is the whole request.
  return WriteRegister(camera, kCurMemCh, MemoryChannelValue(channel));
}

}  // namespace lumoxa
