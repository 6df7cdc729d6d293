#pragma once
// A scripted driver backend for tests of what the simulated bus cannot be
// made to answer (malformed sizes, a driver that completes later from another
// thread). Every request is recorded with its code and its input bytes; the
// answer comes from a handler that may fill the buffer and return a result,
// or leave the request pending for the test to complete.

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/driver_backend.h"
#include "platform/error_codes.h"

namespace lumoxa::fake {

struct FakeRequestRecord {
  uint32_t code;
  std::vector<uint8_t> input;
};

class FakeDriver : public DriverBackend, public std::enable_shared_from_this<FakeDriver> {
 public:
  // Returns 0 (answered at once), kErrorIoPending (kept; the test completes it
  // through Pending()), or an error code.
  using Handler = std::function<int32_t(IoRequest& request)>;

  void AddPath(const std::string& path) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_paths.insert(path);
  }
  void SetHandler(Handler handler) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_handler = std::move(handler);
  }

  int32_t Open(const std::string& path, std::unique_ptr<DriverFile>* file) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_paths.count(path) == 0) return kErrorFileNotFound;
    ++m_opens;
    *file = std::make_unique<File>(shared_from_this());
    return kErrorSuccess;
  }

  std::vector<FakeRequestRecord> Requests() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_requests;
  }
  std::vector<std::shared_ptr<IoRequest>> Pending() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_pending;
  }
  int Opens() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_opens;
  }
  int Closes() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_closes;
  }

 private:
  class File : public DriverFile {
   public:
    explicit File(std::shared_ptr<FakeDriver> driver) : m_driver(std::move(driver)) {}
    int32_t Submit(const std::shared_ptr<IoRequest>& request) override {
      return m_driver->Handle(request);
    }
    void CancelAll() override { m_driver->CancelAll(); }
    void Close() override {
      if (m_closed) return;
      m_closed = true;
      m_driver->CancelAll();
      std::lock_guard<std::mutex> hold(m_driver->m_mutex);
      ++m_driver->m_closes;
    }

   private:
    std::shared_ptr<FakeDriver> m_driver;
    bool m_closed = false;
  };

  int32_t Handle(const std::shared_ptr<IoRequest>& request) {
    Handler handler;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      const uint8_t* b = request->Buffer();
      m_requests.push_back({request->Code(), std::vector<uint8_t>(b, b + request->Size())});
      handler = m_handler;
    }
    const int32_t result = handler ? handler(*request) : kErrorSuccess;
    if (result == kErrorIoPending) {
      std::lock_guard<std::mutex> hold(m_mutex);
      m_pending.push_back(request);
      return result;
    }
    request->Complete(result, result == kErrorSuccess ? request->Size() : 0);
    return result;
  }

  void CancelAll() {
    std::vector<std::shared_ptr<IoRequest>> pending;
    {
      std::lock_guard<std::mutex> hold(m_mutex);
      pending.swap(m_pending);
    }
    for (auto& request : pending) request->Complete(kErrorOperationAborted, 0);
  }

  std::mutex m_mutex;
  std::set<std::string> m_paths;
  Handler m_handler;
  std::vector<FakeRequestRecord> m_requests;
  std::vector<std::shared_ptr<IoRequest>> m_pending;
  int m_opens = 0;
  int m_closes = 0;
};

}  // namespace lumoxa::fake
