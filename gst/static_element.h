#pragma once
// lumoxasrc registered inside the program that runs it, with no plugin module
// on disk: the element's tests and benchmarks run it from their own binary.

#include <string>

namespace lumoxa {

class StaticElement {
 public:
  // Starts GStreamer and registers the element under `description`; false
  // when GStreamer refuses the registration.
  static bool Register(const std::string& description);
};

}  // namespace lumoxa
