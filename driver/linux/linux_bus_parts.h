#pragma once
// LinuxBus's own records and constants, shared by the sources that hold its
// areas (linux_bus*.cpp); nothing outside LinuxBus includes this.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/linux/config_rom.h"
#include "driver/linux/frame_assembler.h"
#include "driver/linux/linux_bus.h"
#include "platform/error_codes.h"

namespace lumoxa::linux_fw {

namespace bus_parts {

constexpr size_t kRomBytes = 1024;  // a configuration ROM is at most 1 KiB
constexpr size_t kEventBufferBytes = 64 * 1024 + 64;
constexpr int kPollBoundMs = 100;  // the event thread looks at its flags this often
constexpr int kReadsPerWake = 64;  // events taken from one descriptor before the next
constexpr uint32_t kHostMemoryBytes = 1024;
constexpr size_t kMaxAbandonedAnswers = 64;  // answers still awaited for nobody

// Isochronous reception: the iso packet header only (header_size 4), packets
// queued in chunks whose last packet asks for an event, as does the packet
// that ends each frame.
constexpr uint32_t kIsoHeaderBytes = 4;
constexpr uint32_t kPacketsPerChunk = 32;  // 4 ms of the bus's cycles
constexpr uint32_t kMinChunks = 8;
constexpr size_t kMaxPacketBufferBytes = 8u << 20;
constexpr size_t kPageBytes = 4096;
constexpr uint32_t kFrameStartSy = 1;  // the sy value that marks a frame's first packet
constexpr uint32_t kMaxDescriptors = 64;
// A listening context that told of no packet for this long is flushed, so
// a frame whose end did not fall on an interrupting packet (packets lost,
// a stream without sy) is still readable this soon after its last packet:
// a chunk's worth of cycles, when a streaming camera's chunk would have
// told anyway.
constexpr int kFlushIdleMs = 4;
// Busy answers: tried again after this pause, this many times at most, and
// all within the register bound.
constexpr int kBusyPauseMs = 10;
constexpr int kMaxBusyTries = 8;

// What an errno from a node's descriptor means to the program.
int32_t ErrorOfErrno(int negativeErrno);
// What a transaction's response code means to the program.
int32_t ErrorOfResponse(uint32_t rcode);
uint32_t SpeedCode(uint32_t speedFlag);
uint64_t Pointer(const void* p);
// A steady clock in milliseconds.
int64_t NowMs();

}  // namespace bus_parts

struct LinuxBus::Node {
  std::string path;
  int fd = -1;
  bool present = true;
  bool host = false;  // the host controller's own node
  uint32_t card = 0;
  uint32_t nodeId = 0;
  uint32_t localNodeId = 0;
  uint32_t irmNodeId = 0;
  uint32_t generation = 0;  // of the node's own last bus-reset record
  ConfigRom rom;
};

struct LinuxBus::Handle {
  uint64_t id = 0;
  std::string path;
  bool connected = true;
};

struct LinuxBus::Pending {
  std::shared_ptr<IoRequest> request;
  uint64_t handle = 0;
  uint32_t code = 0;
  uint32_t resource = 0;  // attach and frame reads: the resource they serve
  uint32_t capacity = 0;  // frame reads: frame bytes the buffer holds
  uint32_t card = 0;      // bus-reset waits: the card whose reset they wait for
};

struct LinuxBus::Waiter {
  uint64_t closure = 0;
  std::string path;  // the node it was sent to
  bool done = false;
  bool abandoned = false;  // the asker gave up waiting
  uint32_t type = 0;
  uint32_t rcode = 0;
  std::vector<uint8_t> data;
  int32_t channel = -1;
  int32_t bandwidth = 0;
  // An allocation whose answer comes after its asker gave up is given back.
  bool allocation = false;
  uint32_t card = 0;
  uint32_t generation = 0;  // the node's when the answer came
};

struct LinuxBus::Bandwidth {
  uint32_t units = 0;
  uint32_t card = 0;
  uint32_t generation = 0;  // the bus generation it holds for
  uint64_t owner = 0;
};

struct LinuxBus::Channel {
  int channel = 0;
  uint32_t card = 0;
  uint32_t generation = 0;
  uint64_t owner = 0;
};

struct LinuxBus::Resource {
  uint32_t handle = 0;
  uint64_t owner = 0;  // the handle it was allocated through
  std::string path;
  uint32_t card = 0;
  uint32_t speedFlag = 0;
  uint32_t channel = 0;
  uint32_t bytesPerPacket = 0;
  uint32_t dataBytes = 0;
  // The receive context.
  int fd = -1;
  uint32_t context = 0;
  uint8_t* map = nullptr;
  size_t mapBytes = 0;
  bool dead = false;  // the descriptor hung up: not polled any more
  uint32_t slotBytes = 0;
  uint32_t packets = 0;          // slots in the buffer
  uint32_t cursor = 0;           // the slot the next received packet is in
  uint32_t nextQueue = 0;        // the next slot to queue
  uint32_t queued = 0;           // slots queued and not yet received
  bool syncNext = false;         // the next packet queued waits for the sy value
  uint64_t streamSlots = 0;      // packets queued since listening began
  uint32_t packetsPerFrame = 0;  // of the attached frames: the frame-end interrupts
  int64_t lastEventMs = 0;       // when the context last told of packets
  // The stream.
  bool attached = false;
  bool sync = false;
  uint32_t syValue = 0;
  uint32_t frameBytes = 0;
  bool listening = false;
  FrameAssembler assembler;
  uint64_t framesDropped = 0;  // made whole while no frame read waited
};

struct LinuxBus::Completion {
  std::shared_ptr<IoRequest> request;
  int32_t result = 0;
  uint32_t bytes = 0;
};

struct LinuxBus::Outcome {
  bool pending = false;
  int32_t result = kErrorSuccess;
  uint32_t bytes = 0;
  uint32_t resource = 0;
  uint32_t capacity = 0;
  uint32_t card = 0;
  std::vector<Completion> ended;  // other requests this one ended

  static Outcome Error(int32_t code) {
    Outcome o;
    o.result = code;
    return o;
  }
  static Outcome Done(uint32_t bytes) {
    Outcome o;
    o.bytes = bytes;
    return o;
  }
  static Outcome Pending(uint32_t resource = 0, uint32_t capacity = 0) {
    Outcome o;
    o.pending = true;
    o.resource = resource;
    o.capacity = capacity;
    return o;
  }
};

}  // namespace lumoxa::linux_fw
