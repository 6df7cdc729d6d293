#include "platform/zeroed_pages.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

namespace lumoxa {

namespace {

// The size of a transparent huge page on x86-64 (and of the PMD level on the
// other 64-bit hosts with 4 KiB pages).
constexpr size_t kHugePage = size_t{2} << 20;

}  // namespace

uint8_t* ZeroedPages::Allocate(size_t bytes) {
  if (bytes == 0) {
    return nullptr;
  }
  // Anonymous private pages are zero on first touch. The commit charge is
  // asked for, not waived: a ring touches every page as it wraps, so a block
  // the system could never back is refused here instead of costing the
  // process its life later.
  if (bytes < kHugePage || bytes > SIZE_MAX - kHugePage) {
    void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<uint8_t*>(block);
  }
  // A large block starts on a huge-page boundary and asks for huge pages: a
  // frame ring's first pass then takes one fault per 2 MiB instead of one
  // per 4 KiB page (about 4,500 a second at 640 x 480, 30 fps), and its
  // pages still come only as they are first touched. The surplus mapped for
  // the alignment is given back at once.
  // The block's own pages end on a page boundary (Free's munmap covers them
  // so); only what lies beyond that is surplus.
  const auto page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t pages = (bytes + page - 1) / page * page;
  void* mapped =
      mmap(nullptr, pages + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) {
    return nullptr;
  }
  const uintptr_t start = reinterpret_cast<uintptr_t>(mapped);
  const uintptr_t aligned = (start + kHugePage - 1) & ~(uintptr_t{kHugePage} - 1);
  const size_t head = aligned - start;
  const size_t tail = kHugePage - head;
  if (head != 0) {
    munmap(mapped, head);
  }
  if (tail != 0) {
    munmap(reinterpret_cast<void*>(aligned + pages), tail);
  }
  auto* block = reinterpret_cast<uint8_t*>(aligned);
  // Only advice: where the system has no transparent huge pages the block
  // simply keeps its small pages.
  madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}

void ZeroedPages::Free(uint8_t* block, size_t bytes) {
  if (block != nullptr && bytes != 0) {
    munmap(block, bytes);
  }
}

}  // namespace lumoxa
