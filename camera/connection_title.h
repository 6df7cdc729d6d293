#pragma once
// The text the viewer appends to its title for a connection, and the names
// of the colour codings in it. The video setting dialog's three codings keep
// their names ("YUV4:2:2", "RGB", "RGB16"); the others are named for what
// they are ("Mono8", "YUV4:1:1", "YUV4:4:4", "Mono16"). Numbers are written
// without the locale.

#include <cstdint>
#include <string>

namespace lumoxa {

class ConnectionTitle {
 public:
  // The coding's name in titles and lists; "?" outside 0..6.
  static const char* CodingName(int32_t colorCode);
  // "1.875fps" .. "30fps" for FrameRateCode 0..4, "60fps" for 5, else "?fps".
  static const char* RateName(int32_t frameRateCode);

  // A fixed mode: " [640x480/YUV4:2:2/30fps]".
  // A Format_7 mode (code 24 and up), whose rate code the camera ignores:
  // " [320x240/RGB16/70.8fps]" with the rate its packet size gives
  // (Format7Rate), or " [320x240/RGB16]" while that rate is not known (0).
  static std::string Suffix(int32_t videoModeCode, int32_t colorCode, int32_t frameRateCode,
                            int32_t width, int32_t height, double format7FramesPerSecond = 0.0);
};

}  // namespace lumoxa
