#pragma once
// Named shared memory that lives while some holder keeps it open: the last
// close (or the death of the last holding process) ends it, so a crashed
// process never leaves a stale block behind. Reachable only by processes of
// the same user.

#include <cstddef>
#include <cstdint>
#include <memory>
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
};

}  // namespace lumoxa
