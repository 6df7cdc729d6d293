/*
 * Takes a snapshot of a camera's inquiry registers, then judges requested modes from that snapshot
 * alone. Read works downwards: the format bits decide which mode registers are asked, and the mode
 * bits decide which rate or Format_7 registers follow. If a read fails after the first, only the
 * part that depended on it is skipped, and its zero defaults mean "not offered". The two Refuse
 * functions do no bus access; they test from the general to the particular and return the first
 * reason that applies.
 */
#include "camera/camera_offer.h"

#include "camera/c1394_dcam.h"
#include "protocol/iidc_modes.h"
#include "protocol/iidc_registers.h"

namespace lumoxa {

namespace {

constexpr int32_t kColorCodes = iidc::kColorCodingCount;
// Feature indices 0..12 (brightness .. trigger) and then zoom .. optical
// filter at 32..35, as FeatureIndex 13..16 of the camera object.
constexpr int32_t kHiFeatures = 13;

// Inquiry registers count bits from the most significant end, while the masks in CameraOffer count
// from the least significant, so Read copies them bit by bit. A negative n is rejected before the
// cast would turn it into a huge bit number.
bool FromTop(uint32_t value, int32_t n) {
  return n >= 0 && iidc::HasBitFromTop(value, static_cast<uint32_t>(n));
}

// RefuseFixed passes the requested rate here unchecked, so a code outside the table must give a
// text and not an index.
const char* FpsText(int32_t rate) {
  static const char* const kNames[kFrameRateCount] = {"1.875", "3.75", "7.5", "15", "30", "60"};
  return VideoModeTable::IsFrameRate(rate) ? kNames[rate] : "?";
}

}  // namespace

CameraOffer CameraOfferReader::Read(C1394Dcam& camera, uint32_t cameraIndex) {
  CameraOffer offer;
  uint32_t formats = 0;
  // A result of 0 means the read failed. The offer goes back with readable still false, and both
  // Refuse functions test that flag first.
  if (camera.ReadRegister(cameraIndex, iidc::kVFormatInq, &formats) == 0) {
    return offer;
  }
  offer.readable = true;
  // A register with top byte 0xE1 announces formats 0, 1, 2 and 7 and becomes the mask 0x87.
  for (int32_t f = 0; f < 8; ++f) {
    if (FromTop(formats, f)) {
      offer.formats |= 1u << f;
    }
  }
  for (int32_t format = 0; format < 3; ++format) {
    if (!FromTop(formats, format)) {
      continue;
    }
    uint32_t modes = 0;
    // The mode inquiry registers are four bytes apart, one per format, so Format_2 is read 8 bytes
    // after the first.
    if (camera.ReadRegister(cameraIndex, iidc::kVModeInq0 + 4u * static_cast<uint32_t>(format),
                            &modes) == 0) {
      continue;
    }
    for (int32_t mode = 0; mode < 8; ++mode) {
      // Codes run from 0 to 23: Format_1 Mode_3 is 11. The same number indexes fixedRates and,
      // times four, the rate registers, here 44 bytes after the first. A code with width 0 has no
      // entry in the mode table and is skipped.
      const int32_t code = format * 8 + mode;
      if (!FromTop(modes, mode) || VideoModeTable::Width(code) == 0) {
        continue;
      }
      uint32_t rates = 0;
      if (camera.ReadRegister(cameraIndex, iidc::kVRateInq0 + 4u * static_cast<uint32_t>(code),
                              &rates) == 0) {
        continue;
      }
      for (int32_t r = 0; r < kFrameRateCount; ++r) {
        // Only the rates the mode table has a packet size for can be streamed.
        if (FromTop(rates, r) && VideoModeTable::BytesPerPacket(code, r) != 0) {
          // A mode whose rates all fail the test above keeps the mask 0, which FixedModeOffered
          // takes as not offered.
          offer.fixedRates[static_cast<size_t>(code)] |= 1u << r;
        }
      }
    }
  }
  if (FromTop(formats, static_cast<int32_t>(iidc::kFormat7))) {
    uint32_t modes = 0;
    if (camera.ReadRegister(cameraIndex, iidc::kVModeInq0 + 4u * iidc::kFormat7, &modes) != 0) {
      for (int32_t m = 0; m < iidc::kFormat7Modes; ++m) {
        if (!FromTop(modes, m)) {
          continue;
        }
        Format7Offer& f7 = offer.format7[static_cast<size_t>(m)];
        uint32_t codings = 0;
        uint32_t size = 0;
        uint32_t unit = 0;
        // All three reads must succeed before offered is set, so an offered mode never carries
        // geometry left at its defaults by a failed read.
        if (camera.ReadFormat7Register(cameraIndex, m, iidc::kF7ColorCodingInq, &codings, 0) == 0 ||
            camera.ReadFormat7Register(cameraIndex, m, iidc::kF7MaxImageSizeInq, &size, 1) == 0 ||
            camera.ReadFormat7Register(cameraIndex, m, iidc::kF7UnitSizeInq, &unit, 1) == 0) {
          continue;
        }
        f7.offered = true;
        for (int32_t c = 0; c < kColorCodes; ++c) {
          if (FromTop(codings, c)) {
            f7.codings |= 1u << c;
          }
        }
        // Width is the upper half of the quadlet and height the lower: 0x028001E0 gives 640 x 480.
        // The unit sizes are packed the same way.
        f7.maxWidth = iidc::High16(size);
        f7.maxHeight = iidc::Low16(size);
        f7.unitWidth = iidc::High16(unit);
        f7.unitHeight = iidc::Low16(unit);
      }
    }
  }
  uint32_t basic = 0;
  // The flag is tested only after a successful read, so a failed one leaves vendorBlock false.
  offer.vendorBlock = camera.ReadRegister(cameraIndex, iidc::kBasicFuncInq, &basic) != 0 &&
                      (basic & iidc::kBasicFuncAdvancedFeature) != 0;
  for (int32_t feature = 0; feature < CameraOffer::kFeatureCount; ++feature) {
    // Index 12 is used as it stands, while 13 becomes kZoom and 15 becomes kZoom + 2.
    const uint32_t index = feature < kHiFeatures ? static_cast<uint32_t>(feature)
                                                 : static_cast<uint32_t>(iidc::kZoom) +
                                                       static_cast<uint32_t>(feature - kHiFeatures);
    uint32_t inq = 0;
    if (camera.ReadRegister(cameraIndex, iidc::FeatureInquiryOffset(index), &inq) == 0) {
      continue;
    }
    FeatureOffer& f = offer.features[static_cast<size_t>(feature)];
    f.present = (inq & iidc::kInquiryPresence) != 0;
    f.onePush = (inq & iidc::kInquiryOnePush) != 0;
    f.onOff = (inq & iidc::kInquiryOnOff) != 0;
    f.automatic = (inq & iidc::kInquiryAuto) != 0;
    f.manual = (inq & iidc::kInquiryManual) != 0;
    // Both limits share the quadlet as 12-bit fields: 0x000103FF gives minimum 16 and maximum
    // 1023.
    f.minimum = (inq & iidc::kControlSecondValue) >> 12;
    f.maximum = inq & iidc::kControlValue;
  }
  return offer;
}

std::string CameraOfferReader::RefuseFixed(const CameraOffer& offer, int32_t videoMode,
                                           int32_t frameRate) {
  if (!offer.readable) {
    return "the camera's inquiry registers cannot be read";
  }
  // This check must come before the division and shift below, which need a code in the fixed
  // range.
  if (!VideoModeTable::IsFixedMode(videoMode) || VideoModeTable::Width(videoMode) == 0) {
    return "video mode " + std::to_string(videoMode) + " is no fixed mode";
  }
  const int32_t format = videoMode / 8;
  if ((offer.formats & (1u << format)) == 0) {
    return "the camera does not offer Format_" + std::to_string(format);
  }
  // An empty rate mask ends here, so the list of rates built further down has at least one entry
  // for an offer filled by Read.
  if (!offer.FixedModeOffered(videoMode)) {
    return "the camera does not offer video mode " + std::to_string(videoMode) + " (Format_" +
           std::to_string(format) + " Mode_" + std::to_string(videoMode % 8) + ")";
  }
  // With the mask 0x1A (bits 1, 3 and 4) the text lists "3.75, 15, 30".
  if (!offer.FixedRateOffered(videoMode, frameRate)) {
    std::string rates;
    for (int32_t r = 0; r < kFrameRateCount; ++r) {
      if (!offer.FixedRateOffered(videoMode, r)) {
        continue;
      }
      if (!rates.empty()) {
        rates += ", ";
      }
      rates += FpsText(r);
    }
    return "the camera offers video mode " + std::to_string(videoMode) + " at " + rates +
           " fps only, not at " + FpsText(frameRate) + " fps";
  }
  return "";
}

std::string CameraOfferReader::RefuseFormat7(const CameraOffer& offer, int32_t mode,
                                             int32_t colorCode) {
  if (!offer.readable) {
    return "the camera's inquiry registers cannot be read";
  }
  if ((offer.formats & (1u << iidc::kFormat7)) == 0) {
    return "the camera does not offer Format_7";
  }
  // The range test comes first because it guards the array index after it.
  if (mode < 0 || mode >= iidc::kFormat7Modes ||
      !offer.format7[static_cast<size_t>(mode)].offered) {
    return "the camera does not offer Format_7 Mode_" + std::to_string(mode);
  }
  const Format7Offer& f7 = offer.format7[static_cast<size_t>(mode)];
  // The colour code must be in range before it is used as a shift count.
  if (colorCode < 0 || colorCode >= kColorCodes || (f7.codings & (1u << colorCode)) == 0) {
    return "Format_7 Mode_" + std::to_string(mode) + " does not offer colour code " +
           std::to_string(colorCode);
  }
  return "";
}

}  // namespace lumoxa
