#pragma once
// What a camera offers, read from its inquiry registers: the fixed video
// modes with their frame rates, the Format_7 modes with their colour codings
// and image geometry, the vendor register block and the standard features.
// Used to list a camera and to refuse a mode, with a reason, before anything
// is programmed.

#include <array>
#include <cstdint>
#include <string>

#include "camera/video_mode_table.h"

namespace lumoxa {

class C1394Dcam;

struct Format7Offer {
  bool offered = false;
  uint32_t codings = 0;  // bit c: ColorCode c offered
  uint32_t maxWidth = 0;
  uint32_t maxHeight = 0;
  uint32_t unitWidth = 0;
  uint32_t unitHeight = 0;
};

struct FeatureOffer {
  bool present = false;
  bool onePush = false;
  bool onOff = false;
  bool automatic = false;
  bool manual = false;
  uint32_t minimum = 0;
  uint32_t maximum = 0;
};

struct CameraOffer {
  static constexpr int32_t kFeatureCount = 17;  // FeatureIndex 0..16

  bool readable = false;                               // the inquiry registers answered
  uint32_t formats = 0;                                // bit f: Format_f offered (0, 1, 2, 7)
  std::array<uint32_t, kFixedModeCount> fixedRates{};  // bit r: FrameRateCode r offered
  std::array<Format7Offer, 8> format7{};
  bool vendorBlock = false;
  std::array<FeatureOffer, kFeatureCount> features{};

  bool FixedModeOffered(int32_t videoMode) const {
    return VideoModeTable::IsFixedMode(videoMode) && fixedRates[videoMode] != 0;
  }
  bool FixedRateOffered(int32_t videoMode, int32_t frameRate) const {
    return FixedModeOffered(videoMode) && VideoModeTable::IsFrameRate(frameRate) &&
           (fixedRates[videoMode] & (1u << frameRate)) != 0;
  }
};

class CameraOfferReader {
 public:
  // Reads every inquiry register of the camera; readable is false when the
  // format inquiry could not be read. A register that fails later leaves its
  // part empty (not offered).
  static CameraOffer Read(C1394Dcam& camera, uint32_t cameraIndex);

  // Why a mode is refused ("" when it is offered): a fixed mode at a
  // FrameRateCode, or a Format_7 mode 0..7 with a ColorCode.
  static std::string RefuseFixed(const CameraOffer& offer, int32_t videoMode, int32_t frameRate);
  static std::string RefuseFormat7(const CameraOffer& offer, int32_t mode, int32_t colorCode);
};

}  // namespace lumoxa
