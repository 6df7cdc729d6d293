#pragma once
// The record of every request the simulated bus received: its code and name,
// the input bytes as the caller sent them, and its result. Tests that read it
// ask for it (SetMaxEntries, or SimBusConfig::logEntries); a program keeps
// nothing unless the user asks (logmax=N). With a file attached each finished
// request is also written as one line: "<name> <input bytes in hex> -> <result>".
//
// A request that was left pending is entered with result kErrorIoPending and
// gets its final result when it completes (the file line is written then; a
// pending entry is held for that until it completes, whether or not entries
// are kept). Input bytes beyond kMaxLoggedBytes are not kept (inputBytes
// still tells the full size), and the oldest entries give way beyond the
// entry limit, so a long stream of frame reads cannot exhaust memory.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace lumoxa::sim {

struct RequestLogEntry {
  uint64_t id = 0;  // 1, 2, 3, ... in order of submission
  uint32_t code = 0;
  std::string name;
  std::vector<uint8_t> input;  // the first kMaxLoggedBytes bytes as sent
  uint32_t inputBytes = 0;     // the size of the buffer sent
  int32_t result = 0;          // 997 while the request is pending
  bool pending = false;
};

class RequestLog {
 public:
  static constexpr uint32_t kMaxLoggedBytes = 4096;
  // What the test fixtures keep: at most about 41 MB of kept input.
  static constexpr size_t kTestEntries = 10000;

  RequestLog();
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Opens (creates or truncates) the log file; false when it cannot be opened.
  bool OpenFile(const std::string& path);
  // Entries kept in memory for Entries() and the counts; 0 (the default)
  // keeps none.
  void SetMaxEntries(size_t maxEntries);

  // Enters a request; returns its id for Finish.
  uint64_t Add(uint32_t code, const uint8_t* input, uint32_t size, int32_t result);
  // Gives a pending request its final result.
  void Finish(uint64_t id, int32_t result);

  std::vector<RequestLogEntry> Entries() const;
  // Entries of one code only, in order.
  std::vector<RequestLogEntry> EntriesOf(uint32_t code) const;
  size_t CountOf(uint32_t code) const;
  void Clear();

 private:
  void WriteLineLocked(const RequestLogEntry& entry);
  // Drops the oldest kept entries beyond the limit; a pending one still
  // owes its file line and moves to m_unfinished.
  void TrimLocked();

  mutable std::mutex m_mutex;
  std::deque<RequestLogEntry> m_entries;
  // Pending requests that are not kept but whose line the file still waits for.
  std::deque<RequestLogEntry> m_unfinished;
  size_t m_maxEntries = 0;
  uint64_t m_nextId = 1;
  std::FILE* m_file = nullptr;
};

}  // namespace lumoxa::sim
