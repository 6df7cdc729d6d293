#include "tools/lumoxa-grab/output_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "camera/frame_pattern.h"

namespace lumoxa {

namespace {

struct Output {
  const char* option;
  std::string path;  // a file, or a pattern expanded with frame 0
  bool pattern;
};

std::string FolderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? "." : parent.string();
}

// Whether the user who runs the program (its effective ids, as open(2)
// judges them) may access path in these ways; errno says why not.
bool MayAccess(const std::string& path, int mode) {
  return faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0;
}

// The file a symbolic link leads to is the one the still replaces, so its
// temporary file goes into that file's folder.
std::string ResolvedTarget(const std::string& path) {
  struct stat link {};
  if (lstat(path.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) {
    return path;
  }
  std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : path;
}

// "" when the folder of path exists and the user can create files in it,
// else why not.
std::string FolderProblem(const std::string& path) {
  const std::string folder = FolderOf(ResolvedTarget(path));
  struct stat info {};
  const std::string what = path + ": folder " + folder + ": ";
  if (stat(folder.c_str(), &info) != 0) {
    return what + std::strerror(errno);
  }
  if (!S_ISDIR(info.st_mode)) {
    return what + std::strerror(ENOTDIR);
  }
  if (!MayAccess(folder, W_OK | X_OK)) {
    return what + std::strerror(errno);
  }
  return "";
}

}  // namespace

std::string OutputCheck::StillProblem(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) {
      return path + ": " + std::strerror(EISDIR);
    }
    // A device or a pipe (a script's /dev/stdout) is written in place: only
    // the target itself must be writable, whatever its folder allows.
    if (!S_ISREG(info.st_mode)) {
      return MayAccess(path, W_OK) ? "" : path + ": " + std::strerror(errno);
    }
  }
  // A new name, or a regular file that a temporary file written beside it
  // replaces by a rename: the folder must take new files.
  return FolderProblem(path);
}

namespace {

std::string Normal(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored)
      .lexically_normal()
      .string();
}

}  // namespace

bool OutputCheck::Check(const GrabOptions& options, std::string* error, int* exitCode) {
  std::vector<Output> outputs;
  if (!options.bmpPath.empty()) {
    outputs.push_back({"--bmp", options.bmpPath, false});
  }
  if (!options.jpegPath.empty()) {
    outputs.push_back({"--jpeg", options.jpegPath, false});
  }
  if (!options.pngPath.empty()) {
    outputs.push_back({"--png", options.pngPath, false});
  }
  if (!options.sequencePattern.empty()) {
    outputs.push_back({"--sequence", FramePattern::Expand(options.sequencePattern, 0), true});
  }
  if (!options.ringPattern.empty()) {
    outputs.push_back({"--ring", FramePattern::Expand(options.ringPattern, 0), true});
  }

  *exitCode = kExitUsage;
  for (size_t i = 0; i < outputs.size(); ++i) {
    for (size_t j = i + 1; j < outputs.size(); ++j) {
      if (Normal(outputs[i].path) == Normal(outputs[j].path)) {
        *error = std::string(outputs[i].option) + " and " + outputs[j].option +
                 " name the same file: " + outputs[j].path;
        return false;
      }
    }
  }
  for (const std::string* pattern : {&options.sequencePattern, &options.ringPattern}) {
    if (pattern->empty()) {
      continue;
    }
    // Every frame of a sequence goes into one folder that is checked once.
    if (FolderOf(FramePattern::Expand(*pattern, 0)) !=
        FolderOf(FramePattern::Expand(*pattern, 1))) {
      *error = "the frame number of " + *pattern + " belongs in the file name, not the folder";
      return false;
    }
  }

  *exitCode = kExitFailed;
  for (const Output& o : outputs) {
    // Every frame of a sequence is a new file in the pattern's folder.
    const std::string problem = o.pattern ? FolderProblem(o.path) : StillProblem(o.path);
    if (!problem.empty()) {
      *error = "cannot write " + std::string(o.option) + " " + problem;
      return false;
    }
  }
  return true;
}

}  // namespace lumoxa
