/*
 * Turns the parsed options and the camera's offer into the mode, region and name of the picture to
 * grab. Choose takes one of three paths, and each asks CameraOfferReader whether the camera can do
 * it, where an empty reason means yes. No state is kept between calls: everything travels through
 * the arguments. The picture counts only when the result is true, since a refusal can leave it
 * untouched or already filled, depending on the path.
 */
#include "tools/lumoxa-grab/picture_choice.h"

#include "camera/video_mode_table.h"
#include "camera/video_setting_choice.h"
#include "protocol/iidc_registers.h"

namespace lumoxa {

// A Format_7 mode wins when a fixed mode is set as well; a negative number passes the choice on to
// the next path.
bool PictureChoice::Choose(const GrabOptions& options, const CameraOffer& offer,
                           GrabPicture* picture, std::string* reason) {
  if (options.format7Mode >= 0) {
    return ChooseFormat7(options, offer, picture, reason);
  }
  if (options.fixedMode >= 0) {
    return ChooseFixed(options, offer, picture, reason);
  }
  return ChooseAsTheDialog(options, offer, picture, reason);
}

// Settles the mode, then the coding, then the region, and writes to picture only after the last
// check, so a refusal leaves it as it was. The mode number indexes offer.format7 and must lie
// within that array.
bool PictureChoice::ChooseFormat7(const GrabOptions& options, const CameraOffer& offer,
                                  GrabPicture* picture, std::string* reason) {
  const int32_t m = options.format7Mode;
  // No coding is settled yet, so 0 is passed just to get the reason text.
  if ((offer.formats & (1u << iidc::kFormat7)) == 0 ||
      !offer.format7[static_cast<size_t>(m)].offered) {
    *reason = CameraOfferReader::RefuseFormat7(offer, m, 0);
    return false;
  }
  const Format7Offer& f7 = offer.format7[static_cast<size_t>(m)];
  int32_t coding = options.format7Coding;
  if (coding < 0) {
    // Counting down without a break lets the lowest offered coding win: with codings 0x22, coding
    // becomes 5 first and then 1.
    for (int32_t c = 6; c >= 0; --c) {
      if ((f7.codings & (1u << c)) != 0) {
        coding = c;
      }
    }
  }
  *reason = CameraOfferReader::RefuseFormat7(offer, m, coding);
  if (!reason->empty()) {
    return false;
  }
  uint32_t left = 0, top = 0, width = f7.maxWidth, height = f7.maxHeight;
  if (options.roiGiven) {
    left = options.roi[0];
    top = options.roi[1];
    width = options.roi[2];
    height = options.roi[3];
  }
  // A unit of 0 would make the remainders below divide by zero; as 1 it allows any position and
  // size.
  const uint32_t uw = f7.unitWidth == 0 ? 1 : f7.unitWidth;
  const uint32_t uh = f7.unitHeight == 0 ? 1 : f7.unitHeight;
  // With a maxWidth of 1280 and a unit of 8, left 640 with width 640 ends at 1280 and passes; left
  // 648 is a whole step too, but ends at 1288 and is refused.
  if (left % uw != 0 || width % uw != 0 || top % uh != 0 || height % uh != 0 ||
      left + width > f7.maxWidth || top + height > f7.maxHeight) {
    *reason = "the region " + std::to_string(left) + "," + std::to_string(top) + "," +
              std::to_string(width) + "," + std::to_string(height) +
              " does not fit Format_7 Mode_" + std::to_string(m) + ": " +
              std::to_string(f7.maxWidth) + "x" + std::to_string(f7.maxHeight) +
              " at most, positions and sizes in steps of " + std::to_string(uw) + "x" +
              std::to_string(uh);
    return false;
  }
  StoredMode& mode = picture->mode;
  // ChooseAsTheDialog subtracts the same base to get the mode number back.
  mode.videoMode = kFormat7First + m;
  mode.frameRate = 0;
  mode.colorCode = coding;
  mode.width = width;
  mode.height = height;
  picture->format7 = true;
  picture->left = static_cast<int32_t>(left);
  picture->top = static_cast<int32_t>(top);
  picture->packetBytes = options.packetBytes;
  picture->name = std::to_string(width) + "x" + std::to_string(height) + "+" +
                  std::to_string(left) + "+" + std::to_string(top) + " " +
                  GrabOptionParser::CodingName(coding);
  return true;
}

// Leaves format7, left, top and packetBytes alone, so the caller's picture must still hold their
// defaults.
bool PictureChoice::ChooseFixed(const GrabOptions& options, const CameraOffer& offer,
                                GrabPicture* picture, std::string* reason) {
  const int32_t code = options.fixedMode;
  *reason = CameraOfferReader::RefuseFixed(offer, code, options.fixedRate);
  if (!reason->empty()) {
    return false;
  }
  StoredMode& mode = picture->mode;
  mode.videoMode = code;
  mode.frameRate = options.fixedRate;
  mode.colorCode = VideoModeTable::Color(code);
  mode.width = VideoModeTable::Width(code);
  mode.height = VideoModeTable::Height(code);
  picture->name = GrabOptionParser::FixedModeName(code);
  return true;
}

// Size, color and rate decide the setting without the camera's offer, which is consulted last,
// when picture is already filled.
bool PictureChoice::ChooseAsTheDialog(const GrabOptions& options, const CameraOffer& offer,
                                      GrabPicture* picture, std::string* reason) {
  const VideoSettingResult choice =
      VideoSettingChoice::Choose(options.size, options.color, options.rate);
  if (!choice.offered) {
    *reason = choice.reason;
    return false;
  }
  StoredMode& mode = picture->mode;
  mode.videoMode = choice.videoModeCode;
  mode.frameRate = choice.frameRateCode;
  mode.colorCode = choice.colorCode;
  mode.width = choice.width;
  mode.height = choice.height;
  picture->format7 = VideoModeTable::IsFormat7Mode(choice.videoModeCode);
  int32_t colorChoice = kColorChoiceYuv422;
  VideoSettingChoice::ParseColor(options.color, &colorChoice);
  picture->name = std::to_string(choice.width) + "x" + std::to_string(choice.height) + " " +
                  VideoSettingChoice::ColorName(colorChoice);
  if (picture->format7) {
    *reason = CameraOfferReader::RefuseFormat7(offer, choice.videoModeCode - kFormat7First,
                                               choice.colorCode);
  } else {
    *reason = CameraOfferReader::RefuseFixed(offer, choice.videoModeCode, choice.frameRateCode);
  }
  return reason->empty();
}

}  // namespace lumoxa
