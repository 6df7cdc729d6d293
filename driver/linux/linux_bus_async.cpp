// LinuxBus: asynchronous transactions, the register reads and writes.

#include <linux/firewire-cdev.h>
#include <linux/firewire-constants.h>

#include <chrono>
#include <cstring>

#include "driver/linux/linux_bus.h"
#include "driver/linux/linux_bus_parts.h"
#include "platform/byte_order.h"
#include "protocol/request_layouts.h"

namespace lumoxa::linux_fw {

using namespace bus_parts;

std::shared_ptr<LinuxBus::Waiter> LinuxBus::NewWaiterLocked(Node& node) {
  auto waiter = std::make_shared<Waiter>();
  waiter->closure = m_nextClosure++;
  waiter->path = node.path;
  waiter->card = node.card;
  m_waiters[waiter->closure] = waiter;
  return waiter;
}

bool LinuxBus::WaitLocked(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Waiter>& waiter,
                          std::chrono::steady_clock::time_point deadline) {
  m_answers.wait_until(lock, deadline, [&] {
    if (waiter->done || !m_started) {
      return true;
    }
    Node* node = NodeLocked(waiter->path);
    return !node || !node->present;
  });
  if (waiter->done) {
    m_waiters.erase(waiter->closure);
    return true;
  }
  // The answer still comes (the kernel answers every request, if only with
  // its cancel at the split timeout); it is then thrown away, or an
  // allocation given back, by the event thread. Beyond the newest few the
  // abandoned are forgotten, so a node that never answers cannot grow the
  // list.
  waiter->abandoned = true;
  size_t abandoned = 0;
  for (auto it = m_waiters.rbegin(); it != m_waiters.rend(); ++it) {
    abandoned += it->second->abandoned;
  }
  for (auto it = m_waiters.begin(); it != m_waiters.end() && abandoned > kMaxAbandonedAnswers;) {
    if (it->second->abandoned) {
      it = m_waiters.erase(it);
      --abandoned;
    } else {
      ++it;
    }
  }
  return false;
}

LinuxBus::Outcome LinuxBus::AsyncLocked(std::unique_lock<std::mutex>& lock, Handle& handle,
                                        IoRequest& request, bool write) {
  uint8_t* buf = request.Buffer();
  const uint32_t size = buf ? request.Size() : 0;
  if (size < kAsyncHeaderBytes) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  const uint32_t length = LoadLe32(buf, kAsyncOffsetLength);
  if (length == 0 || uint64_t{kAsyncOffsetData} + length > size) {
    return Outcome::Error(kErrorInvalidParameter);
  }
  // The destination the program names is not used: the kernel sends every
  // request of a descriptor to that descriptor's own device, and the
  // program's node numbers may be a bus reset behind.
  const uint64_t address = (uint64_t{LoadLe16(buf, kAsyncOffsetOffsetHigh)} << 32) |
                           LoadLe32(buf, kAsyncOffsetOffsetLow);
  uint8_t* data = buf + kAsyncOffsetData;

  // Every try, every pause after a busy answer and every wait for a new
  // generation fit in the one bound.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(m_config.answerTimeoutMs);
  int32_t failure = kErrorSemTimeout;
  uint32_t sentGeneration = 0;
  bool waitGeneration = false;
  int busyTries = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    Node* node = NodeLocked(handle.path);
    if (!node || !node->present) {
      return Outcome::Error(kErrorDeviceNotConnected);
    }
    if (waitGeneration) {
      // Sent again only in a generation after the one that failed.
      const std::string path = node->path;
      m_answers.wait_until(lock, deadline, [&] {
        Node* n = NodeLocked(path);
        return !m_started || !n || !n->present || n->generation != sentGeneration;
      });
      node = NodeLocked(path);
      if (!node || !node->present) {
        return Outcome::Error(kErrorDeviceNotConnected);
      }
      if (!m_started) {
        return Outcome::Error(kErrorOperationAborted);
      }
      if (node->generation == sentGeneration) {
        return Outcome::Error(kErrorGenFailure);
      }
      waitGeneration = false;
    }
    auto waiter = NewWaiterLocked(*node);
    fw_cdev_send_request send{};
    send.tcode = write ? (length == 4 ? TCODE_WRITE_QUADLET_REQUEST : TCODE_WRITE_BLOCK_REQUEST)
                       : (length == 4 ? TCODE_READ_QUADLET_REQUEST : TCODE_READ_BLOCK_REQUEST);
    send.length = length;
    send.offset = address;
    send.closure = waiter->closure;
    send.data = write ? Pointer(data) : 0;
    send.generation = sentGeneration = node->generation;
    const int rc = m_kernel->Ioctl(node->fd, FW_CDEV_IOC_SEND_REQUEST, &send);
    if (rc < 0) {
      m_waiters.erase(waiter->closure);
      return Outcome::Error(ErrorOfErrno(rc));
    }
    if (!WaitLocked(lock, waiter, deadline)) {
      Node* n = NodeLocked(waiter->path);
      if (!n || !n->present) {
        return Outcome::Error(kErrorDeviceNotConnected);
      }
      return Outcome::Error(m_started ? kErrorSemTimeout : kErrorOperationAborted);
    }
    switch (waiter->rcode) {
      case RCODE_COMPLETE:
        // A read answered with fewer bytes than asked for is no answer.
        if (!write) {
          if (waiter->data.size() < length) {
            return Outcome::Error(kErrorGenFailure);
          }
          std::memcpy(data, waiter->data.data(), length);
        }
        return Outcome::Done(size);
      case RCODE_GENERATION:
        // A bus reset came between the generation and the transaction.
        waitGeneration = true;
        failure = kErrorGenFailure;
        continue;
      case RCODE_CANCELLED: {
        // Cancelled by a bus reset: sent again; by the split timeout: the
        // node did not answer.
        Node* n = NodeLocked(waiter->path);
        if (n && n->present && n->generation != sentGeneration) {
          continue;
        }
        return Outcome::Error(kErrorGenFailure);
      }
      case RCODE_BUSY:
      case RCODE_CONFLICT_ERROR: {
        // A node busy under load answers at the next try; the pause ends at
        // the bound, a removal or a stop.
        failure = ErrorOfResponse(waiter->rcode);
        if (++busyTries >= kMaxBusyTries) {
          return Outcome::Error(failure);
        }
        const std::string path = node->path;
        const auto pauseEnd = std::min(
            deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(kBusyPauseMs));
        m_answers.wait_until(lock, pauseEnd, [&] {
          Node* n = NodeLocked(path);
          return !m_started || !n || !n->present;
        });
        if (!m_started) {
          return Outcome::Error(kErrorOperationAborted);
        }
        continue;
      }
      default:
        return Outcome::Error(ErrorOfResponse(waiter->rcode));
    }
  }
  return Outcome::Error(failure);
}

}  // namespace lumoxa::linux_fw
