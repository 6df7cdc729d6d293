#include "requests/request_buffer.h"

#include <atomic>
#include <new>

namespace lumoxa {

namespace {
std::atomic<int> g_failAllocations{0};
}  // namespace

bool RequestBuffer::Allocate(size_t bytes) {
  m_data.reset();
  m_size = 0;
  if (AllocationFailsForTest()) {
    return false;
  }
  // At least one byte, so that an empty request still has a valid address.
  m_data.reset(new (std::nothrow) uint8_t[bytes == 0 ? 1 : bytes]());
  if (!m_data) {
    return false;
  }
  m_size = bytes;
  return true;
}

void RequestBuffer::FailAllocationsForTest(int count) { g_failAllocations.store(count); }

bool RequestBuffer::AllocationFailsForTest() {
  int pending = g_failAllocations.load();
  while (pending > 0) {
    if (g_failAllocations.compare_exchange_weak(pending, pending - 1)) {
      return true;
    }
  }
  return false;
}

}  // namespace lumoxa
