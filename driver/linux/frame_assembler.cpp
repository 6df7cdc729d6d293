#include "driver/linux/frame_assembler.h"

#include <cstring>
#include <new>

namespace lumoxa::linux_fw {

bool FrameAssembler::Reset(uint32_t frameBytes, bool sync, uint32_t syValue) {
  m_frameBytes = frameBytes;
  m_sync = sync;
  m_syValue = syValue;
  m_realign = false;
  m_syPhase = -1;
  m_state = sync ? State::kWaitSync : State::kFilling;
  m_filled = 0;
  m_damaged = 0;
  try {
    m_frame.assign(frameBytes, 0);
    m_ready.assign(frameBytes, 0);
  } catch (const std::bad_alloc&) {
    m_frame.clear();
    m_ready.clear();
    m_frameBytes = 0;
    return false;
  }
  return frameBytes != 0;
}

void FrameAssembler::Damaged() {
  if (m_state == State::kFilling && m_filled != 0) {
    ++m_damaged;
  }
  m_filled = 0;
}

void FrameAssembler::Gap() {
  Damaged();
  m_state = State::kWaitSync;
  if (!m_sync) {
    m_realign = true;
  }
}

int FrameAssembler::Packet(uint32_t sy, const uint8_t* payload, uint32_t bytes) {
  if (m_frameBytes == 0) {
    return 0;
  }
  const bool startsFrame = sy == m_syValue;
  if (!m_sync && !m_realign && startsFrame) {
    // The camera's frames begin at the same place in every frame cut here;
    // one that begins elsewhere means bytes were lost or added.
    if (m_syPhase < 0) {
      m_syPhase = static_cast<int64_t>(m_filled);
    } else if (m_syPhase != static_cast<int64_t>(m_filled)) {
      Gap();
    }
  }
  if (m_sync || m_realign) {
    if (startsFrame) {
      Damaged();  // the frame under way did not fill
      Begin();
      if (m_realign) {
        m_syPhase = 0;
      }
      m_realign = false;
    } else if (m_state == State::kWaitSync) {
      return 0;
    }
  }
  int whole = 0;
  while (bytes != 0) {
    const uint32_t room = m_frameBytes - m_filled;
    const uint32_t take = bytes < room ? bytes : room;
    std::memcpy(m_frame.data() + m_filled, payload, take);
    m_filled += take;
    payload += take;
    bytes -= take;
    if (m_filled < m_frameBytes) {
      break;
    }
    m_frame.swap(m_ready);
    m_filled = 0;
    ++whole;
    // With sync the rest of the packet is padding and the next frame waits
    // for its first packet; without it the rest begins the next frame.
    if (m_sync) {
      m_state = State::kWaitSync;
      break;
    }
  }
  return whole;
}

}  // namespace lumoxa::linux_fw
