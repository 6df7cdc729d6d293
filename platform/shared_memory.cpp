#include "platform/shared_memory.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace lumoxa {

// Holders are counted with open-file-description locks on a companion lock
// object, so that two holders in one process count as two, and a holder's
// death (which closes its descriptors) releases its share:
//   byte 0, exclusive: the gate; one CreateOrOpen or last close at a time.
//   byte 1, shared:    held by every holder while the block is open.
//   byte 2, exclusive: UpdateLock, while a holder changes the block.
// Whoever gets byte 1 exclusively under the gate knows it is alone, and
// (re)creates the block zero-filled. Whoever gets it under the gate of a
// block it does not hold knows that nobody holds it (ReclaimAbandoned).
namespace {

constexpr off_t kGateByte = 0;
constexpr off_t kHolderByte = 1;
constexpr off_t kUpdateByte = 2;
constexpr const char* kObjectFolder = "/dev/shm";  // where shm_open names live

std::mutex g_scopeMutex;
bool g_scopeSet = false;
std::string g_scope;

std::string Scope() {
  std::lock_guard<std::mutex> lock(g_scopeMutex);
  if (!g_scopeSet) {
    const char* env = std::getenv("LUMOXA_SHM_SCOPE");
    g_scope = env != nullptr ? env : "";
    g_scopeSet = true;
  }
  return g_scope;
}

// Object names are one path component: anything outside a small safe set
// (including the '-' that separates the name's parts) is written as _XX, so a
// caller's name can never reach another directory or another scope's block.
std::string Escape(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const bool safe =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
    if (safe) {
      out += static_cast<char>(c);
    } else {
      out += '_';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

bool LockByte(int fd, short type, off_t byte, bool wait) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = byte;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) {
      return true;
    }
    if (errno != EINTR) {
      return false;
    }
  }
}

// Opens (creating it if needed) a shared-memory object that only this user
// may use; -1 for anything else found under the name.
int OpenPrivateObject(const std::string& name) {
  const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return -1;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The lock object's name beside the block's (".shm" becomes ".lck").
std::string LockNameOf(const std::string& dataName) {
  return dataName.substr(0, dataName.size() - 4) + ".lck";
}

class GateHold {
 public:
  explicit GateHold(int fd) : m_fd(fd), m_held(LockByte(fd, F_WRLCK, kGateByte, true)) {}
  ~GateHold() {
    if (m_held) {
      LockByte(m_fd, F_UNLCK, kGateByte, false);
    }
  }
  bool Held() const { return m_held; }

 private:
  int m_fd;
  bool m_held;
};

std::string UserPrefix() { return "lumoxa-" + std::to_string(geteuid()) + "-"; }

// Removes one block's names when nobody holds it: the gate and then the
// holder byte, both without waiting; a block someone holds, opens or closes
// right now is left alone.
bool ReclaimIfAbandoned(const std::string& lockName) {
  const int fd = shm_open(lockName.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  bool removed = false;
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == geteuid() &&
      LockByte(fd, F_WRLCK, kGateByte, false)) {
    // Unlinked meanwhile by its last holder: nothing to do.
    if (fstat(fd, &st) == 0 && st.st_nlink != 0 && LockByte(fd, F_WRLCK, kHolderByte, false)) {
      shm_unlink((lockName.substr(0, lockName.size() - 4) + ".shm").c_str());
      shm_unlink(lockName.c_str());
      removed = true;
    }
  }
  close(fd);  // lets go of both bytes
  return removed;
}

}  // namespace

int SharedMemory::ReclaimAbandoned() {
  const std::string prefix = UserPrefix();
  std::vector<std::string> locks;
  if (DIR* dir = opendir(kObjectFolder)) {
    while (dirent* entry = readdir(dir)) {
      const std::string name = entry->d_name;
      if (name.compare(0, prefix.size(), prefix) != 0 || name.size() < prefix.size() + 4) {
        continue;
      }
      // A block is found through its companion: a holder keeps the
      // companion's name until after the block's is gone.
      if (name.compare(name.size() - 4, 4, ".lck") == 0) {
        locks.push_back("/" + name);
      }
    }
    closedir(dir);
  }
  int removed = 0;
  for (const std::string& lockName : locks) {
    if (ReclaimIfAbandoned(lockName)) {
      ++removed;
    }
  }
  return removed;
}

SharedMemory::UpdateLock::UpdateLock(SharedMemory& memory, uint32_t timeoutMs) : m_memory(memory) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The holders' critical sections are a few copies long; look again often.
  // (Polled rather than a timed wait: the sanitizers see every try_lock.)
  while (!(m_threadHeld = m_memory.m_updateMutex.try_lock())) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  while (!(m_held = LockByte(m_memory.m_lockFd, F_WRLCK, kUpdateByte, false))) {
    if (std::chrono::steady_clock::now() >= deadline) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

SharedMemory::UpdateLock::~UpdateLock() {
  if (m_held) {
    LockByte(m_memory.m_lockFd, F_UNLCK, kUpdateByte, false);
  }
  if (m_threadHeld) {
    m_memory.m_updateMutex.unlock();
  }
}

std::unique_ptr<SharedMemory> SharedMemory::CreateOrOpen(const std::string& name, size_t size,
                                                         bool* existed) {
  if (existed != nullptr) {
    *existed = false;
  }
  if (size == 0 || name.empty()) {
    return nullptr;
  }
  ReclaimAbandoned();
  const std::string base = "/" + UserPrefix() + Escape(Scope()) + "-" + Escape(name);
  const std::string dataName = base + ".shm";
  if (base.size() + 5 > 250) {
    return nullptr;
  }

  const std::string lockName = base + ".lck";
  // The last holder removes the lock object under its gate; an opener that
  // got the gate of a removed one starts again with the new one.
  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int lockFd = OpenPrivateObject(lockName);
    if (lockFd < 0) {
      return nullptr;
    }
    std::unique_ptr<SharedMemory> block;
    bool removed = false;
    {
      GateHold gate(lockFd);
      struct stat st {};
      removed = gate.Held() && fstat(lockFd, &st) == 0 && st.st_nlink == 0;
      if (gate.Held() && !removed) {
        block = OpenUnderGate(dataName, lockFd, size, existed);
      }
    }
    if (block) {
      return block;
    }
    close(lockFd);
    if (!removed) {
      return nullptr;
    }
  }
  return nullptr;
}

// The gate is held: decides whether the caller is the only holder, and
// creates or opens the block accordingly. On success the block owns lockFd.
std::unique_ptr<SharedMemory> SharedMemory::OpenUnderGate(const std::string& dataName, int lockFd,
                                                          size_t size, bool* existed) {
  int fd = -1;
  bool alone = false;
  {
    // Under the gate nobody else holds byte 1 exclusively, so the shared
    // lock below is granted at once.
    alone = LockByte(lockFd, F_WRLCK, kHolderByte, false);
    if (!alone && !LockByte(lockFd, F_RDLCK, kHolderByte, false)) {
      return nullptr;
    }
    fd = OpenPrivateObject(dataName);
    bool ok = fd >= 0;
    if (ok && alone) {
      // What is there was left by holders that are all gone.
      ok = ftruncate(fd, 0) == 0 && ftruncate(fd, static_cast<off_t>(size)) == 0 &&
           LockByte(lockFd, F_RDLCK, kHolderByte, false);
    } else if (ok) {
      // A block that cannot hold `size` bytes is refused rather than mapped
      // past its end.
      struct stat st {};
      ok = fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(size);
    }
    if (!ok) {
      if (fd >= 0) {
        close(fd);
      }
      if (alone) {
        shm_unlink(dataName.c_str());
      }
      return nullptr;
    }
  }
  if (existed != nullptr) {
    *existed = !alone;
  }
  return std::unique_ptr<SharedMemory>(new SharedMemory(fd, lockFd, size, dataName));
}

void SharedMemory::SetScope(const std::string& scope) {
  std::lock_guard<std::mutex> lock(g_scopeMutex);
  g_scope = scope;
  g_scopeSet = true;
}

SharedMemory::SharedMemory(int fd, int lockFd, size_t size, std::string objectName)
    : m_fd(fd), m_lockFd(lockFd), m_size(size), m_objectName(std::move(objectName)) {}

SharedMemory::~SharedMemory() {
  Unmap();
  close(m_fd);
  {
    // The last holder removes both names; the next CreateOrOpen makes new
    // ones. Openers already waiting for this gate see the lock object
    // unlinked and start over.
    GateHold gate(m_lockFd);
    if (gate.Held() && LockByte(m_lockFd, F_WRLCK, kHolderByte, false)) {
      shm_unlink(m_objectName.c_str());
      shm_unlink(LockNameOf(m_objectName).c_str());
    } else if (gate.Held()) {
      // Our share goes before the gate does: another holder closing at the
      // same moment, next through the gate, must find itself the last one.
      LockByte(m_lockFd, F_UNLCK, kHolderByte, false);
    }
  }
  close(m_lockFd);
}

uint8_t* SharedMemory::Map() {
  if (m_view != nullptr) {
    return m_view;
  }
  void* view = mmap(nullptr, m_size, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
  if (view == MAP_FAILED) {
    return nullptr;
  }
  m_view = static_cast<uint8_t*>(view);
  return m_view;
}

void SharedMemory::Unmap() {
  if (m_view == nullptr) {
    return;
  }
  munmap(m_view, m_size);
  m_view = nullptr;
}

}  // namespace lumoxa
