#include "app/x11_picture_memory.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdlib>

namespace lumoxa {

X11PictureMemory::~X11PictureMemory() { Release(); }

uint8_t* X11PictureMemory::Reserve(size_t bytes) {
  Release();
  if (bytes == 0) {
    return nullptr;
  }
  // Readable and writable by this user alone; the server runs as a user who
  // may attach it (the same one, or root).
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) {
    return nullptr;
  }
  void* address = shmat(id, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(m_connection);
  // The server only reads the pictures.
  xcb_generic_error_t* error = xcb_request_check(
      m_connection,
      xcb_shm_attach_checked(m_connection, segment, static_cast<uint32_t>(id), /*read_only=*/1));
  // Attached or not, the segment goes when its last attachment does.
  shmctl(id, IPC_RMID, nullptr);
  if (error != nullptr) {
    std::free(error);
    shmdt(address);
    return nullptr;
  }
  m_segment = segment;
  m_block = static_cast<uint8_t*>(address);
  m_bytes = bytes;
  return m_block;
}

bool X11PictureMemory::Holds(const uint8_t* begin, size_t bytes) const {
  if (m_block == nullptr || begin < m_block) {
    return false;
  }
  const auto offset = static_cast<size_t>(begin - m_block);
  return offset <= m_bytes && bytes <= m_bytes - offset;
}

void X11PictureMemory::Release() {
  if (m_block == nullptr) {
    return;
  }
  // The server detaches after every request sent before, so a picture it
  // is still to read is read first.
  xcb_shm_detach(m_connection, m_segment);
  xcb_flush(m_connection);
  shmdt(m_block);
  m_segment = 0;
  m_block = nullptr;
  m_bytes = 0;
}

}  // namespace lumoxa
