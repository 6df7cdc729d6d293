#include "tools/lumoxa-grab/grab_options.h"

#include <initializer_list>
#include <string_view>
#include <type_traits>

#include "camera/frame_pattern.h"
#include "camera/video_mode_table.h"
#include "platform/number_text.h"

namespace lumoxa {

namespace {

// Decimal or 0x hex within 32 bits; a leading zero is never octal.
bool ParseNumber(const std::string& text, uint32_t* value) { return ParseNumber32(text, value); }

bool ParseRegisterWrite(const std::string& text, RegisterWrite* write) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
  // Register offsets and values are hex, with or without 0x, as register
  // maps write them.
  const std::string_view whole(text);
  return ParseNumber32(whole.substr(0, eq), &write->offset, Digits::kHex) &&
         ParseNumber32(whole.substr(eq + 1), &write->value, Digits::kHex) && write->offset % 4 == 0;
}

bool OneOf(const std::string& value, std::initializer_list<const char*> allowed) {
  for (const char* a : allowed) {
    if (value == a) return true;
  }
  return false;
}

// FeatureIndex order of the feature control registers.
constexpr const char* kFeatureNames[] = {
    "brightness", "auto_exposure", "sharpness", "white_balance", "hue",           "saturation",
    "gamma",      "shutter",       "gain",      "iris",          "focus",         "temperature",
    "trigger",    "zoom",          "pan",       "tilt",          "optical_filter"};
constexpr int32_t kFeatureNameCount = sizeof kFeatureNames / sizeof kFeatureNames[0];

constexpr const char* kCodingNames[] = {"mono8", "yuv411", "yuv422", "yuv444",
                                        "rgb8",  "mono16", "rgb16"};
constexpr int32_t kCodingCount = 7;

constexpr const char* kRateNames[kFrameRateCount] = {"1.875", "3.75", "7.5", "15", "30", "60"};

constexpr uint32_t kFeatureValueMax = 0xFFF;  // bits 0-11 and 12-23 of a control register

bool ParseCoding(const std::string& text, int32_t* coding) {
  for (int32_t c = 0; c < kCodingCount; ++c) {
    if (text == kCodingNames[c] || (c == 4 && text == "rgb")) {
      *coding = c;
      return true;
    }
  }
  uint32_t v = 0;
  if (ParseNumber(text, &v) && v < static_cast<uint32_t>(kCodingCount)) {
    *coding = static_cast<int32_t>(v);
    return true;
  }
  return false;
}

bool ParseFixedMode(const std::string& text, int32_t* mode) {
  uint32_t v = 0;
  if (ParseNumber(text, &v)) {
    if (v >= static_cast<uint32_t>(kFixedModeCount) ||
        VideoModeTable::Width(static_cast<int32_t>(v)) == 0) {
      return false;
    }
    *mode = static_cast<int32_t>(v);
    return true;
  }
  for (int32_t m = 0; m < kFixedModeCount; ++m) {
    if (VideoModeTable::Width(m) != 0 && text == GrabOptionParser::FixedModeName(m)) {
      *mode = m;
      return true;
    }
  }
  return false;
}

bool ParseFrameRateCode(const std::string& text, int32_t* rate) {
  std::string t = text;
  if (t.size() > 3 && t.compare(t.size() - 3, 3, "fps") == 0) t.resize(t.size() - 3);
  for (int32_t r = 0; r < kFrameRateCount; ++r) {
    if (t == kRateNames[r]) {
      *rate = r;
      return true;
    }
  }
  uint32_t v = 0;
  if (ParseNumber(t, &v) && v < static_cast<uint32_t>(kFrameRateCount)) {
    *rate = static_cast<int32_t>(v);
    return true;
  }
  return false;
}

// NAME=VALUE, NAME=A,B (white balance: U/B then V/R), NAME=auto|one-push|on|off.
bool ParseFeatureWrite(const std::string& text, FeatureWrite* write, std::string* why) {
  const size_t eq = text.find('=');
  if (eq == std::string::npos) {
    *why = "NAME=VALUE";
    return false;
  }
  const std::string name = text.substr(0, eq);
  const std::string value = text.substr(eq + 1);
  write->feature = -1;
  for (int32_t f = 0; f < kFeatureNameCount; ++f) {
    if (name == kFeatureNames[f]) write->feature = f;
  }
  if (write->feature < 0) {
    *why = "unknown feature " + name;
    return false;
  }
  if (value == "auto") {
    write->setting = FeatureSetting::kAuto;
  } else if (value == "one-push") {
    write->setting = FeatureSetting::kOnePush;
  } else if (value == "on") {
    write->setting = FeatureSetting::kOn;
  } else if (value == "off") {
    write->setting = FeatureSetting::kOff;
  } else {
    write->setting = FeatureSetting::kValue;
    const size_t comma = value.find(',');
    bool ok = false;
    if (comma == std::string::npos) {
      ok = ParseNumber(value, &write->value);
    } else {
      write->hasSecond = true;
      ok = ParseNumber(value.substr(0, comma), &write->second) &&
           ParseNumber(value.substr(comma + 1), &write->value) && write->second <= kFeatureValueMax;
    }
    if (!ok || write->value > kFeatureValueMax) {
      *why = "value 0..4095, A,B, auto, one-push, on or off";
      return false;
    }
  }
  return true;
}

bool ParseRoi(const std::string& text, uint32_t roi[4]) {
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = text.find(',', start);
    const bool last = i == 3;
    if (last != (comma == std::string::npos)) return false;
    const std::string part = text.substr(start, last ? std::string::npos : comma - start);
    if (!ParseNumber(part, &roi[i]) || roi[i] > 0xFFFF) return false;
    start = comma + 1;
  }
  return roi[2] > 0 && roi[3] > 0;
}

}  // namespace

const char* GrabOptionParser::FeatureName(int32_t feature) {
  return feature >= 0 && feature < kFeatureNameCount ? kFeatureNames[feature] : "?";
}

std::string GrabOptionParser::FixedModeName(int32_t videoMode) {
  if (!VideoModeTable::IsFixedMode(videoMode) || VideoModeTable::Width(videoMode) == 0) return "?";
  return std::to_string(VideoModeTable::Width(videoMode)) + "x" +
         std::to_string(VideoModeTable::Height(videoMode)) + "-" +
         CodingName(VideoModeTable::Color(videoMode));
}

const char* GrabOptionParser::CodingName(int32_t colorCode) {
  return colorCode >= 0 && colorCode < kCodingCount ? kCodingNames[colorCode] : "none";
}

const char* GrabOptionParser::RateName(int32_t frameRateCode) {
  return VideoModeTable::IsFrameRate(frameRateCode) ? kRateNames[frameRateCode] : "?";
}

const char* GrabOptionParser::Version() { return "lumoxa-grab 1.1"; }

bool GrabOptionParser::Parse(int argc, const char* const* argv, GrabOptions* options,
                             std::string* error) {
  bool rateGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = "missing value for " + arg;
        return false;
      }
      *out = argv[++i];
      return true;
    };
    auto number = [&](uint32_t low, uint32_t high, auto* out) {
      std::string text;
      uint32_t v = 0;
      if (!value(&text)) return false;
      if (!ParseNumber(text, &v) || v < low || v > high) {
        *error = "bad value for " + arg + ": " + text + " (" + std::to_string(low) + " to " +
                 std::to_string(high) + ")";
        return false;
      }
      *out = static_cast<std::remove_pointer_t<decltype(out)>>(v);
      return true;
    };
    auto path = [&](std::string* out) {
      if (!value(out)) return false;
      if (out->empty()) {
        *error = "empty file name for " + arg;
        return false;
      }
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--version") {
      options->version = true;
    } else if (arg == "--quiet" || arg == "-q") {
      options->quiet = true;
    } else if (arg == "--list") {
      options->list = true;
    } else if (arg == "--camera") {
      if (!number(0, 63, &options->camera)) return false;
    } else if (arg == "--size") {
      if (!value(&options->size)) return false;
      options->dialogChoiceGiven = true;
      if (!OneOf(options->size, {"320x240", "640x480", "800x600", "1024x768"})) {
        *error = "bad --size: " + options->size + " (320x240, 640x480, 800x600 or 1024x768)";
        return false;
      }
    } else if (arg == "--color") {
      if (!value(&options->color)) return false;
      options->dialogChoiceGiven = true;
      if (!OneOf(options->color, {"yuv422", "rgb", "rgb16"})) {
        *error = "bad --color: " + options->color + " (yuv422, rgb or rgb16)";
        return false;
      }
    } else if (arg == "--rate") {
      if (!value(&options->rateText)) return false;
      rateGiven = true;
    } else if (arg == "--mode") {
      if (!value(&text)) return false;
      if (!ParseFixedMode(text, &options->fixedMode)) {
        *error = "bad --mode: " + text +
                 " (a fixed VideoModeCode 0 to 23 but 7, or a name such as 640x480-yuv422;"
                 " --list shows the camera's)";
        return false;
      }
    } else if (arg == "--format7") {
      if (!number(0, 7, &options->format7Mode)) return false;
    } else if (arg == "--coding") {
      if (!value(&text)) return false;
      if (!ParseCoding(text, &options->format7Coding)) {
        *error = "bad --coding: " + text + " (mono8, yuv411, yuv422, yuv444, rgb8, mono16, rgb16)";
        return false;
      }
    } else if (arg == "--roi") {
      if (!value(&text)) return false;
      if (!ParseRoi(text, options->roi)) {
        *error = "bad --roi: " + text + " (X,Y,W,H with W and H above 0)";
        return false;
      }
      options->roiGiven = true;
    } else if (arg == "--packet") {
      if (!number(1, 65535, &options->packetBytes)) return false;
    } else if (arg == "--speed") {
      if (!value(&text)) return false;
      if (text == "100") {
        options->busSpeed = 0;
      } else if (text == "200") {
        options->busSpeed = 1;
      } else if (text == "400") {
        options->busSpeed = 2;
      } else {
        *error = "bad --speed: " + text + " (100, 200 or 400)";
        return false;
      }
    } else if (arg == "--buffer-rate") {
      if (!number(0, 8, &options->bufferRate)) return false;
    } else if (arg == "--packet-mode") {
      options->streamMode = 1;
    } else if (arg == "--no-sync") {
      options->syncSy = 0;
    } else if (arg == "--access-unit") {
      if (!value(&text)) return false;
      int unit = -1;
      for (int v = 0; v <= 5; ++v) {
        if (text == std::to_string(4 << v)) unit = v;
      }
      if (unit < 0) {
        *error = "bad --access-unit: " + text + " (4, 8, 16, 32, 64 or 128)";
        return false;
      }
      options->accessUnit = unit;
    } else if (arg == "--frames") {
      if (!number(1, 100000000, &options->frames)) return false;
    } else if (arg == "--stats-every") {
      uint32_t seconds = 0;
      if (!number(1, 86400, &seconds)) return false;
      options->statsEveryMs = seconds * 1000;
    } else if (arg == "--bmp") {
      if (!path(&options->bmpPath)) return false;
    } else if (arg == "--jpeg") {
      if (!path(&options->jpegPath)) return false;
    } else if (arg == "--png") {
      if (!path(&options->pngPath)) return false;
    } else if (arg == "--sequence") {
      if (!path(&options->sequencePattern)) return false;
    } else if (arg == "--every") {
      if (!number(1, 1000000, &options->every)) return false;
    } else if (arg == "--ring") {
      if (!path(&options->ringPattern)) return false;
    } else if (arg == "--quality") {
      if (!number(0, 100, &options->quality)) return false;
    } else if (arg == "--progressive") {
      options->progressive = true;
    } else if (arg == "--greyscale") {
      options->greyscale = true;
    } else if (arg == "--register" || arg == "--vendor") {
      RegisterWrite write;
      if (!value(&text)) return false;
      if (!ParseRegisterWrite(text, &write)) {
        *error = "bad " + arg + ": " + text + " (OFFSET=VALUE, quadlet-aligned offset)";
        return false;
      }
      (arg == "--register" ? options->registerWrites : options->vendorWrites).push_back(write);
    } else if (arg == "--feature") {
      FeatureWrite write;
      std::string why;
      if (!value(&text)) return false;
      if (!ParseFeatureWrite(text, &write, &why)) {
        *error = "bad --feature: " + text + " (" + why + ")";
        return false;
      }
      options->featureWrites.push_back(write);
    } else if (arg == "--get") {
      options->get = true;
    } else if (arg == "--driver") {
      if (!value(&options->driver)) return false;
    } else if (arg == "--sim") {
      if (!value(&options->simOptions)) return false;
      options->simOptionsGiven = true;
    } else {
      *error = "unknown option: " + arg;
      return false;
    }
  }

  // Combinations.
  const int pictures = (options->fixedMode >= 0) + (options->format7Mode >= 0) +
                       (options->dialogChoiceGiven ? 1 : 0);
  if (pictures > 1) {
    *error = "--mode, --format7 and --size/--color choose the picture in different ways: give one";
    return false;
  }
  const bool format7Details =
      options->format7Coding >= 0 || options->roiGiven || options->packetBytes != 0;
  if (format7Details && options->format7Mode < 0) {
    *error = "--coding, --roi and --packet need --format7 MODE";
    return false;
  }
  if (rateGiven) {
    if (options->format7Mode >= 0) {
      *error =
          "--rate has no meaning with --format7: a Format_7 frame rate follows from the "
          "packet size (--packet)";
      return false;
    }
    if (options->fixedMode >= 0) {
      if (!ParseFrameRateCode(options->rateText, &options->fixedRate)) {
        *error = "bad --rate: " + options->rateText +
                 " (a FrameRateCode 0 to 5 or 1.875, 3.75, 7.5, 15, 30, 60)";
        return false;
      }
    } else {
      options->rate = options->rateText;
      options->dialogChoiceGiven = true;
      if (!OneOf(options->rate, {"3.75", "7.5", "15", "30"})) {
        *error = "bad --rate: " + options->rate + " (3.75, 7.5, 15 or 30; other rates with --mode)";
        return false;
      }
    }
  }
  if (options->fixedMode >= 0 && options->fixedRate < 0) {
    *error = "--mode needs --rate (a FrameRateCode 0 to 5 or its fps)";
    return false;
  }
  for (const std::string* pattern : {&options->sequencePattern, &options->ringPattern}) {
    std::string why;
    if (!pattern->empty() && !FramePattern::Check(*pattern, &why)) {
      *error = "bad " + std::string(pattern == &options->ringPattern ? "--ring" : "--sequence") +
               ": " + *pattern + " (" + why + ")";
      return false;
    }
  }
  if (options->every > 1 && options->sequencePattern.empty()) {
    *error = "--every needs --sequence";
    return false;
  }
  return true;
}

std::string GrabOptionParser::Usage() {
  return "usage: lumoxa-grab [options]\n"
         "Connects to a camera as the viewer does, receives frames, saves the newest one\n"
         "and prints what it did as \"key: value\" lines.\n"
         "\n"
         "Camera and picture:\n"
         "  --list                                    list the cameras, their modes and rates\n"
         "  --camera N                                the camera to use (0, the first)\n"
         "  --size 320x240|640x480|800x600|1024x768   image size, as the viewer's dialog "
         "(640x480)\n"
         "  --color yuv422|rgb|rgb16                  pixel format, as the dialog (yuv422)\n"
         "  --rate 3.75|7.5|15|30                     frame rate in fps, as the dialog (30)\n"
         "  --mode CODE|NAME --rate CODE|FPS          any fixed mode of the camera: VideoModeCode\n"
         "                                            0..23 or e.g. 640x480-mono16; FrameRateCode\n"
         "                                            0..5 or 1.875, 3.75, 7.5, 15, 30, 60\n"
         "  --format7 MODE                            Format_7 mode 0..7, with\n"
         "    --coding mono8|yuv411|yuv422|yuv444|rgb8|mono16|rgb16   (the first offered)\n"
         "    --roi X,Y,W,H                           region of interest (the largest image)\n"
         "    --packet BYTES                          bytes per packet (the largest allowed);\n"
         "                                            the frame rate follows from it\n"
         "\n"
         "Transfer (the viewer's settings):\n"
         "  --speed 100|200|400                       bus speed in Mbit/s (400)\n"
         "  --buffer-rate 0..8                        ring share of free memory, (n+1)x10% (4);\n"
         "                                            the ring is capped at 600 MiB, so a larger\n"
         "                                            share may change nothing (see ring slots:)\n"
         "  --packet-mode                             packet mode instead of stream mode\n"
         "  --no-sync                                 no frame synchronisation by the sy field\n"
         "  --access-unit 4|8|16|32|64|128            bytes per asynchronous request (4)\n"
         "\n"
         "Camera settings, before streaming:\n"
         "  --register OFFSET=VALUE                   write a command register (repeatable;\n"
         "                                            OFFSET and VALUE in hex, 0x optional)\n"
         "  --vendor OFFSET=VALUE                     write a vendor register (repeatable),\n"
         "                                            e.g. --vendor 0xDC=0x82000000 for BAR\n"
         "  --feature NAME=VALUE|A,B|auto|one-push|on|off   set a feature (repeatable): "
         "brightness,\n"
         "                                            auto_exposure, sharpness, white_balance,\n"
         "                                            hue, saturation, gamma, shutter, gain, "
         "iris,\n"
         "                                            focus, temperature, trigger, zoom, pan,\n"
         "                                            tilt, optical_filter\n"
         "  --get                                     print mode registers and features after\n"
         "                                            programming\n"
         "\n"
         "Grab and output:\n"
         "  --frames N                                frames to receive (30)\n"
         "  --stats-every SECONDS                     print the statistics during the grab\n"
         "  --bmp FILE, --jpeg FILE, --png FILE       save the newest frame (PNG: 16-bit for\n"
         "                                            mono16 and rgb16)\n"
         "  --quality Q, --progressive, --greyscale   JPEG settings (100, off, off)\n"
         "  --sequence DIR/NAME-%06d.bmp|.jpg|.png    write every received frame as it arrives\n"
         "  --every N                                 with --sequence: every Nth frame only\n"
         "  --ring DIR/NAME-%04d.bmp|.jpg|.png        write the whole ring after the grab\n"
         "  --driver NAME                             the driver backend (sim)\n"
         "  --sim OPTIONS                             the simulator's option string\n"
         "  --quiet                                   print errors only\n"
         "  --version, --help\n"
         "\n"
         "Numbers are decimal or 0x hex (register offsets and values: hex). Exit codes: 0 success; "
         "1 the camera, the bus\n"
         "or a file failed; 2 bad command line; 130 interrupted (SIGINT; 143 for SIGTERM),\n"
         "after the stills were saved and the camera released.\n";
}

}  // namespace lumoxa
