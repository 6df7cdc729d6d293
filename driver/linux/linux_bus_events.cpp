// LinuxBus: the event thread, which reads the kernel's events and completes
// requests, and the notice thread, which tells the device-interface
// registry of arrivals and removals.

#include <linux/firewire-cdev.h>
#include <sys/inotify.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>

#include "driver/linux/linux_bus.h"
#include "driver/linux/linux_bus_parts.h"
#include "platform/device_interfaces.h"
#include "platform/guid.h"

namespace lumoxa::linux_fw {

using namespace bus_parts;

void LinuxBus::WakeEvents() {
  if (m_wakeFd >= 0) {
    m_kernel->Wake(m_wakeFd);
  }
}

void LinuxBus::RunEvents() {
  std::vector<pollfd> fds;
  std::vector<Completion> done;
  std::unique_lock<std::mutex> lock(m_mutex);
  while (!m_stopping) {
    fds.clear();
    fds.push_back({m_wakeFd, POLLIN, 0});
    fds.push_back({m_watchFd, POLLIN, 0});
    for (auto& n : m_nodes) {
      if (n->present && n->fd >= 0) {
        fds.push_back({n->fd, POLLIN, 0});
      }
    }
    for (auto& r : m_resources) {
      if (r->fd >= 0 && !r->dead) {
        fds.push_back({r->fd, POLLIN, 0});
      }
    }
    // A listening context is looked at again when its flush is due.
    const int flushDue = FlushIdleContextsLocked();
    const int timeout = flushDue < 0 ? kPollBoundMs : std::min(kPollBoundMs, flushDue + 1);
    lock.unlock();
    const int ready = m_kernel->Poll(fds.data(), fds.size(), timeout);
    lock.lock();
    if (ready < 0) {
      continue;
    }
    if (fds[0].revents) {
      uint64_t count;
      m_kernel->Read(m_wakeFd, &count, sizeof count);
    }
    if (fds[1].revents) {
      WatchEventsLocked(done);
    }
    for (size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) {
        continue;
      }
      ReadEventsLocked(fds[i].fd, done);
      if (fds[i].revents & (POLLHUP | POLLERR | POLLNVAL)) {
        // A node that hangs up has left the bus.
        for (auto& n : m_nodes) {
          if (n->present && n->fd == fds[i].fd) {
            RemoveNodeLocked(n->path, done);
          }
        }
        for (auto& r : m_resources) {
          if (r->fd == fds[i].fd) {
            r->dead = true;
          }
        }
      }
    }
    // The receive queues get back the packets they gave, once all events
    // were read (so a queue found empty did run dry); a queue the kernel
    // would not take in full is offered again.
    for (auto& r : m_resources) {
      if (r->listening && r->queued + kPacketsPerChunk <= r->packets) {
        QueueLocked(*r);
      }
    }
    if (!done.empty()) {
      lock.unlock();
      CompleteAll(done);
      lock.lock();
    }
  }
}

void LinuxBus::ReadEventsLocked(int fd, std::vector<Completion>& done) {
  for (int i = 0; i < kReadsPerWake; ++i) {
    // The kernel's read of a node sleeps until an event comes, O_NONBLOCK
    // or not: read only what a poll under the lock says is there (the
    // descriptor may have been closed, and its number reused, since the
    // event thread's own poll).
    pollfd ready{fd, POLLIN, 0};
    if (m_kernel->Poll(&ready, 1, 0) != 1) {
      return;
    }
    if ((ready.revents & POLLIN) == 0 && (ready.revents & (POLLHUP | POLLERR)) == 0) {
      return;
    }
    const ssize_t n = m_kernel->Read(fd, m_eventBuffer.data(), m_eventBuffer.size());
    if (n == -EAGAIN || n == 0) {
      return;
    }
    if (n < 0) {
      for (auto& node : m_nodes) {
        if (node->present && node->fd == fd) {
          RemoveNodeLocked(node->path, done);
        }
      }
      for (auto& r : m_resources) {
        if (r->fd == fd) {
          r->dead = true;
        }
      }
      return;
    }
    DispatchEventLocked(fd, m_eventBuffer.data(), static_cast<size_t>(n), done);
  }
}

void LinuxBus::DispatchEventLocked(int fd, const uint8_t* event, size_t bytes,
                                   std::vector<Completion>& done) {
  if (bytes < sizeof(fw_cdev_event_common)) {
    return;
  }
  fw_cdev_event_common common;
  std::memcpy(&common, event, sizeof common);
  switch (common.type) {
    case FW_CDEV_EVENT_BUS_RESET: {
      for (auto& n : m_nodes) {
        if (n->present && n->fd == fd) {
          BusResetLocked(*n, event, bytes, done);
        }
      }
      for (auto& r : m_resources) {
        if (r->fd != fd) {
          continue;
        }
        if (Node* n = NodeLocked(r->path); n && n->present) {
          BusResetLocked(*n, event, bytes, done);
        }
      }
      return;
    }
    case FW_CDEV_EVENT_RESPONSE: {
      auto it = m_waiters.find(common.closure);
      if (it == m_waiters.end()) {
        return;
      }
      auto waiter = it->second;
      if (waiter->abandoned) {
        m_waiters.erase(it);
        return;
      }
      fw_cdev_event_response response;
      constexpr size_t kDataAt = offsetof(fw_cdev_event_response, data);
      if (bytes < kDataAt) {
        return;
      }
      std::memcpy(&response, event, kDataAt);
      waiter->rcode = response.rcode;
      const size_t length = std::min<size_t>(response.length, bytes - kDataAt);
      waiter->data.assign(event + kDataAt, event + kDataAt + length);
      waiter->done = true;
      m_answers.notify_all();
      return;
    }
    case FW_CDEV_EVENT_ISO_RESOURCE_ALLOCATED:
    case FW_CDEV_EVENT_ISO_RESOURCE_DEALLOCATED: {
      auto it = m_waiters.find(common.closure);
      if (it == m_waiters.end() || bytes < sizeof(fw_cdev_event_iso_resource)) {
        return;
      }
      auto waiter = it->second;
      fw_cdev_event_iso_resource answer;
      std::memcpy(&answer, event, sizeof answer);
      // Held for the generation the node is in as the answer comes: a reset
      // before the allocation ran was told on the same descriptor first.
      const Node* node = NodeLocked(waiter->path);
      const uint32_t generation = node ? node->generation : 0;
      if (waiter->abandoned) {
        m_waiters.erase(it);
        // Granted after the asker gave up: nobody holds it, so it goes back.
        if (waiter->allocation && common.type == FW_CDEV_EVENT_ISO_RESOURCE_ALLOCATED &&
            (answer.channel >= 0 || answer.bandwidth > 0)) {
          ReleaseLocked(waiter->card, generation,
                        answer.channel >= 0 ? uint64_t{1} << (answer.channel & 63) : 0,
                        answer.bandwidth > 0 ? static_cast<uint32_t>(answer.bandwidth) : 0);
        }
        return;
      }
      waiter->generation = generation;
      waiter->channel = answer.channel;
      waiter->bandwidth = answer.bandwidth;
      waiter->done = true;
      m_answers.notify_all();
      return;
    }
    case FW_CDEV_EVENT_ISO_INTERRUPT: {
      for (auto& r : m_resources) {
        if (r->fd == fd && r->handle == common.closure) {
          IsoInterruptLocked(*r, event, bytes, done);
          return;
        }
      }
      return;
    }
    default:
      return;
  }
}

void LinuxBus::WatchEventsLocked(std::vector<Completion>& done) {
  alignas(inotify_event) uint8_t buffer[4096];
  for (;;) {
    const ssize_t n = m_kernel->Read(m_watchFd, buffer, sizeof buffer);
    if (n <= 0) {
      break;
    }
    size_t offset = 0;
    while (offset + sizeof(inotify_event) <= static_cast<size_t>(n)) {
      inotify_event record;
      std::memcpy(&record, buffer + offset, sizeof record);
      const size_t nameAt = offset + sizeof(inotify_event);
      const size_t nameBytes = std::min<size_t>(record.len, static_cast<size_t>(n) - nameAt);
      std::string name(reinterpret_cast<const char*>(buffer + nameAt),
                       strnlen(reinterpret_cast<const char*>(buffer + nameAt), nameBytes));
      offset = nameAt + nameBytes;
      if (!IsDeviceNodeName(name)) {
        continue;
      }
      const std::string path = "/dev/" + name;
      if (record.mask & IN_DELETE) {
        RemoveNodeLocked(path, done);
      } else if (record.mask & (IN_CREATE | IN_ATTRIB)) {
        AddNodeLocked(path);
      }
    }
  }
}

// --- the notice thread -----------------------------------------------------

void LinuxBus::QueueNoticeLocked(bool arrival, const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(m_noticeMutex);
    m_notices.emplace_back(arrival, path);
  }
  m_noticeWake.notify_all();
}

void LinuxBus::ServeNotices(bool untilStopped) {
  std::unique_lock<std::mutex> lock(m_noticeMutex);
  for (;;) {
    if (untilStopped) {
      m_noticeWake.wait(lock, [this] { return m_noticesStop || !m_notices.empty(); });
    }
    if (m_notices.empty()) {
      return;
    }
    auto [arrival, path] = std::move(m_notices.front());
    m_notices.pop_front();
    lock.unlock();
    if (arrival) {
      if (DeviceInterfaces::Arrive(BusDriverInterfaceClass(), path)) {
        m_announced.push_back(path);
      }
    } else if (std::find(m_announced.begin(), m_announced.end(), path) != m_announced.end()) {
      m_announced.erase(std::remove(m_announced.begin(), m_announced.end(), path),
                        m_announced.end());
      DeviceInterfaces::Remove(BusDriverInterfaceClass(), path);
    }
    lock.lock();
  }
}

}  // namespace lumoxa::linux_fw
