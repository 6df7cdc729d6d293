#pragma once
// The display loop's pictures in a shared-memory segment that an X server
// on this machine has attached (its MIT-SHM extension): the server reads a
// new picture from it where the display thread wrote it, with no copy into
// a backing store and none through the X connection.
//
// The segment is marked for removal as soon as the server has attached it,
// so it goes with the last of the two attachments, however the program
// ends. Reserve runs on the user-interface thread (the display loop's
// Prepare); the memory keeps its X connection while it lives.

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <cstddef>
#include <cstdint>
#include <memory>

#include "camera/picture_memory.h"

namespace lumoxa {

class X11PictureMemory : public PictureMemory {
 public:
  explicit X11PictureMemory(std::shared_ptr<xcb_connection_t> connection)
      : m_holder(std::move(connection)), m_connection(m_holder.get()) {}
  ~X11PictureMemory() override;
  X11PictureMemory(const X11PictureMemory&) = delete;
  X11PictureMemory& operator=(const X11PictureMemory&) = delete;

  // A new segment the server has attached; nullptr when the system gives
  // none or the server cannot attach it (a server on another machine).
  uint8_t* Reserve(size_t bytes) override;

  // The segment of the block Reserve gave last, as the server knows it (0
  // when there is none), and where that block lies here.
  xcb_shm_seg_t Segment() const { return m_segment; }
  const uint8_t* Block() const { return m_block; }
  size_t Bytes() const { return m_bytes; }
  // Whether `bytes` from `begin` lie in the block.
  bool Holds(const uint8_t* begin, size_t bytes) const;

 private:
  void Release();

  std::shared_ptr<xcb_connection_t> m_holder;
  xcb_connection_t* m_connection;
  xcb_shm_seg_t m_segment = 0;
  uint8_t* m_block = nullptr;
  size_t m_bytes = 0;
};

}  // namespace lumoxa
