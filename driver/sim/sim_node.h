#pragma once
// A device node on the simulated bus, as the bus sees it: configuration ROM
// directories, a 48-bit address space answered block by block, and an
// isochronous talker. The bus (SimBus) owns the nodes and calls these from its
// own threads; implementations are thread-safe.

#include <cstdint>
#include <vector>

namespace lumoxa::sim {

// What the node transmits on the bus right now.
struct IsoTalk {
  bool talking = false;          // ISO_EN set and a valid mode programmed
  int channel = 0;               // ISO_CHANNEL
  int speedCode = 0;             // ISO_SPEED: 0 = S100, 1 = S200, 2 = S400
  uint32_t bytesPerPacket = 0;   // payload of one isochronous packet
  uint32_t packetsPerFrame = 0;  // packets that carry one frame
  uint32_t frameBytes = 0;       // bytes sent per frame (packets x bytes, padding included)
  uint64_t framePeriodNs = 0;    // time from one frame start to the next
  uint64_t generation = 0;       // changes whenever any of the above changes
};

class SimNode {
 public:
  virtual ~SimNode() = default;

  // Configuration ROM, as big-endian quadlets: the unit directory entries
  // (block A, second quadlet = unit software version) and the unit-dependent
  // directory entries (block B, first quadlet = command_regs_base, key 0x40).
  virtual std::vector<uint8_t> UnitDirectory() const = 0;
  virtual std::vector<uint8_t> UnitDependentDirectory() const = 0;

  // Block transactions at a 48-bit address. False is an error response: the
  // node does not implement (some of) the addressed bytes, or refuses them.
  virtual bool ReadBlock(uint64_t address, uint8_t* out, uint32_t length) = 0;
  virtual bool WriteBlock(uint64_t address, const uint8_t* data, uint32_t length) = 0;

  virtual IsoTalk CurrentTalk() const = 0;
  // Fills the bytes of frame number `frame` as the node sends it under the
  // current settings (exactly talk.frameBytes bytes are asked for).
  virtual void RenderFrame(uint64_t frame, uint8_t* out, uint32_t length) = 0;

  // A bus reset happened (a real camera keeps its registers; ISO_EN stays).
  virtual void OnBusReset() {}
};

}  // namespace lumoxa::sim
