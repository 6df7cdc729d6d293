#pragma once
// The picture lumoxa-grab programs, worked out from its options and what the
// camera offers: a Format_7 mode with region and packet size, any fixed mode,
// or the viewer's dialog choices by the dialog's rules.

#include <cstdint>
#include <string>

#include "camera/camera_offer.h"
#include "camera/stored_mode_check.h"
#include "tools/lumoxa-grab/grab_options.h"

namespace lumoxa {

struct GrabPicture {
  StoredMode mode;
  bool format7 = false;
  int32_t left = 0;
  int32_t top = 0;
  uint32_t packetBytes = 0;
  std::string name;  // for the "mode:" line
};

class PictureChoice {
 public:
  // false with the reason when the camera does not offer what was asked.
  static bool Choose(const GrabOptions& options, const CameraOffer& offer, GrabPicture* picture,
                     std::string* reason);

 private:
  static bool ChooseFormat7(const GrabOptions& options, const CameraOffer& offer,
                            GrabPicture* picture, std::string* reason);
  static bool ChooseFixed(const GrabOptions& options, const CameraOffer& offer,
                          GrabPicture* picture, std::string* reason);
  static bool ChooseAsTheDialog(const GrabOptions& options, const CameraOffer& offer,
                                GrabPicture* picture, std::string* reason);
};

}  // namespace lumoxa
