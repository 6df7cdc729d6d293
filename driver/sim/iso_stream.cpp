/*
 * Works out which talker frames a listener receives and when each delivery completes. Follow
 * restarts the timing through Align when the talk changes; the owner then compares CompletionNs
 * with the clock and calls Advance after each frame.
 */
#include "driver/sim/iso_stream.h"

#include <algorithm>

namespace lumoxa::sim {

IsoStream::IsoStream(bool sync, uint64_t listenStartNs)
    : m_sync(sync), m_listenStartNs(listenStartNs) {}

bool IsoStream::CarriesFrames(const IsoTalk& talk) {
  return talk.talking && talk.framePeriodNs > 0 && talk.frameBytes > 0;
}

void IsoStream::Follow(const IsoTalk* talk, uint64_t talkStartNs) {
  if (!talk || !CarriesFrames(*talk)) {
    m_active = false;
    return;
  }
  // An unchanged talk must not realign, or the frames already passed by Advance would come again.
  if (m_active && talk->generation == m_talk.generation && talkStartNs == m_talkStartNs &&
      talk->channel == m_talk.channel) {
    return;
  }
  m_active = true;
  m_talk = *talk;
  m_talkStartNs = talkStartNs;
  Align();
}

void IsoStream::Align() {
  m_frame = 0;
  m_offset = 0;
  if (m_listenStartNs <= m_talkStartNs) {
    return;
  }
  const uint64_t period = m_talk.framePeriodNs;
  const uint64_t since = m_listenStartNs - m_talkStartNs;
  const uint64_t frame = since / period;
  const uint64_t within = since % period;
  m_frame = frame;
  if (within == 0) {
    return;
  }
  if (m_sync) {
    m_frame = frame + 1;
    return;
  }
  // Listening begins with the next whole packet of the frame under way.
  const uint64_t packets = std::max<uint32_t>(m_talk.packetsPerFrame, 1);
  // 128-bit products: the talk's numbers come from the device.
  using Wide = unsigned __int128;
  // Rounds up to the next packet boundary. With period 1000, 10 packets of 100 bytes and a start
  // 2250 after the talk, within is 250, packet 3, and delivery begins in frame 2 at byte 300.
  const uint64_t packet = static_cast<uint64_t>((Wide{within} * packets + period - 1) / period);
  const Wide offset = m_talk.bytesPerPacket ? Wide{packet} * m_talk.bytesPerPacket
                                            : Wide{packet} * m_talk.frameBytes / packets;
  if (packet >= packets || offset >= m_talk.frameBytes) {
    m_frame = frame + 1;
    return;
  }
  m_offset = static_cast<uint32_t>(offset);
}

uint64_t IsoStream::CompletionNs() const {
  // An offset delivery ends with frame m_frame + 1: frame 2 at byte 300 completes 4 periods after
  // the start.
  const uint64_t frames = m_frame + (m_offset ? 2 : 1);
  return m_talkStartNs + frames * m_talk.framePeriodNs;
}

}  // namespace lumoxa::sim
