#include "platform/device_handle.h"

#include "platform/driver_backend.h"
#include "platform/error_codes.h"
#include "platform/event.h"

namespace lumoxa {

class DeviceHandle::OverlappedRequest : public IoRequest {
 public:
  OverlappedRequest(uint32_t code, uint8_t* buffer, uint32_t size, Overlapped* record)
      : IoRequest(code, buffer, size), m_record(record) {}

 protected:
  // The bytes go first: whoever sees the result (or the event) reads them next.
  void OnComplete() override {
    m_record->m_bytes.store(BytesTransferred());
    m_record->m_result.store(Result());
    if (Event* event = m_record->m_event) {
      event->Set();
    }
  }

 private:
  Overlapped* const m_record;
};

int32_t Overlapped::Result() const { return SettledResult(); }

bool Overlapped::IsComplete() const { return SettledResult() != kErrorIoPending; }

// The record shows its result before the completing thread sets the event;
// the rest of that completion is waited for here.
int32_t Overlapped::SettledResult() const {
  const int32_t result = m_result.load();
  if (result != kErrorIoPending && m_request) {
    m_request->WaitComplete();
  }
  return result;
}

namespace {

// Submits and settles what the driver says at once. A backend that answers
// without completing the request gets it completed with its answer, so no
// waiter is left behind; a failure it returns is never turned into success.
int32_t SubmitRequest(DriverFile& file, const std::shared_ptr<IoRequest>& request) {
  const int32_t rc = file.Submit(request);
  if (rc == kErrorIoPending) {
    return rc;
  }
  request->Complete(rc, 0);
  request->WaitComplete();
  return rc != kErrorSuccess ? rc : request->Result();
}

}  // namespace

DeviceHandle::~DeviceHandle() { Close(); }

int32_t DeviceHandle::Open(const std::string& path, bool overlapped) {
  Close();
  std::shared_ptr<DriverBackend> backend = InstalledDriverBackend();
  if (!backend) {
    return kErrorFileNotFound;
  }
  std::unique_ptr<DriverFile> file;
  const int32_t rc = backend->Open(path, &file);
  if (rc != kErrorSuccess) {
    return rc;
  }
  if (!file) {
    return kErrorGenFailure;
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  m_file = std::move(file);
  m_overlapped.store(overlapped);
  return kErrorSuccess;
}

bool DeviceHandle::IsOpen() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_file != nullptr;
}

int32_t DeviceHandle::Control(uint32_t code, uint8_t* buffer, uint32_t size,
                              uint32_t* bytesReturned, Overlapped* overlapped, uint32_t timeoutMs) {
  if (bytesReturned != nullptr) {
    *bytesReturned = 0;
  }
  std::shared_ptr<DriverFile> file = CurrentFile();
  if (!file) {
    return kErrorInvalidHandle;
  }
  if (buffer == nullptr && size != 0) {
    return kErrorInvalidParameter;
  }

  if (!m_overlapped.load()) {
    if (overlapped != nullptr) {
      return kErrorInvalidParameter;
    }
    auto request = std::make_shared<IoRequest>(code, buffer, size);
    Track(request);
    int32_t rc = SubmitRequest(*file, request);
    if (rc == kErrorIoPending) {
      const bool answered = request->WaitCompleteFor(timeoutMs);
      if (!answered) {
        file->CancelAll();
        SettleCancelled(*request);
      }
      rc = request->Result();
      if (!answered && rc == kErrorOperationAborted) {
        rc = kErrorTimeout;
      }
    }
    if (bytesReturned != nullptr) {
      *bytesReturned = request->BytesTransferred();
    }
    return rc;
  }

  if (overlapped == nullptr) {
    return kErrorInvalidParameter;
  }
  auto request = std::make_shared<OverlappedRequest>(code, buffer, size, overlapped);
  overlapped->m_bytes.store(0);
  overlapped->m_result.store(kErrorIoPending);
  overlapped->m_request = request;
  Track(request);
  const int32_t rc = SubmitRequest(*file, request);
  if (rc == kErrorSuccess && bytesReturned != nullptr) {
    *bytesReturned = request->BytesTransferred();
  }
  return rc;
}

int32_t DeviceHandle::GetOverlappedResult(Overlapped* overlapped, uint32_t* bytesTransferred,
                                          bool wait) {
  if (bytesTransferred != nullptr) {
    *bytesTransferred = 0;
  }
  if (overlapped == nullptr) {
    return kErrorInvalidParameter;
  }
  std::shared_ptr<IoRequest> request = overlapped->m_request;
  if (request && !overlapped->IsComplete() && !wait) {
    return kErrorIoPending;
  }
  // The record shows its result before the completing thread has set its
  // event; a caller must not get the result back (and free record and event)
  // until that thread is done with them. Without wait this is at most the
  // rest of that thread's completion.
  if (request) {
    request->WaitComplete();
  }
  if (bytesTransferred != nullptr) {
    *bytesTransferred = overlapped->BytesTransferred();
  }
  return overlapped->Result();
}

int32_t DeviceHandle::WaitOverlappedResult(Overlapped* overlapped, uint32_t* bytesTransferred,
                                           uint32_t timeoutMs) {
  if (bytesTransferred != nullptr) {
    *bytesTransferred = 0;
  }
  if (overlapped == nullptr) {
    return kErrorInvalidParameter;
  }
  std::shared_ptr<IoRequest> request = overlapped->m_request;
  if (request && !request->WaitCompleteFor(timeoutMs)) {
    return kErrorIoPending;
  }
  if (bytesTransferred != nullptr) {
    *bytesTransferred = overlapped->BytesTransferred();
  }
  return overlapped->Result();
}

int32_t DeviceHandle::CancelRequest(Overlapped* overlapped) {
  if (overlapped == nullptr) {
    return kErrorInvalidParameter;
  }
  std::shared_ptr<IoRequest> request = overlapped->m_request;
  if (request && !request->IsComplete()) {
    if (std::shared_ptr<DriverFile> file = CurrentFile()) {
      file->CancelAll();
    }
    SettleCancelled(*request);
  } else if (request) {
    // Completed on the driver's thread, which may still be writing the
    // record and setting its event: the caller frees both once this returns.
    request->WaitComplete();
  }
  return overlapped->Result();
}

void DeviceHandle::SettleCancelled(IoRequest& request) {
  if (request.WaitCompleteFor(kCancelGraceMs)) {
    return;
  }
  request.Complete(kErrorOperationAborted, 0);
  request.WaitComplete();
}

int32_t DeviceHandle::CancelIo() {
  std::shared_ptr<DriverFile> file = CurrentFile();
  if (!file) {
    return kErrorInvalidHandle;
  }
  file->CancelAll();
  return kErrorSuccess;
}

void DeviceHandle::Close() {
  std::shared_ptr<DriverFile> file;
  std::vector<std::weak_ptr<IoRequest>> submitted;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    file.swap(m_file);
    submitted.swap(m_submitted);
  }
  if (!file) {
    return;
  }
  file->CancelAll();
  file->Close();
  // The driver has cancelled everything it knew of; a request it lost is
  // aborted here, so nobody waits for it for ever.
  for (const std::weak_ptr<IoRequest>& weak : submitted) {
    if (std::shared_ptr<IoRequest> request = weak.lock()) {
      request->Complete(kErrorOperationAborted, 0);
    }
  }
}

int64_t DeviceHandle::FramesDroppedNoRead(uint32_t resourceHandle) {
  std::shared_ptr<DriverFile> file = CurrentFile();
  return file ? file->FramesDroppedNoRead(resourceHandle) : -1;
}

std::shared_ptr<DriverFile> DeviceHandle::CurrentFile() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_file;
}

void DeviceHandle::Track(const std::shared_ptr<IoRequest>& request) {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::erase_if(m_submitted, [](const std::weak_ptr<IoRequest>& weak) {
    std::shared_ptr<IoRequest> r = weak.lock();
    return !r || r->IsComplete();
  });
  m_submitted.push_back(request);
}

}  // namespace lumoxa
