#pragma once
// A small device node for tests and for buses with devices that are not
// cameras: a unit directory with a chosen unit software version (0x000102 is
// an IIDC unit, 0x010001 and 0x014100 are not), a command_regs_base entry,
// a handful of quadlets set with Poke that block reads and writes reach, and
// a talk set from outside.
//
// RenderFrame fills each quadlet i of frame k with the little-endian value
// (k << 24) | i, so a test can tell which frame and byte offset every part of
// a delivered frame came from.

#include <atomic>
#include <map>
#include <mutex>

#include "driver/sim/sim_node.h"
#include "protocol/iidc_registers.h"

namespace lumoxa::sim {

class PlainNode : public SimNode {
 public:
  static constexpr uint64_t kRegisterSpace = iidc::kRegisterSpace;

  explicit PlainNode(uint32_t softwareVersion = 0x000102, uint32_t commandBase = 0xF00000);

  std::vector<uint8_t> UnitDirectory() const override;
  std::vector<uint8_t> UnitDependentDirectory() const override;
  // Every quadlet the block covers must have been poked; the address and the
  // length are quadlet-aligned. Quadlets travel big-endian.
  bool ReadBlock(uint64_t address, uint8_t* out, uint32_t length) override;
  bool WriteBlock(uint64_t address, const uint8_t* data, uint32_t length) override;
  IsoTalk CurrentTalk() const override;
  void RenderFrame(uint64_t frame, uint8_t* out, uint32_t length) override;
  void OnBusReset() override { ++m_resets; }

  void Poke(uint64_t address, uint32_t value);
  uint32_t Peek(uint64_t address) const;
  // Sets what the node sends; the generation is advanced for it.
  void SetTalk(const IsoTalk& talk);
  uint64_t FramesRendered() const { return m_rendered.load(); }
  int BusResets() const { return m_resets.load(); }

 private:
  bool Covers(uint64_t address, uint32_t length) const;

  const uint32_t m_version;
  const uint32_t m_commandBase;
  mutable std::mutex m_mutex;
  std::map<uint64_t, uint32_t> m_quadlets;
  IsoTalk m_talk;
  std::atomic<uint64_t> m_rendered{0};
  std::atomic<int> m_resets{0};
};

}  // namespace lumoxa::sim
