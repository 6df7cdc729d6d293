#pragma once
// The figures of one camera's stream, read by name: the ring's shape, the
// newest frame, and what the transfer thread and the driver counted. The
// counts start again at each StartTransmission.

#include <cstdint>

namespace lumoxa {

struct StreamStatistics {
  int32_t slotCount = 0;            // frame slots in the ring
  uint32_t slotSize = 0;            // bytes of one slot (the camera's frame bytes)
  int32_t newestSlot = -1;          // the slot stored last; -1: none holds a frame
  int64_t framesReceived = 0;       // frames stored into the ring
  int64_t framesCompleted = 0;      // frame reads the driver completed successfully
  int64_t framesDroppedNoRead = 0;  // frames the driver dropped: no read was pending; -1: the
                                    // driver does not count them
  int64_t failedReads = 0;          // frame reads that failed
  // When the first and the last completed frame read came back, in
  // microseconds of the steady clock (-1 before the first): the camera's
  // frame timing as the host sees it, for a rate over the whole stream.
  int64_t firstFrameUs = -1;
  int64_t lastFrameUs = -1;
  // Why the transfer thread's reception stopped or never began (0 while it
  // runs: see ReceptionFailure in stream/), and the driver's result code of
  // the request that failed (0 when none).
  int32_t receptionFailure = 0;
  int32_t failedRequestResult = 0;
};

}  // namespace lumoxa
