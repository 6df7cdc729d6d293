#pragma once
// Saving a frame of the camera's ring as a still image with the reason of a
// failure: BMP and JPEG through the camera object's SaveBitmap and SaveJpeg
// (the Capture commands' writers, JPEG at quality 100, baseline, colour),
// and PNG, 16-bit for Mono 16 and RGB 16 (their samples kept), 8-bit RGB for
// the other codings.

#include <cstdint>
#include <string>

#include "image/still_write_result.h"
#include "protocol/iidc_modes.h"

namespace lumoxa {

class C1394Dcam;

enum class StillKind { kBitmap, kJpeg, kPng };

class StillSave {
 public:
  // The significant bits of the camera's 16-bit samples.
  static constexpr int32_t kSampleBits = iidc::kSampleSignificantBits;

  // Saves slot frameIndex (-1: the newest). The user-interface thread's
  // (the geometry is read from the camera's registers).
  static StillWriteResult Save(C1394Dcam& camera, uint32_t cameraIndex, const std::string& path,
                               StillKind kind, int32_t frameIndex);
};

}  // namespace lumoxa
