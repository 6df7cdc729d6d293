#pragma once
// The stream options of a capture start: how the transfer finds the start of
// a frame, and whether the driver receives packet by packet.

#include <cstdint>

#include "stream/isoch_transfer_thread.h"

namespace lumoxa {

struct StreamFlags {
  // The transfer's sync mode: kSyncModeSyField makes every frame start with
  // the packet whose sy field is 1; 0 takes packets as they come.
  int32_t syncMode = 0;
  // The driver receives packet by packet instead of as one stream (also
  // chosen by the capture start when one packet holds a whole frame).
  bool packetMode = false;

  static constexpr StreamFlags SyncOnSy() { return StreamFlags{kSyncModeSyField, false}; }
  static constexpr StreamFlags PacketMode() { return StreamFlags{0, true}; }

  // The integer form stored settings, the fuzzer and older callers use: the
  // sync mode in bits 3-0, packet mode in bit 4; other bits mean nothing.
  static constexpr uint32_t kSyncModeBits = 0x0F;
  static constexpr uint32_t kPacketModeBit = 0x10;
  static constexpr StreamFlags FromBits(uint32_t bits) {
    return StreamFlags{static_cast<int32_t>(bits & kSyncModeBits), (bits & kPacketModeBit) != 0};
  }
  constexpr uint32_t Bits() const {
    return (static_cast<uint32_t>(syncMode) & kSyncModeBits) | (packetMode ? kPacketModeBit : 0u);
  }
  bool operator==(const StreamFlags&) const = default;
};

}  // namespace lumoxa
