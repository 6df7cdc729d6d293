#pragma once
// A pipeline built from its text description and played to its end, for
// programs that measure or drive whole pipelines without GStreamer's types.

#include <string>

namespace lumoxa {

class PipelineRun {
 public:
  // Plays `description` until its end of stream; false when GStreamer cannot
  // build it, when it posts an error, or when no end comes within
  // `timeoutSeconds`.
  static bool ToEnd(const std::string& description, int timeoutSeconds);
};

}  // namespace lumoxa
