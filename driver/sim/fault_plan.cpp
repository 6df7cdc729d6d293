/*
 * Keeps a countdown of injected failures per request code, per device and for frame reads. The
 * Fail methods arm a countdown, and the Take methods use up one shot per call until none is left.
 */
#include "driver/sim/fault_plan.h"

namespace lumoxa::sim {

void FaultPlan::FailRequests(uint32_t code, int count, int32_t error) {
  // Arming again replaces what was left: 3 shots followed by 2 leave 2, not 5.
  m_requests[code] = {count, error};
}

void FaultPlan::FailOpens(int deviceIndex, int count, int32_t error) {
  m_opens[deviceIndex] = {count, error};
}

void FaultPlan::FailFrameReads(FrameFault kind, int count, int32_t error) {
  m_frames = {count, error};
  m_frameKind = kind;
}

void FaultPlan::Clear() {
  m_requests.clear();
  m_opens.clear();
  // m_frameKind may keep its old value, since it is read only after a shot was taken.
  m_frames = {};
}

std::optional<int32_t> FaultPlan::Take(Shots& shots) {
  if (shots.count <= 0) {
    return std::nullopt;
  }
  --shots.count;
  return shots.error;
}

std::optional<int32_t> FaultPlan::TakeRequestFault(uint32_t code) {
  auto it = m_requests.find(code);
  if (it == m_requests.end()) {
    return std::nullopt;
  }
  return Take(it->second);
}

std::optional<int32_t> FaultPlan::TakeOpenFault(int deviceIndex) {
  auto it = m_opens.find(deviceIndex);
  if (it == m_opens.end()) {
    return std::nullopt;
  }
  return Take(it->second);
}

std::optional<FrameFaultShot> FaultPlan::TakeFrameFault() {
  auto error = Take(m_frames);
  if (!error) {
    return std::nullopt;
  }
  return FrameFaultShot{m_frameKind, *error};
}

}  // namespace lumoxa::sim
