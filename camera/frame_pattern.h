#pragma once
// File names of a frame sequence: a pattern with one printf-style number
// conversion ("%d", "%06d") for the frame number and an extension that names
// the file type. The pattern is judged once and then expanded without printf,
// so no pattern can make the program read an argument that is not there.

#include <cstdint>
#include <string>

namespace lumoxa {

enum class StillType { kBmp, kJpeg, kPng };

class FramePattern {
 public:
  // True when the pattern holds exactly one %d or %0Nd (N up to 19), no
  // other % but %%, and ends in .bmp, .jpg, .jpeg or .png (any case).
  static bool Check(const std::string& pattern, std::string* why);
  // The pattern with the number filled in (a checked pattern only).
  static std::string Expand(const std::string& pattern, uint64_t number);
  // The file type from a path's extension; false for any other extension.
  static bool TypeOf(const std::string& path, StillType* type);
};

}  // namespace lumoxa
