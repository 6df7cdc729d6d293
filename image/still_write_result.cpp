#include "image/still_write_result.h"

#include <cctype>
#include <cstring>

namespace lumoxa {

StillWriteResult StillWriteResult::Saved(std::string path) {
  StillWriteResult result;
  result.saved = true;
  result.path = std::move(path);
  return result;
}

StillWriteResult StillWriteResult::Failed(std::string path, int error,
                                          const std::string& fallback) {
  StillWriteResult result;
  result.error = error;
  // strerror's texts are the C library's own, in the C locale unless the
  // program set another for LC_MESSAGES, which the viewer does not.
  result.cause = error != 0 ? std::string(std::strerror(error)) : fallback;
  result.path = std::move(path);
  return result;
}

std::string StillWriteResult::Text() const {
  if (saved) {
    return "";
  }
  std::string text = cause.empty() ? std::string("The file could not be written") : cause;
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (!path.empty()) {
    text += ": " + path;
  }
  return text + ".";
}

}  // namespace lumoxa
