#pragma once
// Named shared memory that lives while some holder keeps it open: the last
// close (or the death of the last holding process) ends it, so a crashed
// process never leaves a stale block behind. Reachable only by processes of
// the same user.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace lumoxa {

class SharedMemory {
 public:
  // Creates the block zero-filled or opens the existing one. *existed tells
  // which. Returns nullptr on failure.
  static std::unique_ptr<SharedMemory> CreateOrOpen(const std::string& name, size_t size,
                                                    bool* existed);
  // Names are scoped by this prefix (default: empty) so that test programs that
  // run side by side do not share blocks. Also read from LUMOXA_SHM_SCOPE.
  static void SetScope(const std::string& scope);

  ~SharedMemory();  // unmaps and closes
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Serialises changes of the block among all its holders, in this process
  // and in others. The lock is an open-file-description lock on the block's
  // companion object, which the kernel lets go when its holder dies, so a
  // crashed holder never leaves it taken; a mutex orders this object's
  // threads. Waits at most timeoutMs; Held() tells whether it was had.
  class UpdateLock {
   public:
    UpdateLock(SharedMemory& memory, uint32_t timeoutMs);
    ~UpdateLock();
    UpdateLock(const UpdateLock&) = delete;
    UpdateLock& operator=(const UpdateLock&) = delete;
    bool Held() const { return m_held; }

   private:
    SharedMemory& m_memory;
    bool m_threadHeld = false;
    bool m_held = false;
  };

  // Removes the blocks (and their companion objects) of this user that no
  // process holds any more: a holder that was killed leaves its names behind,
  // and a name made with its process id would never be opened again.
  // CreateOrOpen calls it; returns how many blocks were removed.
  static int ReclaimAbandoned();

  // The whole block, read-write; nullptr on failure. Mapping twice returns the
  // same view.
  uint8_t* Map();
  void Unmap();
  size_t Size() const { return m_size; }

 private:
  SharedMemory(int fd, int lockFd, size_t size, std::string objectName);
  static std::unique_ptr<SharedMemory> OpenUnderGate(const std::string& dataName, int lockFd,
                                                     size_t size, bool* existed);
  int m_fd;
  int m_lockFd;
  size_t m_size;
  std::string m_objectName;  // the block's system-wide name
  uint8_t* m_view = nullptr;
  std::mutex m_updateMutex;
};

}  // namespace lumoxa
