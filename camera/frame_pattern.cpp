/*
 * Checks and expands numbered file names with a small parser of its own. Check and Expand walk the
 * pattern in the same way and share ReadConversion, so a conversion that Check accepts is exactly
 * what Expand replaces. TypeOf looks at the extension alone and is the first test Check makes.
 */
#include "camera/frame_pattern.h"

#include <cctype>

namespace lumoxa {

namespace {

constexpr size_t kMaxWidth = 19;  // digits of the largest 64-bit number

std::string Lower(std::string text) {
  for (char& c : text) {
    // tolower is undefined for negative values, which bytes above 127 are where char is signed,
    // hence the cast.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

bool EndsWith(const std::string& text, const char* tail) {
  const std::string t(tail);
  // The size test comes first so that the subtraction cannot wrap.
  return text.size() >= t.size() && text.compare(text.size() - t.size(), t.size(), t) == 0;
}

// The conversion at text[at] == '%': its length and zero-padded width, or
// false when it is not %d / %0Nd / %Nd.
bool ReadConversion(const std::string& text, size_t at, size_t* length, size_t* width) {
  size_t i = at + 1;
  size_t w = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])) != 0) {
    w = w * 10 + static_cast<size_t>(text[i] - '0');
    // Tested after each digit, so w cannot overflow however long the digits run: %20d fails once w
    // reaches 20. A leading zero adds nothing, so %06d and %6d both give 6.
    if (w > kMaxWidth) {
      return false;
    }
    ++i;
  }
  if (i >= text.size() || text[i] != 'd') {
    return false;
  }
  *length = i + 1 - at;
  *width = w;
  return true;
}

}  // namespace

bool FramePattern::Check(const std::string& pattern, std::string* why) {
  StillType type;
  if (!TypeOf(pattern, &type)) {
    *why = "the name must end in .bmp, .jpg, .jpeg or .png";
    return false;
  }
  int conversions = 0;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      continue;
    }
    // Steps over both signs, so the d in "%%d" stays plain text.
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t length = 0;
    size_t width = 0;
    if (!ReadConversion(pattern, i, &length, &width)) {
      *why = "only one %d or %0Nd for the frame number, and %% for a percent sign";
      return false;
    }
    ++conversions;
    // The loop adds the last step itself: %06d has length 4, so 3 here and 1 there.
    i += length - 1;
  }
  if (conversions != 1) {
    *why = "exactly one %d or %0Nd for the frame number";
    return false;
  }
  return true;
}

std::string FramePattern::Expand(const std::string& pattern, uint64_t number) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') {
      out.push_back(pattern[i]);
      continue;
    }
    if (i + 1 < pattern.size() && pattern[i + 1] == '%') {
      out.push_back('%');
      ++i;
      continue;
    }
    size_t length = 0;
    size_t width = 0;
    if (!ReadConversion(pattern, i, &length, &width)) {
      out.push_back('%');
      continue;
    }
    std::string digits = std::to_string(number);
    // The width is a minimum: with width 6, 42 becomes 000042 and 1234567 stays whole.
    if (digits.size() < width) {
      digits.insert(0, width - digits.size(), '0');
    }
    out += digits;
    i += length - 1;
  }
  return out;
}

bool FramePattern::TypeOf(const std::string& path, StillType* type) {
  const std::string lower = Lower(path);
  if (EndsWith(lower, ".bmp")) {
    *type = StillType::kBmp;
  } else if (EndsWith(lower, ".jpg") || EndsWith(lower, ".jpeg")) {
    *type = StillType::kJpeg;
  } else if (EndsWith(lower, ".png")) {
    *type = StillType::kPng;
  } else {
    return false;
  }
  return true;
}

}  // namespace lumoxa
