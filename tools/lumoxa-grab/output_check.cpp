#include "tools/lumoxa-grab/output_check.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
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

// "" when the folder of path exists and can be written into, else why not.
std::string FolderProblem(const std::string& path) {
  const std::string folder = FolderOf(path);
  struct stat info {};
  const std::string what = path + ": folder " + folder + ": ";
  if (stat(folder.c_str(), &info) != 0) return what + std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return what + std::strerror(ENOTDIR);
  if (access(folder.c_str(), W_OK | X_OK) != 0) return what + std::strerror(errno);
  return "";
}

// "" unless path is a folder. A device or a pipe is written in place (a
// script may send a still to /dev/stdout); its failures are reported then.
std::string TargetProblem(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return "";
  if (S_ISDIR(info.st_mode)) return path + ": " + std::strerror(EISDIR);
  return "";
}

std::string Normal(const std::string& path) {
  std::error_code ignored;
  return std::filesystem::weakly_canonical(std::filesystem::absolute(path, ignored), ignored)
      .lexically_normal()
      .string();
}

}  // namespace

bool OutputCheck::Check(const GrabOptions& options, std::string* error, int* exitCode) {
  std::vector<Output> outputs;
  if (!options.bmpPath.empty()) outputs.push_back({"--bmp", options.bmpPath, false});
  if (!options.jpegPath.empty()) outputs.push_back({"--jpeg", options.jpegPath, false});
  if (!options.pngPath.empty()) outputs.push_back({"--png", options.pngPath, false});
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
    if (pattern->empty()) continue;
    // Every frame of a sequence goes into one folder that is checked once.
    if (FolderOf(FramePattern::Expand(*pattern, 0)) !=
        FolderOf(FramePattern::Expand(*pattern, 1))) {
      *error = "the frame number of " + *pattern + " belongs in the file name, not the folder";
      return false;
    }
  }

  *exitCode = kExitFailed;
  for (const Output& o : outputs) {
    std::string problem = FolderProblem(o.path);
    if (problem.empty() && !o.pattern) problem = TargetProblem(o.path);
    if (!problem.empty()) {
      *error = "cannot write " + std::string(o.option) + " " + problem;
      return false;
    }
  }
  return true;
}

}  // namespace lumoxa
