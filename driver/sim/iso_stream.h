#pragma once
// The timing of one listening isochronous resource against the talker on its
// channel: which frames it receives and when each one completes.
//
// The talker sends frame k during [start + k * period, start + (k + 1) *
// period) and frame k is complete at start + (k + 1) * period. A listener
// with sy synchronisation receives whole frames only, beginning with the
// first frame that starts after it began to listen. A listener without it
// receives from the first packet boundary after it began: every delivery is
// the tail of frame k from that byte offset followed by the head of frame
// k + 1 up to the same offset, complete when frame k + 1 is.
//
// A change of the talk (another generation, another start) restarts the
// timing; the listener then sees whole frames from the new start.

#include <cstdint>

#include "driver/sim/sim_node.h"

namespace lumoxa::sim {

class IsoStream {
 public:
  IsoStream() = default;
  IsoStream(bool sync, uint64_t listenStartNs);

  // Follows the talker (its talk and the time that talk began); a talk that
  // does not carry frames, or none (nullptr), stops the deliveries.
  void Follow(const IsoTalk* talk, uint64_t talkStartNs);
  bool HasTalker() const { return m_active; }

  // The delivery that completes next: its first talker frame and the byte
  // offset in it where the delivery begins (0: one whole frame).
  uint64_t FirstFrame() const { return m_frame; }
  uint32_t Offset() const { return m_offset; }
  uint64_t CompletionNs() const;
  void Advance() { ++m_frame; }
  const IsoTalk& Talk() const { return m_talk; }

  // Whether a talk can carry frames at all (a period and a size).
  static bool CarriesFrames(const IsoTalk& talk);

 private:
  void Align();

  bool m_sync = false;
  uint64_t m_listenStartNs = 0;
  bool m_active = false;
  IsoTalk m_talk;
  uint64_t m_talkStartNs = 0;
  uint64_t m_frame = 0;
  uint32_t m_offset = 0;
};

}  // namespace lumoxa::sim
