#pragma once
// Faults the simulated bus injects on request: the next requests of a code
// fail, the next opens of a device fail, the next frame reads complete badly.
// Not locked itself: the bus calls it under its own lock.

#include <cstdint>
#include <map>
#include <optional>

#include "platform/error_codes.h"

namespace lumoxa::sim {

// How an injected bad frame read completes.
enum class FrameFault {
  kNegativeStatus,  // success, status word -1, no frame data
  kZeroBytes,       // success, status 0, 0 bytes transferred
  kShort,           // success, half of the frame's bytes
  kOversized,       // success, a byte count larger than the frame bytes: the whole buffer's size
  kError,           // the request fails with the chosen error code
};

struct FrameFaultShot {
  FrameFault kind = FrameFault::kError;
  int32_t error = kErrorGenFailure;
};

class FaultPlan {
 public:
  void FailRequests(uint32_t code, int count, int32_t error);
  void FailOpens(int deviceIndex, int count, int32_t error);
  void FailFrameReads(FrameFault kind, int count, int32_t error);
  void Clear();

  // The error for this request or open when one is due (and counts it off).
  std::optional<int32_t> TakeRequestFault(uint32_t code);
  std::optional<int32_t> TakeOpenFault(int deviceIndex);
  std::optional<FrameFaultShot> TakeFrameFault();

 private:
  struct Shots {
    int count = 0;
    int32_t error = 0;
  };
  static std::optional<int32_t> Take(Shots& shots);

  std::map<uint32_t, Shots> m_requests;
  std::map<int, Shots> m_opens;
  Shots m_frames;
  FrameFault m_frameKind = FrameFault::kError;
};

}  // namespace lumoxa::sim
