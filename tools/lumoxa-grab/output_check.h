#pragma once
// Checks every file the grab will write before anything streams: each named
// file once, a known file type, a folder that exists and can be written,
// and no target that is something other than a regular file (a device such
// as /dev/full, a folder).

#include <string>

#include "tools/lumoxa-grab/grab_options.h"

namespace lumoxa {

class OutputCheck {
 public:
  // true when every output can be written; otherwise false with the message
  // and the exit code (kExitUsage for a command-line fault, kExitFailed for
  // a folder or file the system refuses).
  static bool Check(const GrabOptions& options, std::string* error, int* exitCode);
};

}  // namespace lumoxa
