/*
 * Turns the option text into the fields of SimOptions. TextFrom picks the source text; Parse cuts
 * it at commas, splits each item at its first equals sign and chooses a branch by the key.
 * Numbers, flags and camera selectors go through small helpers that return an empty optional on
 * bad input, which Parse turns into an error naming the item. A repeated single-valued key takes
 * the last value given, while plain nodes and camera options pile up in text order.
 */
#include "driver/sim/sim_options.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/number_text.h"

namespace lumoxa::sim {

namespace {

std::optional<uint64_t> ParseNumber(std::string_view text, uint64_t max) {
  uint64_t value = 0;
  if (!::lumoxa::ParseNumber(text, max, &value)) {
    return std::nullopt;
  }
  return value;
}

std::optional<bool> ParseFlag(std::string_view text) {
  if (text == "1") {
    return true;
  }
  if (text == "0") {
    return false;
  }
  return std::nullopt;
}

// "camera" followed by nothing (every camera, -1) or by a camera number.
std::optional<int> CameraSelector(std::string_view key) {
  if (key.substr(0, 6) != "camera") {
    return std::nullopt;
  }
  std::string_view rest = key.substr(6);
  if (rest.empty()) {
    return -1;
  }
  if (rest.size() > 2) {
    return std::nullopt;
  }
  auto n = ParseNumber(rest, SimOptions::kMaxCameras - 1);
  // A leading zero is refused so that each camera has one decimal spelling: camera1 selects camera
  // 1, while camera01 is an error although its number is in range.
  if (!n || (rest[0] == '0' && rest.size() > 1)) {
    return std::nullopt;
  }
  return static_cast<int>(*n);
}

}  // namespace

bool SimOptions::Parse(std::string_view text, std::string* error) {
  // Work goes into a copy that replaces *this only after the last item has parsed, so an early
  // return changes nothing. Starting from the current values lets a second call add to the first.
  SimOptions next = *this;
  auto fail = [error](std::string_view item, const char* why) {
    if (error) {
      *error = "option \"" + std::string(item) + "\": " + why;
    }
    return false;
  };
  while (!text.empty()) {
    const size_t comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    // Doubled, leading and trailing commas are tolerated.
    if (item.empty()) {
      continue;
    }
    const size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view("1") : item.substr(eq + 1);

    if (key == "cameras") {
      auto n = ParseNumber(value, kMaxCameras);
      if (!n) {
        return fail(item, "expects a number of cameras from 0 to 10");
      }
      next.cameras = static_cast<int>(*n);
    } else if (key == "plain") {
      std::string_view list = value;
      // An empty list adds no node, and a trailing + is accepted because the loop ends once
      // nothing is left after it.
      while (!list.empty()) {
        const size_t plus = list.find('+');
        auto v = ParseNumber(list.substr(0, plus), 0xFFFFFF);
        if (!v) {
          return fail(item, "expects 24-bit unit software versions joined by +");
        }
        next.plainNodes.push_back(static_cast<uint32_t>(*v));
        list = plus == std::string_view::npos ? std::string_view() : list.substr(plus + 1);
      }
    } else if (key == "hostcaps") {
      auto v = ParseNumber(value, UINT32_MAX);
      if (!v) {
        return fail(item, "expects a 32-bit number");
      }
      next.hostCapabilities = static_cast<uint32_t>(*v);
    } else if (key == "renumber") {
      auto f = ParseFlag(value);
      if (!f) {
        return fail(item, "expects 1 or 0");
      }
      next.renumber = *f;
    } else if (key == "log") {
      // A bare key has been given the value 1 above, so the missing equals sign is tested too;
      // otherwise a lone log would write to a file named 1.
      if (value.empty() || eq == std::string_view::npos) {
        return fail(item, "expects a file path");
      }
      next.logPath = std::string(value);
    } else if (key == "logmax") {
      auto v = ParseNumber(value, 100000000);
      if (!v || *v == 0) {
        return fail(item, "expects a number of entries from 1");
      }
      next.logMax = static_cast<size_t>(*v);
    } else if (const size_t dot = key.find('.'); dot != std::string_view::npos) {
      // The dot is searched for in the key alone, so one inside a value, as in a log path, does
      // not lead here.
      auto camera = CameraSelector(key.substr(0, dot));
      if (!camera || dot + 1 == key.size()) {
        return fail(item, "expects camera.KEY=VALUE or cameraN.KEY=VALUE");
      }
      next.cameraOptions.push_back(
          {*camera, std::string(key.substr(dot + 1)), std::string(value), false});
    } else if (auto camera = CameraSelector(key)) {
      if (eq == std::string_view::npos || value.empty()) {
        return fail(item, "expects cameraN=WORD[+WORD...]");
      }
      std::string_view words = value;
      while (!words.empty()) {
        const size_t plus = words.find('+');
        const std::string_view word = words.substr(0, plus);
        if (word.empty()) {
          return fail(item, "has an empty word");
        }
        // The word is stored as written: camera1=noformat7 gives key noformat7 with value 1, and
        // the flag tells the later reader that the prefix may be taken off.
        next.cameraOptions.push_back({*camera, std::string(word), "1", true});
        words = plus == std::string_view::npos ? std::string_view() : words.substr(plus + 1);
      }
    } else {
      return fail(item, "unknown key");
    }
  }
  *this = std::move(next);
  return true;
}

std::string SimOptions::TextFrom(int argc, const char* const* argv) {
  for (int i = 1; i < argc; ++i) {
    if (!argv[i]) {
      continue;
    }
    // The first match wins. An empty text after --sim= still counts, so the environment is not
    // consulted then, while a --sim with no argument after it is passed over.
    if (std::strncmp(argv[i], "--sim=", 6) == 0) {
      return argv[i] + 6;
    }
    if (std::strcmp(argv[i], "--sim") == 0 && i + 1 < argc && argv[i + 1]) {
      return argv[i + 1];
    }
  }
  const char* env = std::getenv(kEnvironmentVariable);
  return env ? env : "";
}

}  // namespace lumoxa::sim
