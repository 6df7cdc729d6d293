#include "platform/zeroed_pages.h"

#include <sys/mman.h>

namespace lumoxa {

uint8_t* ZeroedPages::Allocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  // Anonymous private pages are zero on first touch. The commit charge is
  // asked for, not waived: a ring touches every page as it wraps, so a block
  // the system could never back is refused here instead of costing the
  // process its life later.
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
}

void ZeroedPages::Free(uint8_t* block, size_t bytes) {
  if (block != nullptr && bytes != 0) munmap(block, bytes);
}

}  // namespace lumoxa
