#include "driver/sim/request_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "driver/sim/bus_requests.h"
#include "platform/error_codes.h"

namespace lumoxa::sim {

RequestLog::RequestLog() = default;

RequestLog::~RequestLog() {
  if (m_file) {
    std::fclose(m_file);
  }
}

bool RequestLog::OpenFile(const std::string& path) {
  // The path is the user's own choice; O_NOFOLLOW keeps a planted symbolic
  // link from redirecting the log onto another file.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    return false;
  }
  // The file is fully opened before the lock is taken and the old one closed, so a failed open
  // leaves the current log running.
  std::FILE* file = ::fdopen(fd, "w");
  if (!file) {
    ::close(fd);
    return false;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_file) {
    std::fclose(m_file);
  }
  m_file = file;
  return true;
}

void RequestLog::SetMaxEntries(size_t maxEntries) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_maxEntries = maxEntries;
  TrimLocked();
}

void RequestLog::TrimLocked() {
  // With a limit of 0 even the entry just added is removed here, which is how a log can write its
  // file and keep nothing in memory.
  while (m_entries.size() > m_maxEntries) {
    if (m_entries.front().pending && m_file) {
      m_unfinished.push_back(std::move(m_entries.front()));
    }
    m_entries.pop_front();
  }
}

uint64_t RequestLog::Add(uint32_t code, const uint8_t* input, uint32_t size, int32_t result) {
  {
    // The viewer's default: nothing keeps or writes the entry, so none is
    // made (a frame's read would otherwise copy its input every frame).
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_file == nullptr && m_maxEntries == 0) {
      return m_nextId++;
    }
  }
  RequestLogEntry entry;
  entry.code = code;
  entry.name = RequestName(code);
  entry.inputBytes = size;
  if (input && size > 0) {
    entry.input.assign(input, input + std::min(size, kMaxLoggedBytes));
  }
  entry.result = result;
  entry.pending = (result == kErrorIoPending);

  std::lock_guard<std::mutex> lock(m_mutex);
  const uint64_t id = m_nextId++;
  entry.id = id;
  if (!entry.pending) {
    WriteLineLocked(entry);
  }
  m_entries.push_back(std::move(entry));
  TrimLocked();
  return id;
}

void RequestLog::Finish(uint64_t id, int32_t result) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Entries moved out by a trim or a clear are no longer in m_entries, so they are looked for here
  // first.
  for (auto it = m_unfinished.begin(); it != m_unfinished.end(); ++it) {
    if (it->id != id) {
      continue;
    }
    it->result = result;
    WriteLineLocked(*it);
    m_unfinished.erase(it);
    return;
  }
  // Ids grow by one per entry, so a kept entry sits at a known distance from the front.
  if (m_entries.empty() || id < m_entries.front().id) {
    return;
  }
  // With id 5 at the front, id 7 is at index 2. This holds because entries leave m_entries only
  // from the front or all at once.
  size_t index = static_cast<size_t>(id - m_entries.front().id);
  if (index >= m_entries.size()) {
    return;
  }
  RequestLogEntry& entry = m_entries[index];
  // The first result stands; a second Finish neither changes the entry nor writes another line.
  if (!entry.pending) {
    return;
  }
  entry.pending = false;
  entry.result = result;
  WriteLineLocked(entry);
}

std::vector<RequestLogEntry> RequestLog::Entries() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return {m_entries.begin(), m_entries.end()};
}

std::vector<RequestLogEntry> RequestLog::EntriesOf(uint32_t code) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::vector<RequestLogEntry> out;
  for (const auto& e : m_entries) {
    if (e.code == code) {
      out.push_back(e);
    }
  }
  return out;
}

size_t RequestLog::CountOf(uint32_t code) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return static_cast<size_t>(std::count_if(m_entries.begin(), m_entries.end(),
                                           [code](const auto& e) { return e.code == code; }));
}

void RequestLog::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Ids keep counting so that Finish of a request entered before the clear
  // cannot land on a newer entry; a pending entry still owes its file line.
  for (RequestLogEntry& entry : m_entries) {
    if (entry.pending && m_file) {
      m_unfinished.push_back(std::move(entry));
    }
  }
  m_entries.clear();
}

void RequestLog::WriteLineLocked(const RequestLogEntry& entry) {
  if (!m_file) {
    return;
  }
  std::fputs(entry.name.c_str(), m_file);
  std::fputc(' ', m_file);
  if (entry.input.empty()) {
    std::fputc('-', m_file);
  }
  for (uint8_t b : entry.input) {
    std::fprintf(m_file, "%02x", b);
  }
  // Marks input cut at kMaxLoggedBytes: a 5000-byte request shows 4096 bytes in hex, then
  // "...(5000 bytes)".
  if (entry.inputBytes > entry.input.size()) {
    std::fprintf(m_file, "...(%u bytes)", entry.inputBytes);
  }
  std::fprintf(m_file, " -> %d\n", entry.result);
  // Flushed line by line, so finished requests are in the file even if the process ends abruptly.
  std::fflush(m_file);
}

}  // namespace lumoxa::sim
