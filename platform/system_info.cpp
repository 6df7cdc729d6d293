/*
 * Answers the clock, sleep, memory and platform queries from Linux and the standard library; two
 * process-wide atomics, read first on each memory or platform query, let tests replace those
 * answers.
 */
#include "platform/system_info.h"

#include <sys/sysinfo.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace lumoxa {

namespace {

// Zero means no override in both variables, so a test cannot force an answer of 0.
std::atomic<uint64_t> g_memoryOverride{0};
std::atomic<int32_t> g_platformOverride{0};

// The platform family whose device-removal handling the program follows.
constexpr int32_t kPlatformIdNt = 2;

// MemAvailable of /proc/meminfo in bytes, 0 when the line is missing.
uint64_t ReadMemAvailable() {
  FILE* f = std::fopen("/proc/meminfo", "re");
  if (f == nullptr) {
    return 0;
  }
  char line[256];
  uint64_t bytes = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    unsigned long long kib = 0;
    // Other lines fail at the literal prefix and give 0 conversions; 2048 kB yields 2097152 bytes.
    if (std::sscanf(line, "MemAvailable: %llu kB", &kib) == 1) {
      bytes = static_cast<uint64_t>(kib) * 1024u;
      break;
    }
  }
  std::fclose(f);
  return bytes;
}

}  // namespace

uint32_t GetTickCount() {
  const auto now = std::chrono::steady_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // Keeps the low 32 bits, so unsigned subtraction still gives elapsed time across a wrap: 5 -
  // 0xFFFFFFFB = 10.
  return static_cast<uint32_t>(static_cast<uint64_t>(ms));
}

void SleepMs(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

uint64_t AvailablePhysicalMemory() {
  const uint64_t forced = g_memoryOverride.load();
  if (forced != 0) {
    return forced;
  }
  const uint64_t available = ReadMemAvailable();
  if (available != 0) {
    return available;
  }
  struct sysinfo info;
  std::memset(&info, 0, sizeof info);
  if (sysinfo(&info) != 0) {
    return 0;
  }
  // freeram counts units of mem_unit bytes and omits reclaimable cache, so this fallback usually
  // reads lower than MemAvailable.
  return static_cast<uint64_t>(info.freeram) * info.mem_unit;
}

void SetAvailablePhysicalMemoryForTest(uint64_t bytes) { g_memoryOverride.store(bytes); }

int32_t PlatformId() {
  const int32_t forced = g_platformOverride.load();
  return forced != 0 ? forced : kPlatformIdNt;
}

void SetPlatformIdForTest(int32_t id) { g_platformOverride.store(id); }

}  // namespace lumoxa
