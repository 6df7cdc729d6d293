#include "tools/lumoxa-grab/grab_options.h"

#include <initializer_list>
#include <string_view>

#include "platform/number_text.h"

namespace lumoxa {

namespace {

bool ParseRegisterWrite(const std::string& text, RegisterWrite* write) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) return false;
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

}  // namespace

bool GrabOptionParser::Parse(int argc, const char* const* argv, GrabOptions* options,
                             std::string* error) {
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
    auto number = [&](uint32_t low, uint32_t high, int* out) {
      std::string text;
      uint32_t v = 0;
      if (!value(&text)) return false;
      if (!ParseNumber32(text, &v) || v < low || v > high) {
        *error = "bad value for " + arg + ": " + text;
        return false;
      }
      *out = static_cast<int>(v);
      return true;
    };
    std::string text;
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--size") {
      if (!value(&options->size)) return false;
      if (!OneOf(options->size, {"320x240", "640x480", "800x600", "1024x768"})) {
        *error = "bad --size: " + options->size + " (320x240, 640x480, 800x600 or 1024x768)";
        return false;
      }
    } else if (arg == "--color") {
      if (!value(&options->color)) return false;
      if (!OneOf(options->color, {"yuv422", "rgb", "rgb16"})) {
        *error = "bad --color: " + options->color + " (yuv422, rgb or rgb16)";
        return false;
      }
    } else if (arg == "--rate") {
      if (!value(&options->rate)) return false;
      if (!OneOf(options->rate, {"3.75", "7.5", "15", "30"})) {
        *error = "bad --rate: " + options->rate + " (3.75, 7.5, 15 or 30)";
        return false;
      }
    } else if (arg == "--speed") {
      if (!value(&text)) return false;
      if (text == "100")
        options->busSpeed = 0;
      else if (text == "200")
        options->busSpeed = 1;
      else if (text == "400")
        options->busSpeed = 2;
      else {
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
      if (!number(1, 100000, &options->frames)) return false;
    } else if (arg == "--bmp") {
      if (!value(&options->bmpPath)) return false;
    } else if (arg == "--jpeg") {
      if (!value(&options->jpegPath)) return false;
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
  return true;
}

std::string GrabOptionParser::Usage() {
  return "usage: lumoxa-grab [options]\n"
         "Connects to the first camera, receives frames and saves the newest one.\n"
         "  --size 320x240|640x480|800x600|1024x768   image size (640x480)\n"
         "  --color yuv422|rgb|rgb16                  pixel format (yuv422)\n"
         "  --rate 3.75|7.5|15|30                     frame rate in fps (30)\n"
         "  --speed 100|200|400                       bus speed in Mbit/s (400)\n"
         "  --buffer-rate 0..8                        ring share of free memory, (n+1)x10% (4)\n"
         "  --packet-mode                             packet mode instead of stream mode\n"
         "  --no-sync                                 no frame synchronisation by the sy field\n"
         "  --access-unit 4|8|16|32|64|128            bytes per asynchronous request (4)\n"
         "  --frames N                                frames to receive (30)\n"
         "  --bmp FILE, --jpeg FILE                   save the newest frame\n"
         "  --quality Q, --progressive, --greyscale   JPEG settings (100, off, off)\n"
         "  --register OFFSET=VALUE                   write a command register first (repeatable;\n"
         "                                            OFFSET and VALUE in hex, 0x optional)\n"
         "  --vendor OFFSET=VALUE                     write a vendor register first (repeatable),\n"
         "                                            e.g. --vendor 0xDC=0x82000000 for BAR\n"
         "  --driver NAME                             the driver backend (sim)\n"
         "  --sim OPTIONS                             the simulator's option string\n"
         "  --help                                    this text\n";
}

}  // namespace lumoxa
