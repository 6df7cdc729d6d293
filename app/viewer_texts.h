#pragma once
// The texts the viewer builds from numbers: the status panes and the title
// suffix of a connection. Numbers are written without the C or Qt locale, so
// a decimal-comma locale still shows " View Rate 29.970 fps ".

#include <cstdint>
#include <string>

namespace lumoxa {

class ViewerTexts {
 public:
  // The program's name: the frame's title while not connected (and the start
  // of it while connected), the title of its message boxes, its stored
  // settings' application name and its instance lock's name.
  static constexpr const char* kProgramName = "LumoxaView";
  // The templates that give the widths of panes 1 and 2.
  static constexpr const char* kBufferIndexTemplate = " Buffer Index 9999/9999 ";
  static constexpr const char* kViewRateTemplate = " View Rate 999.999 fps ";

  // Pane 1: " Buffer Index ----/---- " while not connected, else the current
  // index (---- when negative) and the last slot (frame count - 1).
  static std::string BufferIndexPane(bool connected, int32_t currentIndex, int32_t frameCount);
  // Pane 2: " View Rate %.03f fps ", or ---.--- while not connected or the
  // rate is negative (no value yet).
  static std::string ViewRatePane(bool connected, float viewRate);

  // " [640x480/YUV4:2:2/30fps]", or " [320x240/RGB16]" for a Format_7 mode
  // (code 24 and up); every coding by its name (ConnectionTitle). A rate
  // code outside 0..5 is written "?fps".
  static std::string ConnectionSuffix(int32_t videoModeCode, int32_t colorCode,
                                      int32_t frameRateCode, int32_t width, int32_t height);
};

}  // namespace lumoxa
