#pragma once
// The file a still image is written to. A regular file (or a new name) is
// written under a temporary name in the same folder and renamed over the
// target only once it is complete, so a full disk, a file-size limit or a
// failed compression never destroys the picture already saved under that
// name. A target that exists and is not a regular file (a device, a pipe) is
// written in place: there is nothing to replace.

#include <cstdio>
#include <string>

namespace lumoxa {

class StillFile {
 public:
  StillFile() = default;
  StillFile(const StillFile&) = delete;
  StillFile& operator=(const StillFile&) = delete;
  // Discards an uncommitted temporary file.
  ~StillFile();

  // Creates the temporary file beside path (mode 0666 less the umask, never
  // an existing file) or opens a non-regular target for writing. Returns
  // false, creating nothing, when it cannot.
  bool Open(const char* path);

  // The stream to write the image to; null before a successful Open.
  std::FILE* Stream() const { return m_stream; }

  // Flushes the stream to the disk, closes it and moves the temporary file
  // over the target. Returns false when any step fails; the temporary file is
  // then removed and the target left as it was.
  bool Commit();

  // Closes and removes the temporary file; the target is left as it was.
  void Discard();

 private:
  std::FILE* m_stream = nullptr;
  std::string m_target;
  // Empty when the target is written in place.
  std::string m_temporary;
};

}  // namespace lumoxa
