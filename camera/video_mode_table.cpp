#include "camera/video_mode_table.h"

namespace lumoxa {

namespace {

struct ModeRow {
  int32_t width;
  int32_t height;
  int32_t bitsPerPixel;
  int32_t colorCode;
};

constexpr ModeRow kModes[kFixedModeCount] = {
    {160, 120, 24, kColorYuv444},  {320, 240, 16, kColorYuv422},   {640, 480, 12, kColorYuv411},
    {640, 480, 16, kColorYuv422},  {640, 480, 24, kColorRgb8},     {640, 480, 8, kColorMono8},
    {640, 480, 16, kColorMono16},  {0, 0, 0, kColorNone},          {800, 600, 16, kColorYuv422},
    {800, 600, 24, kColorRgb8},    {800, 600, 8, kColorMono8},     {1024, 768, 16, kColorYuv422},
    {1024, 768, 24, kColorRgb8},   {1024, 768, 8, kColorMono8},    {800, 600, 16, kColorMono16},
    {1024, 768, 16, kColorMono16}, {1280, 960, 16, kColorYuv422},  {1280, 960, 24, kColorRgb8},
    {1280, 960, 8, kColorMono8},   {1600, 1200, 16, kColorYuv422}, {1600, 1200, 24, kColorRgb8},
    {1600, 1200, 8, kColorMono8},  {1280, 960, 16, kColorMono16},  {1600, 1200, 16, kColorMono16},
};

// Quadlets per isochronous packet, by VideoModeCode and FrameRateCode.
constexpr int32_t kQuadletsPerPacket[kFixedModeCount][kFrameRateCount] = {
    {0, 0, 15, 30, 60, 0},       {0, 20, 40, 80, 160, 0},     {0, 60, 120, 240, 480, 0},
    {0, 80, 160, 320, 640, 0},   {0, 120, 240, 480, 960, 0},  {0, 40, 80, 160, 320, 640},
    {0, 80, 160, 320, 640, 0},   {0, 0, 0, 0, 0, 0},          {0, 125, 250, 500, 1000, 0},
    {0, 0, 375, 750, 0, 0},      {0, 0, 125, 250, 500, 1000}, {96, 192, 384, 768, 0, 0},
    {144, 288, 576, 0, 0, 0},    {48, 96, 192, 384, 768, 0},  {0, 125, 250, 500, 1000, 0},
    {96, 192, 384, 768, 0, 0},   {160, 320, 640, 0, 0, 0},    {240, 480, 960, 0, 0, 0},
    {80, 160, 320, 640, 0, 0},   {250, 500, 1000, 0, 0, 0},   {375, 750, 0, 0, 0, 0},
    {125, 250, 500, 1000, 0, 0}, {160, 320, 640, 0, 0, 0},    {250, 500, 1000, 0, 0, 0},
};

constexpr ModeRow kNoMode = {0, 0, 0, kColorNone};

const ModeRow& Row(int32_t videoMode) {
  return VideoModeTable::IsFixedMode(videoMode) ? kModes[videoMode] : kNoMode;
}

}  // namespace

int32_t VideoModeTable::Width(int32_t videoMode) { return Row(videoMode).width; }

int32_t VideoModeTable::Height(int32_t videoMode) { return Row(videoMode).height; }

int32_t VideoModeTable::BitsPerPixel(int32_t videoMode) { return Row(videoMode).bitsPerPixel; }

int32_t VideoModeTable::Color(int32_t videoMode) { return Row(videoMode).colorCode; }

int32_t VideoModeTable::BytesPerFrame(int32_t videoMode) {
  const ModeRow& row = Row(videoMode);
  return row.width * row.height * row.bitsPerPixel / 8;
}

int32_t VideoModeTable::QuadletsPerPacket(int32_t videoMode, int32_t frameRate) {
  if (!IsFixedMode(videoMode) || !IsFrameRate(frameRate)) return 0;
  return kQuadletsPerPacket[videoMode][frameRate];
}

int32_t VideoModeTable::BytesPerPacket(int32_t videoMode, int32_t frameRate) {
  return QuadletsPerPacket(videoMode, frameRate) * 4;
}

double VideoModeTable::FramesPerSecond(int32_t frameRate) {
  return IsFrameRate(frameRate) ? 1.875 * static_cast<double>(1 << frameRate) : 0.0;
}

uint64_t VideoModeTable::ConversionSourceBytes(int32_t colorCode, uint32_t width, uint32_t height) {
  if (width > static_cast<uint32_t>(INT32_MAX)) return UINT64_MAX;
  return static_cast<uint64_t>(
             ColorConverter::SourceRowBytes(colorCode, static_cast<int32_t>(width))) *
         height;
}

}  // namespace lumoxa
