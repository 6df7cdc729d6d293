#pragma once
// What became of writing a still image: saved, or why not, with the
// system's error (errno and its text) where the system refused, and the
// path. The viewer shows Text() as the reason under "The image could not be
// saved.".

#include <string>

namespace lumoxa {

struct StillWriteResult {
  bool saved = false;
  int error = 0;      // errno of the failure; 0 when the system reported none
  std::string cause;  // the system's text for error, or what else failed
  std::string path;

  static StillWriteResult Saved(std::string path);
  // The system's error when error is nonzero, else the fallback text.
  static StillWriteResult Failed(std::string path, int error, const std::string& fallback);

  // "" when saved; otherwise "<cause>: <path>", e.g.
  // "Permission denied: /root/still.bmp". The cause starts with a capital
  // letter and the text ends with a full stop.
  std::string Text() const;
};

}  // namespace lumoxa
