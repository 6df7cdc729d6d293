#pragma once
// A recursive lock held by one thread at a time, and its scoped holder.

#include <mutex>

namespace lumoxa {

class CriticalSection {
 public:
  void Lock() { m_mutex.lock(); }
  void Unlock() { m_mutex.unlock(); }

 private:
  std::recursive_mutex m_mutex;
};

class ScopedLock {
 public:
  explicit ScopedLock(CriticalSection& section) : m_section(section) { m_section.Lock(); }
  ~ScopedLock() { m_section.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  CriticalSection& m_section;
};

}  // namespace lumoxa
