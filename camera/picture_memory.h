#pragma once
// Where the display loop keeps its pictures. By default pages of the
// program's own; a window system that shows memory it shares with the
// program (an X server's shared-memory segment) gives a block of that
// memory instead, so that a new picture reaches the screen without a copy.

#include <cstddef>
#include <cstdint>

namespace lumoxa {

class PictureMemory {
 public:
  virtual ~PictureMemory() = default;
  // A zero-filled block of at least `bytes`, starting on a 64-byte
  // boundary, that stays until the next Reserve or the destructor (which
  // give it up); nullptr when none can be had.
  virtual uint8_t* Reserve(size_t bytes) = 0;
};

}  // namespace lumoxa
