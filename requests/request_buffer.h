#pragma once
// A zero-filled request buffer whose allocation may fail without throwing, so
// that an operation can answer "not enough memory" before any request is sent.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace lumoxa {

class RequestBuffer {
 public:
  RequestBuffer() = default;
  RequestBuffer(RequestBuffer&&) = default;
  RequestBuffer& operator=(RequestBuffer&&) = default;

  // Replaces the contents with `bytes` zero bytes; false when the memory cannot
  // be had (the buffer is then empty).
  bool Allocate(size_t bytes);
  uint8_t* Data() { return m_data.get(); }
  const uint8_t* Data() const { return m_data.get(); }
  size_t Size() const { return m_size; }

  // The next `count` allocations of the process fail, as when memory runs out.
  static void FailAllocationsForTest(int count);
  // Whether the allocation about to be made is one of those; asked by every
  // allocation a request makes (buffers and events).
  static bool AllocationFailsForTest();

 private:
  std::unique_ptr<uint8_t[]> m_data;
  size_t m_size = 0;
};

}  // namespace lumoxa
