#include "platform/zeroed_pages.h"

#include <sys/mman.h>

namespace lumoxa {

uint8_t* ZeroedPages::Allocate(size_t bytes) {
  if (bytes == 0) return nullptr;
  // Anonymous private pages are zero on first touch; MAP_NORESERVE keeps a
  // large ring from being refused for commit charge it may never use.
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
}

void ZeroedPages::Free(uint8_t* block, size_t bytes) {
  if (block != nullptr && bytes != 0) munmap(block, bytes);
}

}  // namespace lumoxa
