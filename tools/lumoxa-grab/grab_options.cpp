/*
 * Turns the command line into a GrabOptions and builds the --help text, both from one table of
 * option rows. Parse finds the row for each argument, fetches a value if the row wants one, and
 * calls the row's apply function, which checks and stores it through a shared ParseState. Rules
 * that span several options wait for CheckCombinations after the last argument, so --rate may come
 * before --mode. A failure returns false with a message in *error and may leave the options partly
 * filled. The name tables are indexed by code and serve both parsing and printing.
 */
#include "tools/lumoxa-grab/grab_options.h"

#include <cstddef>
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

// Splits at the first '='. The offset must be a multiple of 4: DC=82000000 gives offset 0xDC,
// which is 220, and passes, while DE=0 is refused. On false *write may already hold an offset, so
// callers have to drop it.
bool ParseRegisterWrite(const std::string& text, RegisterWrite* write) {
  size_t eq = text.find('=');
  if (eq == std::string::npos) {
    return false;
  }
  // Register offsets and values are hex, with or without 0x, as register
  // maps write them.
  const std::string_view whole(text);
  return ParseNumber32(whole.substr(0, eq), &write->offset, Digits::kHex) &&
         ParseNumber32(whole.substr(eq + 1), &write->value, Digits::kHex) && write->offset % 4 == 0;
}

// FeatureIndex order of the feature control registers.
constexpr const char* kFeatureNames[] = {
    "brightness", "auto_exposure", "sharpness", "white_balance", "hue",           "saturation",
    "gamma",      "shutter",       "gain",      "iris",          "focus",         "temperature",
    "trigger",    "zoom",          "pan",       "tilt",          "optical_filter"};
// Derived from the array, so a name added there is parsed, printed and listed in the help without
// a second change.
constexpr int32_t kFeatureNameCount = sizeof kFeatureNames / sizeof kFeatureNames[0];

// Indexed by colour code. The same index is stored as format7Coding and looked up by CodingName,
// so the order must not change.
constexpr const char* kCodingNames[] = {"mono8", "yuv411", "yuv422", "yuv444",
                                        "rgb8",  "mono16", "rgb16"};
// Bounds the lookups in kCodingNames and has to match its length.
constexpr int32_t kCodingCount = 7;

// Indexed by FrameRateCode, so code 3 is 15 fps. A surplus name would not compile, but a missing
// one would leave a null pointer at the end.
constexpr const char* kRateNames[kFrameRateCount] = {"1.875", "3.75", "7.5", "15", "30", "60"};

constexpr uint32_t kFeatureValueMax = 0xFFF;  // bits 0-11 and 12-23 of a control register

// Names are tried before numbers. rgb8, rgb and 4 all give code 4, while 7 is refused because the
// codes end at 6. *coding stays untouched on failure.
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
    // A width of 0 marks a code with no video mode behind it; the search by name below passes over
    // the same codes.
    if (v >= static_cast<uint32_t>(kFixedModeCount) ||
        VideoModeTable::Width(static_cast<int32_t>(v)) == 0) {
      return false;
    }
    *mode = static_cast<int32_t>(v);
    return true;
  }
  // Compares with the names FixedModeName builds instead of a second table, so both use one
  // spelling, such as 640x480-mono16.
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
  // The size test leaves a bare "fps" as it is instead of cutting it to nothing. 7.5fps becomes
  // 7.5 and matches index 2.
  if (t.size() > 3 && t.compare(t.size() - 3, 3, "fps") == 0) {
    t.resize(t.size() - 3);
  }
  for (int32_t r = 0; r < kFrameRateCount; ++r) {
    if (t == kRateNames[r]) {
      *rate = r;
      return true;
    }
  }
  // Reached only when the text is no rate name. The names and the codes 0 to 5 do not collide: 15
  // is found above as code 3, and 3 is read here as that same code.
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
  // Stays -1 when no name matches; a match stores the table index as the feature's number.
  write->feature = -1;
  for (int32_t f = 0; f < kFeatureNameCount; ++f) {
    if (name == kFeatureNames[f]) {
      write->feature = f;
    }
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
    // What is none of the four words has to be one number or a pair, each at most 4095.
    write->setting = FeatureSetting::kValue;
    const size_t comma = value.find(',');
    bool ok = false;
    if (comma == std::string::npos) {
      ok = ParseNumber(value, &write->value);
    } else {
      // The first number goes to second and the last to value: 100,200 gives second = 100 and
      // value = 200. A pair is accepted for any feature name here, as this parser does not know
      // which features take two.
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

// Needs exactly four numbers of at most 65535, with width and height above 0; X and Y may be 0.
// 0,0,640,480 passes, 0,0,640 does not. On false the array may be partly written.
bool ParseRoi(const std::string& text, uint32_t roi[4]) {
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t comma = text.find(',', start);
    const bool last = i == 3;
    // A comma must follow each of the first three parts and none may follow the fourth, so too few
    // and too many parts both fail on this one test.
    if (last != (comma == std::string::npos)) {
      return false;
    }
    const std::string part = text.substr(start, last ? std::string::npos : comma - start);
    if (!ParseNumber(part, &roi[i]) || roi[i] > 0xFFFF) {
      return false;
    }
    // After the fourth part comma is npos and this wraps to 0, but the loop ends there and start
    // is not used again.
    start = comma + 1;
  }
  return roi[2] > 0 && roi[3] > 0;
}

}  // namespace

// An index outside the table gives "?", so the result can be printed without a check first.
const char* GrabOptionParser::FeatureName(int32_t feature) {
  return feature >= 0 && feature < kFeatureNameCount ? kFeatureNames[feature] : "?";
}

// Joins size and coding, as in 640x480-yuv422, or gives "?" for a code without a mode.
// ParseFixedMode compares user input with this text, so a change of format here also changes what
// --mode accepts.
std::string GrabOptionParser::FixedModeName(int32_t videoMode) {
  if (!VideoModeTable::IsFixedMode(videoMode) || VideoModeTable::Width(videoMode) == 0) {
    return "?";
  }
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

namespace {

// What Parse knows while it reads the command line.
struct ParseState {
  // Both pointers are borrowed from the caller of Parse; the state lives only as long as that
  // call.
  GrabOptions* options = nullptr;
  std::string* error = nullptr;
  // Used in the error messages. After the last argument it still names the option read last, so
  // CheckCombinations sets it again before judging --rate.
  std::string arg;  // the option being read, as given
  // Tells CheckCombinations that rateText is waiting to be judged once the whole command line is
  // known.
  bool rateGiven = false;

  // A number low..high into *out, or false with the option's message.
  bool Number(const std::string& text, uint32_t low, uint32_t high, auto* out) {
    // The range is tested before the cast, so narrowing to the type of *out cannot alter the
    // number as long as high fits that type. For --quality 101 the message reads "bad value for
    // --quality: 101 (0 to 100)".
    uint32_t v = 0;
    if (!ParseNumber(text, &v) || v < low || v > high) {
      *error = "bad value for " + arg + ": " + text + " (" + std::to_string(low) + " to " +
               std::to_string(high) + ")";
      return false;
    }
    *out = static_cast<std::remove_pointer_t<decltype(out)>>(v);
    return true;
  }
  bool Path(const std::string& text, std::string* out) {
    // Only an empty name is refused here; the sequence and ring patterns get a further test in
    // CheckCombinations.
    if (text.empty()) {
      *error = "empty file name for " + arg;
      return false;
    }
    *out = text;
    return true;
  }
};

using Choices = std::vector<std::string>;
// How an option stores what it was given: `value` is empty for a flag, and
// `choice` the index of the value in the row's choices (-1 when it has none).
using Apply = bool (*)(ParseState& state, const std::string& value, int choice);

// One option: how the parser reads it and how --help shows it. A row whose
// synopsis is empty shares the help line of the row before it.
struct OptionRow {
  // Usage compares this by pointer, so rows have to use the shared constants below. Rows of one
  // section must also stay together, or the heading is printed again.
  const char* section;  // the help heading the option stands under
  const char* name;
  const char* alias;     // a short form, or nullptr
  // An empty string is not the same as nullptr: the option still takes a value, and the help shows
  // its choices instead of an argument name.
  const char* argument;  // what follows the option; nullptr for a flag
  // Parse only looks the value up here; refusing one that is not in the list is left to apply.
  // --rate and --coding depend on that, since they can accept more than their lists show.
  Choices choices;       // the values allowed, when the option has a fixed set
  // Returns false only after writing *state.error, because Parse adds no message of its own. The
  // functions capture nothing, so a plain pointer is enough.
  Apply apply;
  std::string synopsis;     // the help's left column
  std::string description;  // the right column, lines separated by '\n'
};

constexpr const char* kPictureSection = "Camera and picture:";
constexpr const char* kTransferSection = "Transfer (the viewer's settings):";
constexpr const char* kSettingsSection = "Camera settings, before streaming:";
constexpr const char* kOutputSection = "Grab and output:";
constexpr size_t kHelpColumn = 44;  // where the descriptions start
constexpr size_t kSynopsisIndent = 2;

// When last is given it replaces the final separator: 100, 200 and 400 joined with ", " and " or "
// read "100, 200 or 400". An empty list gives an empty string.
std::string Join(const std::vector<std::string>& items, const char* between,
                 const char* last = nullptr) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) {
      out += (last != nullptr && i + 1 == items.size()) ? last : between;
    }
    out += items[i];
  }
  return out;
}

Choices Names(const char* const* names, size_t count) { return Choices(names, names + count); }

// text broken into lines of at most `width` at its spaces.
std::string Wrap(const std::string& text, size_t width) {
  std::string out;
  // Where the current line begins in out, so out.size() - lineStart is its length so far.
  size_t lineStart = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(' ', at);
    if (end == std::string::npos) {
      end = text.size();
    }
    const std::string word = text.substr(at, end - at);
    // A word stays on the line if it fits together with its space. With width 10, "aaaa bbbb"
    // takes 9 columns and stays, while "cccc" would make 14 and starts a new line. A word longer
    // than the width is not cut.
    if (out.size() > lineStart && out.size() - lineStart + 1 + word.size() > width) {
      out += '\n';
      lineStart = out.size();
    } else if (out.size() > lineStart) {
      out += ' ';
    }
    out += word;
    at = end + 1;
  }
  return out;
}

// A value from a fixed set, refused with the set as the reason.
bool Refused(ParseState& state, const std::string& value, const Choices& choices,
             const char* more = "") {
  *state.error =
      "bad " + state.arg + ": " + value + " (" + Join(choices, ", ", " or ") + more + ")";
  // The constant result lets an apply function return this call directly.
  return false;
}

const Choices kSizes = {"320x240", "640x480", "800x600", "1024x768"};
const Choices kColors = {"yuv422", "rgb", "rgb16"};
const Choices kDialogRates = {"3.75", "7.5", "15", "30"};
// Here the index of the choice is what gets stored, so the order carries meaning, unlike the
// sizes, colours and rates above, which are kept as text.
const Choices kSpeeds = {"100", "200", "400"};
const Choices kAccessUnits = {"4", "8", "16", "32", "64", "128"};  // 4 x 2^code bytes

// Built on the first call and kept for the whole run, so the row pointers held by Parse and Usage
// stay valid. Row order is also the order of the help. Flag rows return the assignment itself,
// which stores true and reports success in one step.
const std::vector<OptionRow>& Rows() {
  static const std::vector<OptionRow> rows = {
      // --- Camera and picture.
      {kPictureSection,
       "--list",
       nullptr,
       nullptr,
       {},
       [](ParseState& s, const std::string&, int) { return s.options->list = true; },
       "",
       "list the cameras, their modes and rates"},
      {kPictureSection,
       "--camera",
       nullptr,
       "N",
       {},
       [](ParseState& s, const std::string& v, int) {
         return s.Number(v, 0, 63, &s.options->camera);
       },
       "",
       "the camera to use (0, the first)"},
      {kPictureSection, "--size", nullptr, "", kSizes,
       [](ParseState& s, const std::string& v, int choice) {
         s.options->size = v;
         // Marks the dialog's way of choosing a picture, which CheckCombinations refuses together
         // with --mode or --format7.
         s.options->dialogChoiceGiven = true;
         return choice >= 0 || Refused(s, v, kSizes);
       },
       "", "image size, as the viewer's dialog (640x480)"},
      {kPictureSection, "--color", nullptr, "", kColors,
       [](ParseState& s, const std::string& v, int choice) {
         s.options->color = v;
         s.options->dialogChoiceGiven = true;
         return choice >= 0 || Refused(s, v, kColors);
       },
       "", "pixel format, as the dialog (yuv422)"},
      // Judged with the rest of the command line: its values depend on --mode.
      {kPictureSection, "--rate", nullptr, "", kDialogRates,
       [](ParseState& s, const std::string& v, int) {
         // Kept as text because its meaning is still open: with --mode it may be a FrameRateCode
         // or fps, without it only one of the dialog's rates.
         s.options->rateText = v;
         return s.rateGiven = true;
       },
       "", "frame rate in fps, as the dialog (30)"},
      {kPictureSection,
       "--mode",
       nullptr,
       "CODE|NAME",
       {},
       [](ParseState& s, const std::string& v, int) {
         if (ParseFixedMode(v, &s.options->fixedMode)) {
           return true;
         }
         *s.error = "bad --mode: " + v +
                    " (a fixed VideoModeCode 0 to 23 but 7, or a name such as 640x480-yuv422;"
                    " --list shows the camera's)";
         return false;
       },
       "--mode CODE|NAME --rate CODE|FPS",
       "any fixed mode of the camera: VideoModeCode\n"
       "0..23 or e.g. 640x480-mono16; FrameRateCode\n"
       "0..5 or 1.875, 3.75, 7.5, 15, 30, 60"},
      {kPictureSection,
       "--format7",
       nullptr,
       "MODE",
       {},
       [](ParseState& s, const std::string& v, int) {
         return s.Number(v, 0, 7, &s.options->format7Mode);
       },
       "",
       "Format_7 mode 0..7, with"},
      {kPictureSection, "--coding", nullptr, "", Names(kCodingNames, kCodingCount),
       [](ParseState& s, const std::string& v, int) {
         // The choice index is ignored, since ParseCoding also takes rgb and the numbers 0 to 6,
         // which are not in the list.
         if (ParseCoding(v, &s.options->format7Coding)) {
           return true;
         }
         *s.error =
             "bad --coding: " + v + " (" + Join(Names(kCodingNames, kCodingCount), ", ") + ")";
         return false;
       },
       "  --coding " + Join(Names(kCodingNames, kCodingCount), "|"), "(the first offered)"},
      {kPictureSection,
       "--roi",
       nullptr,
       "X,Y,W,H",
       {},
       [](ParseState& s, const std::string& v, int) {
         if (!ParseRoi(v, s.options->roi)) {
           *s.error = "bad --roi: " + v + " (X,Y,W,H with W and H above 0)";
           return false;
         }
         // The flag records that a region was given at all, which CheckCombinations needs to
         // insist on --format7.
         return s.options->roiGiven = true;
       },
       "  --roi X,Y,W,H",
       "region of interest (the largest image)"},
      {kPictureSection,
       "--packet",
       nullptr,
       "BYTES",
       {},
       [](ParseState& s, const std::string& v, int) {
         // Starts at 1 because CheckCombinations reads 0 in packetBytes as not given.
         return s.Number(v, 1, 65535, &s.options->packetBytes);
       },
       "  --packet BYTES",
       "bytes per packet (the largest allowed);\nthe frame rate follows from it"},
      // --- Transfer.
      {kTransferSection, "--speed", nullptr, "", kSpeeds,
       [](ParseState& s, const std::string& v, int choice) {
         if (choice < 0) {
           return Refused(s, v, kSpeeds);
         }
         s.options->busSpeed = choice;  // 0 = S100, 1 = S200, 2 = S400
         return true;
       },
       "", "bus speed in Mbit/s (400)"},
      {kTransferSection,
       "--buffer-rate",
       nullptr,
       "0..8",
       {},
       [](ParseState& s, const std::string& v, int) {
         return s.Number(v, 0, 8, &s.options->bufferRate);
       },
       "",
       "ring share of free memory, (n+1)x10% (4);\n"
       "the ring is capped at 600 MiB, so a larger\n"
       "share may change nothing (see ring slots:)"},
      {kTransferSection,
       "--packet-mode",
       nullptr,
       nullptr,
       {},
       [](ParseState& s, const std::string&, int) {
         s.options->streamMode = 1;
         return true;
       },
       "",
       "packet mode instead of stream mode"},
      {kTransferSection,
       "--no-sync",
       nullptr,
       nullptr,
       {},
       [](ParseState& s, const std::string&, int) {
         s.options->syncSy = 0;
         return true;
       },
       "",
       "no frame synchronisation by the sy field"},
      {kTransferSection, "--access-unit", nullptr, "", kAccessUnits,
       [](ParseState& s, const std::string& v, int choice) {
         if (choice < 0) {
           return Refused(s, v, kAccessUnits);
         }
         // The index is the code itself: 32 stands at index 3, and 4 x 2^3 = 32.
         s.options->accessUnit = choice;
         return true;
       },
       "", "bytes per asynchronous request (4)"},
      // --- Camera settings.
      {kSettingsSection,
       "--register",
       nullptr,
       "OFFSET=VALUE",
       {},
       [](ParseState& s, const std::string& v, int) {
         RegisterWrite write;
         if (!ParseRegisterWrite(v, &write)) {
           *s.error = "bad --register: " + v + " (OFFSET=VALUE, quadlet-aligned offset)";
           return false;
         }
         // Appended, not replaced, so a repeated --register adds another write and the order of
         // the command line is kept.
         s.options->registerWrites.push_back(write);
         return true;
       },
       "",
       "write a command register (repeatable;\nOFFSET and VALUE in hex, 0x optional)"},
      {kSettingsSection,
       "--vendor",
       nullptr,
       "OFFSET=VALUE",
       {},
       [](ParseState& s, const std::string& v, int) {
         RegisterWrite write;
         if (!ParseRegisterWrite(v, &write)) {
           *s.error = "bad --vendor: " + v + " (OFFSET=VALUE, quadlet-aligned offset)";
           return false;
         }
         s.options->vendorWrites.push_back(write);
         return true;
       },
       "",
       "write a vendor register (repeatable),\ne.g. --vendor 0xDC=0x82000000 for BAR"},
      {kSettingsSection,
       "--feature",
       nullptr,
       "NAME=VALUE|A,B|auto|one-push|on|off",
       {},
       [](ParseState& s, const std::string& v, int) {
         // A fresh record for each option matters: ParseFeatureWrite sets hasSecond for a pair but
         // never clears it.
         FeatureWrite write;
         std::string why;
         if (!ParseFeatureWrite(v, &write, &why)) {
           *s.error = "bad --feature: " + v + " (" + why + ")";
           return false;
         }
         s.options->featureWrites.push_back(write);
         return true;
       },
       "",
       Wrap("set a feature (repeatable): " + Join(Names(kFeatureNames, kFeatureNameCount), ", "),
            kHelpColumn)},
      {kSettingsSection,
       "--get",
       nullptr,
       nullptr,
       {},
       [](ParseState& s, const std::string&, int) { return s.options->get = true; },
       "",
       "print mode registers and features after\nprogramming"},
      // --- Grab and output.
      {kOutputSection,
       "--frames",
       nullptr,
       "N",
       {},
       [](ParseState& s, const std::string& v, int) {
         // The upper limit stays well inside a signed 32-bit number, the type in which
         // FrameReceiver counts frames.
         return s.Number(v, 1, 100000000, &s.options->frames);
       },
       "",
       "frames to receive (30)"},
      {kOutputSection,
       "--stats-every",
       nullptr,
       "SECONDS",
       {},
       [](ParseState& s, const std::string& v, int) {
         uint32_t seconds = 0;
         if (!s.Number(v, 1, 86400, &seconds)) {
           return false;
         }
         // The largest product is 86400 x 1000 = 86400000, so it cannot overflow 32 bits.
         // FrameReceiver takes 0 as no statistics, and the lower limit of 1 second keeps a given
         // option from meaning that.
         s.options->statsEveryMs = seconds * 1000;
         return true;
       },
       "",
       "print the statistics during the grab"},
      {kOutputSection,
       "--bmp",
       nullptr,
       "FILE",
       {},
       [](ParseState& s, const std::string& v, int) { return s.Path(v, &s.options->bmpPath); },
       "--bmp FILE, --jpeg FILE, --png FILE",
       "save the newest frame (PNG: 16-bit for\nmono16 and rgb16)"},
      {kOutputSection,
       "--jpeg",
       nullptr,
       "FILE",
       {},
       [](ParseState& s, const std::string& v, int) { return s.Path(v, &s.options->jpegPath); },
       "",
       ""},
      {kOutputSection,
       "--png",
       nullptr,
       "FILE",
       {},
       [](ParseState& s, const std::string& v, int) { return s.Path(v, &s.options->pngPath); },
       "",
       ""},
      {kOutputSection,
       "--quality",
       nullptr,
       "Q",
       {},
       [](ParseState& s, const std::string& v, int) {
         return s.Number(v, 0, 100, &s.options->quality);
       },
       "--quality Q, --progressive, --greyscale",
       "JPEG settings (100, off, off)"},
      {kOutputSection,
       "--progressive",
       nullptr,
       nullptr,
       {},
       [](ParseState& s, const std::string&, int) { return s.options->progressive = true; },
       "",
       ""},
      {kOutputSection,
       "--greyscale",
       nullptr,
       nullptr,
       {},
       [](ParseState& s, const std::string&, int) { return s.options->greyscale = true; },
       "",
       ""},
      {kOutputSection,
       "--sequence",
       nullptr,
       "DIR/NAME-%06d.bmp|.jpg|.png",
       {},
       [](ParseState& s, const std::string& v, int) {
         return s.Path(v, &s.options->sequencePattern);
       },
       "",
       "write every received frame as it arrives"},
      {kOutputSection,
       "--every",
       nullptr,
       "N",
       {},
       [](ParseState& s, const std::string& v, int) {
         // Zero must not get through, because FrameReceiver takes a remainder by this number.
         return s.Number(v, 1, 1000000, &s.options->every);
       },
       "",
       "with --sequence: every Nth frame only"},
      {kOutputSection,
       "--ring",
       nullptr,
       "DIR/NAME-%04d.bmp|.jpg|.png",
       {},
       [](ParseState& s, const std::string& v, int) { return s.Path(v, &s.options->ringPattern); },
       "",
       "write the whole ring after the grab"},
      {kOutputSection,
       "--driver",
       nullptr,
       "NAME",
       {},
       [](ParseState& s, const std::string& v, int) {
         // Stored as given, even when empty; no list of drivers is known here.
         s.options->driver = v;
         return true;
       },
       "",
       "the driver backend (sim)"},
      {kOutputSection,
       "--sim",
       nullptr,
       "OPTIONS",
       {},
       [](ParseState& s, const std::string& v, int) {
         s.options->simOptions = v;
         // Recorded separately so that an empty option string still counts as given.
         return s.options->simOptionsGiven = true;
       },
       "",
       "the simulator's option string"},
      {kOutputSection,
       "--quiet",
       "-q",
       nullptr,
       {},
       [](ParseState& s, const std::string&, int) { return s.options->quiet = true; },
       "",
       "print errors only"},
      {kOutputSection,
       "--version",
       nullptr,
       nullptr,
       {},
       [](ParseState& s, const std::string&, int) { return s.options->version = true; },
       "--version, --help",
       ""},
      {kOutputSection,
       "--help",
       "-h",
       nullptr,
       {},
       [](ParseState& s, const std::string&, int) { return s.options->help = true; },
       "",
       ""},
  };
  return rows;
}

// The help's left column of a row that starts a line: its own text, or the
// option with its argument or its choices.
std::string Synopsis(const OptionRow& row, const OptionRow* previous) {
  // A written synopsis wins because it can stand for several rows, as the one of --bmp does for
  // --jpeg and --png.
  if (!row.synopsis.empty()) {
    return row.synopsis;
  }
  // Rows after one with a written synopsis share its line.
  if (previous != nullptr && row.description.empty()) {
    // Empty text makes Usage print no line for the row; Parse accepts the option all the same.
    return "";
  }
  std::string text = row.name;
  // Choices come before the argument name, so --speed is shown as "--speed 100|200|400".
  if (!row.choices.empty()) {
    text += " " + Join(row.choices, "|");
  } else if (row.argument != nullptr) {
    text += " " + std::string(row.argument);
  }
  return text;
}

// The combinations that one option alone cannot judge.
bool CheckCombinations(ParseState& state) {
  GrabOptions* options = state.options;
  std::string* error = state.error;
  // Each comparison adds 0 or 1, so this is the number of ways used; --size and --color together
  // count once. A --rate without --mode sets dialogChoiceGiven only further down, after this
  // count.
  const int pictures = (options->fixedMode >= 0) + (options->format7Mode >= 0) +
                       (options->dialogChoiceGiven ? 1 : 0);
  if (pictures > 1) {
    *error = "--mode, --format7 and --size/--color choose the picture in different ways: give one";
    return false;
  }
  // Each of the three fields has its own mark for not given: a negative coding, a false flag and 0
  // bytes.
  const bool format7Details =
      options->format7Coding >= 0 || options->roiGiven || options->packetBytes != 0;
  if (format7Details && options->format7Mode < 0) {
    *error = "--coding, --roi and --packet need --format7 MODE";
    return false;
  }
  if (state.rateGiven) {
    // Refused puts arg into its message, and arg still holds the last option read, which need not
    // be --rate.
    state.arg = "--rate";
    if (options->format7Mode >= 0) {
      *error =
          "--rate has no meaning with --format7: a Format_7 frame rate follows from the "
          "packet size (--packet)";
      return false;
    }
    if (options->fixedMode >= 0) {
      // With --mode, --rate 15 and --rate 3 both store code 3 in fixedRate.
      if (!ParseFrameRateCode(options->rateText, &options->fixedRate)) {
        *error = "bad --rate: " + options->rateText +
                 " (a FrameRateCode 0 to 5 or 1.875, 3.75, 7.5, 15, 30, 60)";
        return false;
      }
    } else {
      // Without --mode the rate belongs to the dialog's settings and must be one of its four.
      // --rate 60 ends with "bad --rate: 60 (3.75, 7.5, 15 or 30; other rates with --mode)".
      options->rate = options->rateText;
      options->dialogChoiceGiven = true;
      bool offered = false;
      for (const std::string& r : kDialogRates) {
        offered = offered || r == options->rate;
      }
      if (!offered) {
        return Refused(state, options->rate, kDialogRates, "; other rates with --mode");
      }
    }
  }
  // fixedRate is still negative if no --rate was given, and a fixed mode is not accepted without
  // one.
  if (options->fixedMode >= 0 && options->fixedRate < 0) {
    *error = "--mode needs --rate (a FrameRateCode 0 to 5 or its fps)";
    return false;
  }
  // Tested now so that a bad pattern fails before a grab begins; FrameSequenceWriter expects a
  // checked one. The loop runs over pointers so that the message can name the right option even if
  // both hold the same text.
  for (const std::string* pattern : {&options->sequencePattern, &options->ringPattern}) {
    std::string why;
    if (!pattern->empty() && !FramePattern::Check(*pattern, &why)) {
      *error = "bad " + std::string(pattern == &options->ringPattern ? "--ring" : "--sequence") +
               ": " + *pattern + " (" + why + ")";
      return false;
    }
  }
  // --every 1 selects every frame and therefore passes without --sequence.
  if (options->every > 1 && options->sequencePattern.empty()) {
    *error = "--every needs --sequence";
    return false;
  }
  return true;
}

}  // namespace

// Stops at the first argument it cannot accept. An option given twice overwrites its earlier
// value, except --register, --vendor and --feature, which add up. A value has to be an argument of
// its own: --size=640x480 is an unknown option.
bool GrabOptionParser::Parse(int argc, const char* const* argv, GrabOptions* options,
                             std::string* error) {
  ParseState state;
  state.options = options;
  state.error = error;
  for (int i = 1; i < argc; ++i) {
    state.arg = argv[i];
    const OptionRow* row = nullptr;
    // The search does not stop at a match, so names and aliases have to be unique; of two equal
    // ones the later row would win.
    for (const OptionRow& r : Rows()) {
      if (state.arg == r.name || (r.alias != nullptr && state.arg == r.alias)) {
        row = &r;
      }
    }
    if (row == nullptr) {
      *error = "unknown option: " + state.arg;
      return false;
    }
    std::string value;
    // Remains -1 when the row has no choices or the value is not among them; the row's apply
    // decides what that means.
    int choice = -1;
    if (row->argument != nullptr) {
      if (i + 1 >= argc) {
        *error = "missing value for " + state.arg;
        return false;
      }
      // The next argument is taken whatever it looks like, so --bmp --quiet saves to a file named
      // --quiet.
      value = argv[++i];
      for (size_t c = 0; c < row->choices.size(); ++c) {
        if (value == row->choices[c]) {
          choice = static_cast<int>(c);
        }
      }
    }
    if (!row->apply(state, value, choice)) {
      return false;
    }
  }
  // Reached only when every argument was accepted on its own.
  return CheckCombinations(state);
}

std::string GrabOptionParser::Usage() {
  std::string text =
      "usage: lumoxa-grab [options]\n"
      "Connects to a camera as the viewer does, receives frames, saves the newest one\n"
      "and prints what it did as \"key: value\" lines.\n";
  const char* section = nullptr;
  const OptionRow* previous = nullptr;
  for (const OptionRow& row : Rows()) {
    if (section != row.section) {
      section = row.section;
      text += std::string("\n") + section + "\n";
    }
    const std::string synopsis = Synopsis(row, previous);
    // Set before the skip below, so that each row is compared with its direct neighbour, printed
    // or not.
    previous = &row;
    if (synopsis.empty()) {
      continue;
    }
    std::string line(kSynopsisIndent, ' ');
    line += synopsis;
    const size_t pad = kHelpColumn - kSynopsisIndent;
    size_t start = 0;
    // The first pass runs even for an empty description, so that --version still prints its
    // synopsis. Further passes print one continuation line for each piece between newlines.
    for (bool first = true; first || start < row.description.size(); first = false) {
      size_t end = row.description.find('\n', start);
      if (end == std::string::npos) {
        end = row.description.size();
      }
      if (!first) {
        line = std::string(kHelpColumn, ' ');
      }
      if (end > start) {
        // A synopsis too long for its column keeps three spaces before the text.
        if (first) {
          // Pads to column 44: "  --camera N" is 12 long and gets 32 spaces. A line already 44 or
          // longer gets three, which moves its first text further right while the lines after it
          // start at column 44.
          line += line.size() < pad + kSynopsisIndent
                      ? std::string(pad + kSynopsisIndent - line.size(), ' ')
                      : std::string(3, ' ');
        }
        line += row.description.substr(start, end - start);
      }
      text += line + "\n";
      // Steps over the newline. After the last piece start lies beyond the text, which ends the
      // loop.
      start = end + 1;
    }
  }
  text +=
      "\n"
      "Numbers are decimal or 0x hex (register offsets and values: hex).\n"
      "Exit codes: 0 success; 1 the camera, the bus or a file failed; 2 bad command line;\n"
      "130 interrupted (SIGINT; 143 for SIGTERM), after the stills were saved and the\n"
      "camera released.\n";
  return text;
}

}  // namespace lumoxa
