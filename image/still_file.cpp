#include "image/still_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace lumoxa {

namespace {

// Attempts at a free temporary name before giving up; a collision needs
// another writer picking the same random name in the same folder.
constexpr int kNameAttempts = 64;
// Room left in a folder entry's name for the dot, the random part and the
// suffix of the temporary name.
constexpr size_t kKeptNameBytes = 200;

// Not a secret, only unlikely to repeat: O_EXCL is what makes the creation
// safe against a name someone else put there.
std::string RandomPart() {
  static std::atomic<uint64_t> counter{0};
  uint64_t x = static_cast<uint64_t>(getpid()) * 0x9E3779B97F4A7C15ull ^
               static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (counter.fetch_add(1) + 1) * 0xBF58476D1CE4E5B9ull;
  x ^= x >> 31;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 29;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string part;
  for (int i = 0; i < 8; ++i, x /= 36) {
    part += kDigits[x % 36];
  }
  return part;
}

// The file a symbolic link leads to is the one replaced, so the link stays.
std::string ResolvedTarget(const char* path) {
  struct stat link {};
  if (lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path, nullptr), &std::free);
    if (real) {
      return real.get();
    }
  }
  return path;
}

}  // namespace

StillFile::~StillFile() { Discard(); }

bool StillFile::Open(const char* path) {
  Discard();
  if (path == nullptr || *path == '\0') {
    return false;
  }
  struct stat existing {};
  if (stat(path, &existing) == 0 && !S_ISREG(existing.st_mode)) {
    if (S_ISDIR(existing.st_mode)) {
      return false;
    }
    m_stream = std::fopen(path, "wb");
    m_target = path;
    return m_stream != nullptr;
  }

  const std::string target = ResolvedTarget(path);
  const size_t slash = target.rfind('/');
  const std::string folder =
      slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (name.empty()) {
    return false;
  }
  const std::string prefix = folder + "." + name.substr(0, kKeptNameBytes) + ".";
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string temporary = prefix + RandomPart() + ".tmp";
    const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) {
        continue;
      }
      return false;
    }
    m_stream = fdopen(fd, "wb");
    if (m_stream == nullptr) {
      close(fd);
      unlink(temporary.c_str());
      return false;
    }
    m_target = target;
    m_temporary = std::move(temporary);
    return true;
  }
  return false;
}

bool StillFile::Commit() {
  if (m_stream == nullptr) {
    return false;
  }
  bool ok = std::fflush(m_stream) == 0;
  // On the disk before the rename, so a crash cannot leave an empty file
  // under the target name.
  if (ok && !m_temporary.empty()) {
    ok = fsync(fileno(m_stream)) == 0;
  }
  if (std::fclose(m_stream) != 0) {
    ok = false;
  }
  m_stream = nullptr;
  if (m_temporary.empty()) {
    return ok;
  }
  if (ok) {
    ok = std::rename(m_temporary.c_str(), m_target.c_str()) == 0;
  }
  if (!ok) {
    unlink(m_temporary.c_str());
  }
  m_temporary.clear();
  return ok;
}

void StillFile::Discard() {
  if (m_stream != nullptr) {
    std::fclose(m_stream);
    m_stream = nullptr;
  }
  if (!m_temporary.empty()) {
    unlink(m_temporary.c_str());
    m_temporary.clear();
  }
}

}  // namespace lumoxa
