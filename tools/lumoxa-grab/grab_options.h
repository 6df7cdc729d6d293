#pragma once
// The command line of lumoxa-grab.

#include <cstdint>
#include <string>
#include <vector>

namespace lumoxa {

struct RegisterWrite {
  uint32_t offset = 0;
  uint32_t value = 0;
};

struct GrabOptions {
  // Picture, as the video setting dialog offers it.
  std::string size = "640x480";
  std::string color = "yuv422";
  std::string rate = "30";
  // The viewer's five transfer settings, with its defaults.
  int busSpeed = 2;    // 0 = S100, 1 = S200, 2 = S400
  int bufferRate = 4;  // ring share of the free memory: (value + 1) x 10 percent
  int streamMode = 0;  // 1 = packet mode
  int syncSy = 1;      // 0 = no frame synchronisation
  int accessUnit = 0;  // 4 x 2^value bytes per asynchronous request
  int frames = 30;
  std::string bmpPath;
  std::string jpegPath;
  int quality = 100;
  bool progressive = false;
  bool greyscale = false;
  std::vector<RegisterWrite> registerWrites;  // command registers, before streaming
  std::vector<RegisterWrite> vendorWrites;    // vendor registers, before streaming
  std::string driver;                         // the driver backend's name; "" = the default
  std::string simOptions;
  bool simOptionsGiven = false;
  bool help = false;
};

class GrabOptionParser {
 public:
  // Fills *options from argv; false with a message in *error for a bad option.
  static bool Parse(int argc, const char* const* argv, GrabOptions* options, std::string* error);
  static std::string Usage();
};

}  // namespace lumoxa
