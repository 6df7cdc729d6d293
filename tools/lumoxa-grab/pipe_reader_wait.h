#pragma once
// Opening a named pipe for writing waits until some process opens it for
// reading, inside open(2), where no signal handler that asks the grab to stop
// can end the wait (the program's handlers restart system calls). For a
// still that goes to a pipe, this waits for the reader in its own way first:
// non-blocking opens, retried until a reader comes or the stop is asked,
// with the pipe then held open until the still is written, so the still's
// own open finds the reader and returns at once.

#include <atomic>
#include <string>

namespace lumoxa {

class PipeReaderWait {
 public:
  PipeReaderWait() = default;
  ~PipeReaderWait();
  PipeReaderWait(const PipeReaderWait&) = delete;
  PipeReaderWait& operator=(const PipeReaderWait&) = delete;

  // "" when path is not a named pipe, or once a reader has it open; else why
  // not: the stop (a signal number in *stop) came first, or the pipe cannot
  // be opened. A stop asked before the call still lets a reader that is
  // already there take the still.
  std::string WaitForReader(const std::string& path, const std::atomic<int>& stop);

 private:
  int m_fd = -1;  // the pipe held open for writing while the still is written
};

}  // namespace lumoxa
