#pragma once
// The ordered list of a bus access object's transfer threads, each found by
// its channel number, and the start, stop and end of the streams they carry.
// All operations run on the user-interface thread except the lookups, which
// the display thread may also use; the list itself is locked, and an entry
// that a reader holds (Find) lives until that reader lets go of it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "stream/isoch_transfer_thread.h"

namespace lumoxa {

class TransferThreadList {
 public:
  using Factory = std::function<std::unique_ptr<CIsochTransferThread>()>;

  explicit TransferThreadList(Factory factory);
  // Ends every thread that is still listed.
  ~TransferThreadList();
  TransferThreadList(const TransferThreadList&) = delete;
  TransferThreadList& operator=(const TransferThreadList&) = delete;

  // Makes a thread with the factory, hands it the transfer parameters
  // (bytesPerPacket 0 means 640; one descriptor), starts it at time-critical
  // priority and waits until it has allocated its resources. 1 with the
  // thread appended to the list; 0 when it could not be made or failed (then
  // it has been ended and nothing of it stays reserved).
  int StartIsochTransfer(const std::string& devicePath, const IsochTransferParams& params);
  // Stops the channel's transfer (a thread waiting to start, failed or receiving) and returns
  // when it has stopped; keepOpen 0 makes the thread close its handle.
  void StopIsochTransfer(int32_t channel, int32_t keepOpen);
  // Removes the channel's first thread from the list and ends it.
  void EndIsochTransfer(int32_t channel);
  // Removes the thread from the list, asks it to exit, waits for its end and
  // deletes it. Ignored for a thread that is not listed.
  void EndTransferThread(CIsochTransferThread* thread);
  // The first thread in list order whose channel is the argument, or nullptr.
  CIsochTransferThread* FindTransferThread(int32_t channel);
  std::vector<CIsochTransferThread*> Threads() const;
  // Removes and ends every thread.
  void EndAll();

  // FindTransferThread for a caller on another thread: the returned thread
  // stays alive while the caller holds it, even if it is ended meanwhile.
  std::shared_ptr<CIsochTransferThread> FindShared(int32_t channel) const;
  std::vector<std::shared_ptr<CIsochTransferThread>> SharedThreads() const;

 private:
  std::shared_ptr<CIsochTransferThread> Remove(CIsochTransferThread* thread);
  static void EndThread(const std::shared_ptr<CIsochTransferThread>& thread);

  Factory m_factory;
  mutable std::mutex m_mutex;
  std::vector<std::shared_ptr<CIsochTransferThread>> m_threads;
};

}  // namespace lumoxa
