#pragma once
// Large zero-filled blocks taken straight from the system's page allocator:
// the zero fill costs nothing until a page is first touched.

#include <cstddef>
#include <cstdint>

namespace lumoxa {

class ZeroedPages {
 public:
  // nullptr when the memory cannot be had (or bytes is 0).
  static uint8_t* Allocate(size_t bytes);
  static void Free(uint8_t* block, size_t bytes);
};

}  // namespace lumoxa
