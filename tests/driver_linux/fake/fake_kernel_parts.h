/*
 * Holds the state that FakeKernel keeps for each device, open descriptor, iso grant and delayed
 * event, along with the constants and small helpers for time, event bytes and text. A device
 * carries its talker's progress, from which packets are made; a descriptor carries the queued
 * buffers they land in, the headers gathered and the events waiting to be read. Delayed events
 * name their descriptor by number, so they can outlive it.
 */
#pragma once
// FakeKernel's own records and helpers, shared by its sources
// (fake_kernel*.cpp); nothing else includes this.

#include <linux/firewire-constants.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "driver/sim/sim_node.h"
#include "tests/driver_linux/fake/fake_kernel.h"

namespace lumoxa::linux_fw {

namespace fake_parts {

constexpr uint32_t kLocalBusBits = 0xFFC0;
// Counted over all descriptors together, not per device.
constexpr uint32_t kMaxContexts = 4;
constexpr size_t kHeaderPageBytes = 4096;  // the kernel's iso header buffer: one page
constexpr uint32_t kIsoTag = 1;
constexpr uint32_t kStreamTcode = 0xA;
constexpr uint64_t kMaxFramesBehind = 4;
constexpr uint32_t kMaxSpeedCode = SCODE_3200;

// Taken from the steady clock, so differences do not jump when the system time is set.
inline uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

// Widened before multiplying: 5000 ms are 5000000000 ns, more than 32 bits hold.
inline uint64_t MsToNs(uint32_t ms) { return uint64_t{ms} * 1000000u; }

template <typename T>
std::vector<uint8_t> EventBytes(const T& event, size_t extra = 0) {
  // The extra bytes behind the event are zero.
  std::vector<uint8_t> bytes(sizeof(T) + extra, 0);
  std::memcpy(bytes.data(), &event, sizeof(T));
  return bytes;
}

inline std::string Hex(uint64_t value, int digits) {
  char text[32];
  // digits is a least width, padded with zeros: Hex(5, 4) gives 0x0005.
  std::snprintf(text, sizeof text, "0x%0*llx", digits, static_cast<unsigned long long>(value));
  return text;
}

}  // namespace fake_parts

struct FakeKernel::Device {
  int id = 0;
  std::string path;
  int minor = 0;
  int order = 0;                       // plug order, for the numbering
  std::shared_ptr<sim::SimNode> node;  // nullptr: the host
  FakeRomIdentity identity;
  uint64_t guid = 0;
  int number = 0;
  bool onBus = true;
  // Has meaning only while onBus is false.
  uint64_t goneAtNs = 0;  // when it left the bus
  bool denied = false;
  // The bus-reset record of the generation the device was last seen in.
  uint32_t nodeId = 0;
  uint32_t generation = 0;
  std::vector<uint32_t> rom;
  sim::IsoTalk talk;
  bool talkSeen = false;
  uint64_t talkStartNs = 0;
  // Counted from the start of the talk, not within a frame.
  uint64_t nextPacket = 0;
  std::vector<uint8_t> frame;
  uint64_t frameRendered = UINT64_MAX;
  std::vector<uint8_t> scratch;
  uint64_t packetCount = 0;
};

struct FakeKernel::Queued {
  // Points into the descriptor's mapping and owns nothing.
  uint8_t* data = nullptr;
  uint32_t payload = 0;
  bool interrupt = false;
  bool sync = false;
};

struct FakeKernel::Descriptor {
  enum Kind { kNode, kWatch, kWakeup } kind = kNode;
  int device = 0;  // the device's id
  bool gotInfo = false;
  uint64_t resetClosure = 0;
  std::deque<std::vector<uint8_t>> events;
  bool hungUp = false;
  bool woken = false;
  // The key of this descriptor's mapping in m_maps; queued data must lie within it.
  uint8_t* map = nullptr;
  bool hasContext = false;
  uint32_t channel = 0;
  uint32_t headerSize = 4;
  uint64_t closure = 0;
  bool started = false;
  uint32_t syncValue = 0;
  uint32_t tags = 0;
  std::deque<Queued> queue;
  // Slots of headerSize bytes for packets received since the last flush.
  std::vector<uint8_t> headers;
};

struct FakeKernel::Grant {
  // A bit mask, bit n for channel n; a grant whose channels and units are both 0 is erased.
  uint64_t channels = 0;
  uint32_t units = 0;
};

struct FakeKernel::Later {
  uint64_t dueNs = 0;
  int fd = -1;
  std::vector<uint8_t> event;
};

}  // namespace lumoxa::linux_fw
