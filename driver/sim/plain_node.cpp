/*
 * Simulates a simple node whose memory is a map of quadlets, reached by address through block
 * reads and writes. Poke creates the quadlets, and a block that touches one not yet poked is
 * refused. The map and the talk share one mutex, while the frame and reset counters are atomics
 * outside it.
 */
#include "driver/sim/plain_node.h"

#include "platform/byte_order.h"
#include "protocol/iidc_registers.h"

namespace lumoxa::sim {

PlainNode::PlainNode(uint32_t softwareVersion, uint32_t commandBase)
    : m_version(softwareVersion & iidc::kRomValueMask), m_commandBase(commandBase) {}

std::vector<uint8_t> PlainNode::UnitDirectory() const {
  std::vector<uint8_t> block(8);
  StoreBe32(block.data(), 0, iidc::kUnitSpecIdEntry);
  StoreBe32(block.data(), 4, iidc::kUnitSwVersionKey | m_version);
  return block;
}

std::vector<uint8_t> PlainNode::UnitDependentDirectory() const {
  std::vector<uint8_t> block(4);
  // The entry counts in quadlets, not bytes: base 0xF00000 is stored as 0x3C0000.
  StoreBe32(block.data(), 0,
            iidc::kCommandRegsBaseKey | ((m_commandBase / 4) & iidc::kRomValueMask));
  return block;
}

bool PlainNode::Covers(uint64_t address, uint32_t length) const {
  if (address % 4 || length % 4 || length == 0) {
    return false;
  }
  // The whole block is checked before a byte moves, so a refused write changes nothing and the []
  // lookups in the block methods add no quadlets.
  for (uint32_t i = 0; i < length; i += 4) {
    if (!m_quadlets.count(address + i)) {
      return false;
    }
  }
  return true;
}

bool PlainNode::ReadBlock(uint64_t address, uint8_t* out, uint32_t length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!Covers(address, length)) {
    return false;
  }
  for (uint32_t i = 0; i < length; i += 4) {
    StoreBe32(out, i, m_quadlets[address + i]);
  }
  return true;
}

bool PlainNode::WriteBlock(uint64_t address, const uint8_t* data, uint32_t length) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!Covers(address, length)) {
    return false;
  }
  for (uint32_t i = 0; i < length; i += 4) {
    m_quadlets[address + i] = LoadBe32(data, i);
  }
  return true;
}

IsoTalk PlainNode::CurrentTalk() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_talk;
}

void PlainNode::RenderFrame(uint64_t frame, uint8_t* out, uint32_t length) {
  uint32_t i = 0;
  for (; i + 4 <= length; i += 4) {
    // Quadlet 5 of frame 2 becomes 0x02000005. Only the low 8 bits of the frame number survive, so
    // frame 256 looks like frame 0.
    StoreLe32(out, i, static_cast<uint32_t>(frame << 24) | (i / 4));
  }
  for (; i < length; ++i) {
    out[i] = 0;
  }
  ++m_rendered;
}

void PlainNode::Poke(uint64_t address, uint32_t value) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_quadlets[address] = value;
}

uint32_t PlainNode::Peek(uint64_t address) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_quadlets.find(address);
  // A quadlet that was not poked reads as 0, just like one that holds 0.
  return it == m_quadlets.end() ? 0 : it->second;
}

void PlainNode::SetTalk(const IsoTalk& talk) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The caller's generation is ignored, so setting an identical talk again still counts as a new
  // one for the bus.
  const uint64_t generation = m_talk.generation + 1;
  m_talk = talk;
  m_talk.generation = generation;
}

}  // namespace lumoxa::sim
