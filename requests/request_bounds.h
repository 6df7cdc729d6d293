#pragma once
// How long the program waits for the bus driver to complete a request before
// it cancels it and treats it as failed. A driver that never answers must not
// hang a connect, a release or the program's exit.
//
// The bounds are generous for a working bus and short next to what a user
// waits for:
// - an asynchronous transaction (register read or write, node address, the
//   host's own memory, host information): a node answers within the bus's
//   split time-out of 100 ms, and a driver retries a few times;
// - the configuration ROM information, which the driver may have to read
//   from the node quadlet by quadlet;
// - the isochronous resource manager's bandwidth and channel (lock
//   transactions, retried while another node competes) and the host
//   controller's own resource, attach, listen and detach work;
// - a stop, which the driver may complete only at the end of the frame it is
//   receiving: a few frame periods on top of the request bound.
// The frame read and the wait for a bus reset stay pending by design, for as
// long as the camera is silent or the bus quiet; a stop or an exit ends them.

#include <cstdint>

namespace lumoxa {

class RequestBounds {
 public:
  static constexpr uint32_t kAsyncTransactionMs = 250;
  static constexpr uint32_t kConfigInfoMs = 1000;
  static constexpr uint32_t kResourceMs = 500;
  // What a waiter for a transfer thread allows beyond the sum of the thread's
  // request bounds, for a thread slow to be scheduled on a loaded machine.
  static constexpr uint32_t kThreadGuardMs = 2000;
  // Frame periods a stop may take beyond kAsyncTransactionMs.
  static constexpr uint32_t kStopFramePeriods = 3;

  // The bound of a request that is waited for (kInfinite for the two that
  // stay pending by design, whose waits a stop or an exit ends).
  static uint32_t ForRequest(uint32_t code);

  // The bound of BUSREQ_STOP on a stream of frameBytes in packets of
  // bytesPerPacket, one packet per 125 us isochronous cycle.
  static uint32_t ForStop(int32_t frameBytes, int32_t bytesPerPacket);

  // The longest a transfer thread's start can take: the open, the host
  // information, bandwidth, channel and resource, and the frees on the way
  // back from a failure.
  static uint32_t ForStreamStart();

  // The longest a transfer thread's stop can take: a thread still waiting to
  // be started attaches and listens first, then the stop itself, the cancel of
  // what is pending and a detach.
  static uint32_t ForStreamStop(int32_t frameBytes, int32_t bytesPerPacket);
};

}  // namespace lumoxa
