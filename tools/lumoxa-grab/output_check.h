#pragma once
// Checks every file the grab will write before anything streams, as the
// user who runs it and as the still will be opened: each named file once, no
// folder as a target, a device or pipe that the user may write (written in
// place), and for a new or regular file a folder that exists and takes new
// files (the still goes to a temporary file there and is renamed).

#include <string>

#include "tools/lumoxa-grab/grab_options.h"

namespace lumoxa {

class OutputCheck {
 public:
  // true when every output can be written; otherwise false with the message
  // and the exit code (kExitUsage for a command-line fault, kExitFailed for
  // a folder or file the system refuses).
  static bool Check(const GrabOptions& options, std::string* error, int* exitCode);
  // "" when a still can be written to path, else "path: why".
  static std::string StillProblem(const std::string& path);
};

}  // namespace lumoxa
