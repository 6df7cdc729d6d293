#pragma once
// Clock, sleep, memory and platform queries.

#include <cstdint>

namespace lumoxa {

// Milliseconds since an arbitrary start, wrapping at 2^32.
uint32_t GetTickCount();
void SleepMs(uint32_t ms);
// Physical memory available to the program now, in bytes (MemAvailable).
// A test hook can override the answer.
uint64_t AvailablePhysicalMemory();
void SetAvailablePhysicalMemoryForTest(uint64_t bytes);  // 0 restores the real query
// 2, the family of the NT platform whose device-removal handling we follow.
// A test hook can override it (1 = the family that waits for the node change).
int32_t PlatformId();
void SetPlatformIdForTest(int32_t id);  // 0 restores the real answer

}  // namespace lumoxa
