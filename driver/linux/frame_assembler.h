#pragma once
// Puts received isochronous packets together into whole frames of a fixed
// size, as the bus driver's frame reads deliver them.
//
// With sy synchronisation a frame begins with a packet whose sy field is the
// descriptor's sy value; packets before the first one are not part of any
// frame. A frame that is not whole when the next frame's first packet comes
// (packets were lost, cut or short) is damaged and thrown away, and so is
// one that may have lost packets (Gap). Bytes past the frame's size in its
// last packet are padding.
//
// Without it, the frame begins where listening began and the stream is cut
// into frames of the frame size, the bytes past one frame in a packet
// beginning the next. After packets may have been lost (Gap, or a packet
// with the sy value that comes at another place in the frame than the ones
// before it) the frame under way is thrown away and the next one begins at
// a packet with the sy value, the only frame boundary the stream still shows.

#include <cstdint>
#include <vector>

namespace lumoxa::linux_fw {

class FrameAssembler {
 public:
  // False when the frame buffer cannot be had.
  bool Reset(uint32_t frameBytes, bool sync, uint32_t syValue);
  // One packet's payload, `bytes` of it received. Returns the number of
  // frames it made whole (more than one only for frames smaller than a
  // packet); Frame() holds the last of them.
  int Packet(uint32_t sy, const uint8_t* payload, uint32_t bytes);
  // Packets may have been lost since the last one.
  void Gap();

  // The frame made whole last (FrameBytes() bytes), valid until the next
  // call of Packet or Reset.
  const uint8_t* Frame() const { return m_ready.data(); }
  uint32_t FrameBytes() const { return m_frameBytes; }
  // Frames thrown away as damaged since Reset.
  uint64_t DamagedFrames() const { return m_damaged; }

 private:
  enum class State { kWaitSync, kFilling };
  void Begin() {
    m_filled = 0;
    m_state = State::kFilling;
  }
  void Damaged();

  uint32_t m_frameBytes = 0;
  bool m_sync = false;
  uint32_t m_syValue = 0;
  bool m_realign = false;  // without sync: look for the sy value after a gap
  int64_t m_syPhase = -1;  // without sync: where the camera's frames begin in ours
  State m_state = State::kWaitSync;
  uint32_t m_filled = 0;
  std::vector<uint8_t> m_frame;
  std::vector<uint8_t> m_ready;
  uint64_t m_damaged = 0;
};

}  // namespace lumoxa::linux_fw
