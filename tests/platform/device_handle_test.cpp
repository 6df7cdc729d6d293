/*
 * Exercises DeviceHandle against an in-process fake driver in which the request code picks the
 * reaction, so a test decides how its request ends. The fixture installs a FakeBackend as the
 * driver backend; opening "fake0" gives the handle a FakeFile, and the backend keeps a raw pointer
 * to it through which tests drive completions. Control leads to Submit, which completes the
 * request, parks it, or answers without completing it. A plain handle blocks inside Control until
 * the request ends, while an overlapped one reports through an Overlapped record and its optional
 * event. Several tests complete requests from a second thread, so the order of queueing,
 * completing and closing matters in them.
 */
#include "platform/device_handle.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/driver_backend.h"
#include "platform/error_codes.h"
#include "platform/event.h"
#include "tests/platform/bounded.h"

namespace lumoxa {
namespace {

// In milliseconds. It is far longer than a passing run needs, so reaching it means a completion
// went missing.
constexpr uint32_t kBound = 10000;

// How the fake driver answers a request code.
enum FakeCode : uint32_t {
  kFillNow = 1,          // fills the buffer with 0xEE and completes at once
  kLeavePending = 2,     // keeps the request until CompleteOldest or a cancel
  kFailSilently = 3,     // returns 31 without completing the request
  kSucceedSilently = 4,  // returns 0 without completing the request
  kOverReport = 5,       // completes claiming more bytes than the buffer has
  kLose = 6,             // pending, and forgotten by CancelAll and Close
};

// m_mutex guards both queues, because tests complete requests on driver threads while the handle
// submits or cancels on another. Parked requests are held by shared_ptr, so they stay alive here
// whatever the submitter does.
class FakeFile : public DriverFile {
 public:
  // The return value and the completion are separate channels, and the codes combine them
  // differently: kFillNow uses both, kLeavePending returns kErrorIoPending and completes later,
  // and the silent codes return an answer that is never followed by a completion.
  int32_t Submit(const std::shared_ptr<IoRequest>& request) override {
    switch (request->Code()) {
      case kFillNow:
        for (uint32_t i = 0; i < request->Size(); ++i) request->Buffer()[i] = 0xEE;
        request->Complete(0, request->Size());
        return 0;
      case kLeavePending: {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_pending.push_back(request);
        return kErrorIoPending;
      }
      case kFailSilently:
        return kErrorGenFailure;
      case kSucceedSilently:
        return 0;
      case kOverReport:
        request->Complete(0, request->Size() + 4096);
        return 0;
      case kLose: {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lost.push_back(request);
        return kErrorIoPending;
      }
    }
    // Reached only by codes outside FakeCode, such as 99, since every case above returns.
    request->Complete(kErrorNotSupported, 0);
    return kErrorNotSupported;
  }
  // Takes the whole queue under the lock but completes the requests after releasing it, so
  // whatever a completion sets off can call back into this file without deadlocking. Requests in
  // m_lost are left alone on purpose: ending those is up to the handle.
  void CancelAll() override {
    std::deque<std::shared_ptr<IoRequest>> pending;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      pending.swap(m_pending);
    }
    for (auto& r : pending) r->Complete(kErrorOperationAborted, 0);
  }
  void Close() override {
    closed = true;
    CancelAll();
  }

  size_t PendingCount() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_pending.size();
  }
  // Completes the oldest pending request as the driver would, writing n bytes.
  bool CompleteOldest(uint32_t n) {
    // Fills byte i with the value i, so a test can tell how far the write went: n = 5 on an 8-byte
    // buffer leaves buffer[4] == 4. Returns false if nothing is pending or if another completion
    // got there first.
    std::shared_ptr<IoRequest> r;
    {
      // Popping under the lock means a concurrent CancelAll cannot find the same request in the
      // queue.
      std::lock_guard<std::mutex> lock(m_mutex);
      if (m_pending.empty()) return false;
      r = m_pending.front();
      m_pending.pop_front();
    }
    // The write stops at the buffer's end, but n itself is passed on uncut as the byte count.
    for (uint32_t i = 0; i < n && i < r->Size(); ++i) r->Buffer()[i] = static_cast<uint8_t>(i);
    return r->Complete(0, n);
  }

  std::atomic<bool> closed{false};

 private:
  std::mutex m_mutex;
  std::deque<std::shared_ptr<IoRequest>> m_pending;
  // Nothing completes requests from this queue; it only keeps them referenced.
  std::deque<std::shared_ptr<IoRequest>> m_lost;
};

// Knows the single path "fake0" and creates a new FakeFile for each successful open.
class FakeBackend : public DriverBackend {
 public:
  int32_t Open(const std::string& path, std::unique_ptr<DriverFile>* file) override {
    if (path != "fake0") return kErrorFileNotFound;
    auto f = std::make_unique<FakeFile>();
    // Must be read before the move below, which leaves f empty.
    last = f.get();
    *file = std::move(f);
    return 0;
  }
  FakeFile* last = nullptr;  // the most recently opened file (owned by its handle)
};

// The installed backend is shared state outside the fixture, so TearDown takes it out again. The
// fixture's own reference keeps `last` readable even after a test has uninstalled the backend.
class DeviceHandleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_backend = std::make_shared<FakeBackend>();
    InstallDriverBackend(m_backend);
  }
  void TearDown() override { InstallDriverBackend(nullptr); }

  // Opens fake0 and returns its driver file.
  FakeFile* OpenFake(DeviceHandle& handle, bool overlapped) {
    // EXPECT rather than ASSERT, because gtest's ASSERT macros need a function returning void.
    // After a failed open the returned pointer would be null or belong to an earlier open.
    EXPECT_EQ(handle.Open("fake0", overlapped), 0);
    return m_backend->last;
  }

  std::shared_ptr<FakeBackend> m_backend;
};

TEST_F(DeviceHandleTest, OpenNeedsAPresentPathOfTheInstalledBackend) {
  DeviceHandle handle;
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_EQ(handle.Open("nothing", false), kErrorFileNotFound);
  EXPECT_FALSE(handle.IsOpen());
  EXPECT_EQ(handle.Open("fake0", true), 0);
  EXPECT_TRUE(handle.IsOpen());
  EXPECT_TRUE(handle.IsOverlapped());
  // Without a backend, a path that opened a moment ago is reported as not found, the same error as
  // for an unknown path.
  InstallDriverBackend(nullptr);
  DeviceHandle other;
  EXPECT_EQ(other.Open("fake0", false), kErrorFileNotFound);
}

TEST_F(DeviceHandleTest, PlainControlReturnsTheResultAndBytesOfTheRequest) {
  DeviceHandle handle;
  OpenFake(handle, false);
  uint8_t buffer[16] = {};
  uint32_t bytes = 99;
  EXPECT_EQ(handle.Control(kFillNow, buffer, sizeof buffer, &bytes, nullptr), 0);
  EXPECT_EQ(bytes, 16u);
  EXPECT_EQ(buffer[15], 0xEE);
  // bytes still holds 16 from the call before, so the 0 checked below shows that a failed request
  // overwrites it too.
  EXPECT_EQ(handle.Control(99, buffer, sizeof buffer, &bytes, nullptr), kErrorNotSupported);
  EXPECT_EQ(bytes, 0u);
  // A record passed to a handle opened without overlapped mode is refused, not ignored.
  Overlapped record;
  EXPECT_EQ(handle.Control(kFillNow, buffer, sizeof buffer, &bytes, &record),
            kErrorInvalidParameter);
}

TEST_F(DeviceHandleTest, PlainControlWaitsForACompletionFromAnotherThread) {
  DeviceHandle handle;
  FakeFile* file = OpenFake(handle, false);
  uint8_t buffer[8] = {};
  // Waits until Submit has queued the request. Completing earlier would find an empty queue, and
  // Control would then block with nobody left to finish the request.
  std::thread driver([&] {
    if (test::Eventually([&] { return file->PendingCount() == 1; })) file->CompleteOldest(5);
  });
  uint32_t bytes = 0;
  EXPECT_EQ(handle.Control(kLeavePending, buffer, sizeof buffer, &bytes, nullptr), 0);
  driver.join();
  EXPECT_EQ(bytes, 5u);
  EXPECT_EQ(buffer[4], 4);
}

TEST_F(DeviceHandleTest, OverlappedControlCompletedAtOnceSetsTheRecordAndItsEvent) {
  DeviceHandle handle;
  OpenFake(handle, true);
  Event done(true, false);
  Overlapped record(&done);
  uint8_t buffer[12] = {};
  uint32_t bytes = 0;
  EXPECT_EQ(handle.Control(kFillNow, buffer, sizeof buffer, &bytes, &record), 0);
  EXPECT_EQ(bytes, 12u);
  EXPECT_TRUE(record.IsComplete());
  EXPECT_EQ(record.Result(), 0);
  EXPECT_EQ(record.BytesTransferred(), 12u);
  EXPECT_TRUE(done.IsSetForTest());
  // The reverse mismatch: an overlapped handle needs a record and does not fall back to blocking.
  EXPECT_EQ(handle.Control(kFillNow, buffer, sizeof buffer, &bytes, nullptr),
            kErrorInvalidParameter);
}

TEST_F(DeviceHandleTest, OverlappedControlLeftPendingCompletesLater) {
  DeviceHandle handle;
  FakeFile* file = OpenFake(handle, true);
  Event done(false, false);
  Overlapped record(&done);
  uint8_t buffer[32] = {};
  ASSERT_EQ(handle.Control(kLeavePending, buffer, sizeof buffer, nullptr, &record),
            kErrorIoPending);
  EXPECT_FALSE(record.IsComplete());
  uint32_t bytes = 77;
  // With wait false, a request still running is reported as pending instead of blocking the
  // caller.
  EXPECT_EQ(handle.GetOverlappedResult(&record, &bytes, false), kErrorIoPending);

  // No polling is needed here: Control has already returned kErrorIoPending, so the request is in
  // the queue.
  std::thread driver([&] { file->CompleteOldest(20); });
  EXPECT_EQ(done.Wait(kBound), kWaitObject0);
  driver.join();
  EXPECT_EQ(handle.GetOverlappedResult(&record, &bytes, true), 0);
  EXPECT_EQ(bytes, 20u);
  EXPECT_EQ(buffer[19], 19);
}

TEST_F(DeviceHandleTest, GetOverlappedResultWithWaitBlocksUntilCompletion) {
  DeviceHandle handle;
  FakeFile* file = OpenFake(handle, true);
  Overlapped record;  // no event: the wait is on the request itself
  uint8_t buffer[4] = {};
  ASSERT_EQ(handle.Control(kLeavePending, buffer, sizeof buffer, nullptr, &record),
            kErrorIoPending);
  // The short sleep makes it likely that the main thread is already blocked when the completion
  // comes. The expected result is the same if it is not.
  std::thread driver([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    file->CompleteOldest(3);
  });
  uint32_t bytes = 0;
  EXPECT_EQ(handle.GetOverlappedResult(&record, &bytes, true), 0);
  EXPECT_EQ(bytes, 3u);
  driver.join();
}

TEST_F(DeviceHandleTest, CancelIoAbortsPendingRequestsWith995) {
  DeviceHandle handle;
  OpenFake(handle, true);
  Event e1(true, false), e2(true, false);
  Overlapped r1(&e1), r2(&e2);
  uint8_t b1[4], b2[4];
  ASSERT_EQ(handle.Control(kLeavePending, b1, 4, nullptr, &r1), kErrorIoPending);
  ASSERT_EQ(handle.Control(kLeavePending, b2, 4, nullptr, &r2), kErrorIoPending);
  // CancelIo reports its own success as 0; the abort code appears only in the result of each
  // request.
  EXPECT_EQ(handle.CancelIo(), 0);
  uint32_t bytes = 1;
  EXPECT_EQ(handle.GetOverlappedResult(&r1, &bytes, true), kErrorOperationAborted);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(handle.GetOverlappedResult(&r2, &bytes, true), kErrorOperationAborted);
  EXPECT_TRUE(e1.IsSetForTest());
  EXPECT_TRUE(e2.IsSetForTest());
  EXPECT_TRUE(handle.IsOpen());
}

TEST_F(DeviceHandleTest, CloseWhilePendingAbortsTheRequestsEvenOnesTheDriverLost) {
  DeviceHandle handle;
  OpenFake(handle, true);
  Event e1(true, false), e2(true, false);
  Overlapped pending(&e1), lost(&e2);
  uint8_t b1[4], b2[4];
  ASSERT_EQ(handle.Control(kLeavePending, b1, 4, nullptr, &pending), kErrorIoPending);
  // FakeFile::Close aborts the first request but not this one, which sits in m_lost. Its abort
  // therefore has to come from the handle itself.
  ASSERT_EQ(handle.Control(kLose, b2, 4, nullptr, &lost), kErrorIoPending);
  handle.Close();
  EXPECT_FALSE(handle.IsOpen());
  // The results are read without waiting, so Close must have ended both requests before it
  // returned.
  EXPECT_EQ(pending.Result(), kErrorOperationAborted);
  EXPECT_EQ(lost.Result(), kErrorOperationAborted);
  EXPECT_TRUE(e1.IsSetForTest());
  EXPECT_TRUE(e2.IsSetForTest());
  handle.Close();  // harmless twice
}

TEST_F(DeviceHandleTest, PlainControlBlockedOnAnotherThreadEndsWhenTheHandleCloses) {
  DeviceHandle handle;
  FakeFile* file = OpenFake(handle, false);
  std::atomic<int32_t> result{-1};
  std::thread caller([&] {
    uint8_t buffer[4];
    result = handle.Control(kLeavePending, buffer, 4, nullptr, nullptr);
  });
  // Closing before the request is queued would make Control fail with kErrorInvalidHandle instead
  // of being aborted while blocked.
  ASSERT_TRUE(test::Eventually([&] { return file->PendingCount() == 1; }));
  handle.Close();
  caller.join();
  EXPECT_EQ(result.load(), kErrorOperationAborted);
}

// A handle that was never opened and one that was closed again must answer alike.
TEST_F(DeviceHandleTest, RequestsOnAClosedHandleFailWithInvalidHandle) {
  DeviceHandle never;
  uint8_t buffer[4];
  Overlapped record;
  EXPECT_EQ(never.Control(kFillNow, buffer, 4, nullptr, nullptr), kErrorInvalidHandle);
  EXPECT_EQ(never.CancelIo(), kErrorInvalidHandle);
  DeviceHandle handle;
  OpenFake(handle, true);
  handle.Close();
  EXPECT_EQ(handle.Control(kFillNow, buffer, 4, nullptr, &record), kErrorInvalidHandle);
}

// When the driver returns a final answer but never completes the request, the handle has to
// complete it with that answer and zero bytes. Otherwise anyone waiting on the record or its event
// would wait for good.
TEST_F(DeviceHandleTest, AnswersWithoutCompletionAreSettledWithTheAnswer) {
  struct Case {
    const char* what;
    uint32_t code;
    bool overlapped;
    int32_t expected;
  };
  const Case cases[] = {
      {"plain, failure returned", kFailSilently, false, kErrorGenFailure},
      {"plain, success returned", kSucceedSilently, false, 0},
      {"overlapped, failure returned", kFailSilently, true, kErrorGenFailure},
      {"overlapped, success returned", kSucceedSilently, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DeviceHandle handle;
    OpenFake(handle, c.overlapped);
    Event done(true, false);
    Overlapped record(&done);
    uint8_t buffer[4];
    uint32_t bytes = 5;
    // The record goes only to the overlapped handle, since a plain one rejects it.
    EXPECT_EQ(handle.Control(c.code, buffer, 4, &bytes, c.overlapped ? &record : nullptr),
              c.expected);
    EXPECT_EQ(bytes, 0u);
    if (c.overlapped) {
      EXPECT_TRUE(record.IsComplete());
      EXPECT_EQ(record.Result(), c.expected);
      EXPECT_TRUE(done.IsSetForTest());
      EXPECT_EQ(handle.GetOverlappedResult(&record, &bytes, true), c.expected);
    }
  }
}

TEST_F(DeviceHandleTest, BytesReportedBeyondTheBufferAreCutToItsSize) {
  DeviceHandle handle;
  OpenFake(handle, false);
  uint8_t buffer[8];
  uint32_t bytes = 0;
  // The fake claims 8 + 4096 = 4104 bytes for an 8-byte buffer; the caller must see 8, with the
  // result still a success.
  EXPECT_EQ(handle.Control(kOverReport, buffer, sizeof buffer, &bytes, nullptr), 0);
  EXPECT_EQ(bytes, 8u);
}

TEST_F(DeviceHandleTest, RecordAndEventMayBeFreedAsSoonAsTheResultIsSeen) {
  // The completing thread still sets the event after the record shows its
  // result; the caller frees both the moment it has the result.
  DeviceHandle handle;
  FakeFile* file = OpenFake(handle, true);
  for (int i = 0; i < 300; ++i) {
    // Even rounds block inside GetOverlappedResult and odd rounds poll it, so both ways of
    // learning the result race against the completing thread.
    const bool wait = i % 2 == 0;
    auto event = std::make_unique<Event>(true, false);
    auto record = std::make_unique<Overlapped>(event.get());
    uint8_t buffer[4];
    ASSERT_EQ(handle.Control(kLeavePending, buffer, 4, nullptr, record.get()), kErrorIoPending);
    std::thread driver([file] { file->CompleteOldest(2); });
    uint32_t bytes = 0;
    int32_t rc = kErrorIoPending;
    ASSERT_TRUE(test::Eventually([&] {
      rc = handle.GetOverlappedResult(record.get(), &bytes, wait);
      return rc != kErrorIoPending;
    }));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(bytes, 2u);
    // Freed before the join on purpose, while the completing thread may still be running.
    record.reset();
    event.reset();
    driver.join();
  }
}

TEST_F(DeviceHandleTest, ARecordPolledToCompletionIsNoLongerTouchedByTheCompletingThread) {
  // A transfer loop polls its record instead of waiting, and may free record
  // and event once it sees a result: by then the completing thread must be
  // done with both, its event already set.
  DeviceHandle handle;
  FakeFile* file = OpenFake(handle, true);
  // Counts rounds in which the record read as complete while its event was still unset. The order
  // required of the completing thread is event first, then the visible completion.
  int unsetEvents = 0;
  for (int i = 0; i < 2000; ++i) {
    auto event = std::make_unique<Event>(true, false);
    auto record = std::make_unique<Overlapped>(event.get());
    uint8_t buffer[4];
    ASSERT_EQ(handle.Control(kLeavePending, buffer, 4, nullptr, record.get()), kErrorIoPending);
    std::thread driver([file] { file->CompleteOldest(2); });
    // A bounded spin: sleeping between looks would hide the window.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBound);
    while (!record->IsComplete() && std::chrono::steady_clock::now() < deadline) {
    }
    ASSERT_TRUE(record->IsComplete());
    // Freeing them here would be the test; looking at the event instead keeps
    // a failure from turning into a use after free.
    if (!event->IsSetForTest()) ++unsetEvents;
    EXPECT_EQ(record->Result(), 0);
    // Joined before event and record leave scope, so a round that fails the order check still does
    // not free them under the driver thread.
    driver.join();
  }
  EXPECT_EQ(unsetEvents, 0) << "the record showed its result before the completion was done";
}

TEST(IoRequest, OnlyTheFirstCompletionCounts) {
  uint8_t buffer[4];
  auto request = std::make_shared<IoRequest>(7, buffer, 4);
  EXPECT_FALSE(request->IsComplete());
  std::atomic<int> winners{0};
  std::vector<std::thread> racers;
  for (int i = 0; i < 4; ++i) {
    // i is captured by value because the loop goes on changing it. Racer 0 offers success with 0
    // bytes and racers 1 to 3 an abort with 1 to 3 bytes, so a result mixed from two calls would
    // show up as success with bytes or an abort with none.
    racers.emplace_back([&, i] {
      if (request->Complete(i == 0 ? 0 : kErrorOperationAborted, i)) ++winners;
    });
  }
  // Returns once one completion has landed; the joins are still needed before winners is final.
  request->WaitComplete();
  for (auto& t : racers) t.join();
  EXPECT_EQ(winners.load(), 1);
  EXPECT_TRUE(request->IsComplete());
  // Result and bytes come from the same (winning) call.
  if (request->Result() == 0) {
    EXPECT_EQ(request->BytesTransferred(), 0u);
  } else {
    EXPECT_EQ(request->Result(), kErrorOperationAborted);
    EXPECT_GE(request->BytesTransferred(), 1u);
  }
  EXPECT_FALSE(request->Complete(kErrorGenFailure, 1));
}

// A request the driver never answers ends after the caller's bound: it is
// cancelled, and one the driver will not even give back on a cancel (lost) is
// completed as aborted after the grace time. The buffer is free to go then.
TEST_F(DeviceHandleTest, ARequestTheDriverNeverAnswersEndsAfterItsBoundEvenIfTheCancelIsIgnored) {
  for (uint32_t code : {uint32_t{kLeavePending}, uint32_t{kLose}}) {
    SCOPED_TRACE(code == kLeavePending ? "cancel honoured" : "cancel ignored");
    DeviceHandle plain;
    FakeFile* file = OpenFake(plain, false);
    uint8_t buffer[4] = {};
    const auto start = std::chrono::steady_clock::now();
    // The last argument is the bound in milliseconds. The plain caller gets kErrorTimeout, not the
    // abort code the cancelled request ended with.
    EXPECT_EQ(plain.Control(code, buffer, 4, nullptr, nullptr, 20), kErrorTimeout);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_GE(took, std::chrono::milliseconds(20));
    EXPECT_LT(took, std::chrono::milliseconds(kBound));
    // Tells something only for kLeavePending, where it shows that the request was taken back from
    // the driver; a lost request was never in this queue.
    EXPECT_EQ(file->PendingCount(), 0u);

    DeviceHandle overlapped;
    OpenFake(overlapped, true);
    Event event(true, false);
    Overlapped record(&event);
    ASSERT_EQ(overlapped.Control(code, buffer, 4, nullptr, &record), kErrorIoPending);
    uint32_t bytes = 7;
    // For an overlapped request an expired wait cancels nothing: it is still pending, and ending
    // it takes the separate CancelRequest.
    EXPECT_EQ(overlapped.WaitOverlappedResult(&record, &bytes, 20), kErrorIoPending);
    EXPECT_EQ(overlapped.CancelRequest(&record), kErrorOperationAborted);
    EXPECT_TRUE(record.IsComplete());
    EXPECT_TRUE(event.IsSetForTest());
    // A wait of 0 is enough because CancelRequest returns only after the record is complete.
    EXPECT_EQ(overlapped.WaitOverlappedResult(&record, &bytes, 0), kErrorOperationAborted);
    EXPECT_EQ(bytes, 0u);
  }
}

// A request that completes before its bound is not touched by it.
TEST_F(DeviceHandleTest, ARequestAnsweredWithinItsBoundKeepsItsResult) {
  DeviceHandle plain;
  FakeFile* file = OpenFake(plain, false);
  std::thread driver([file] {
    test::Eventually([file] { return file->PendingCount() == 1; });
    file->CompleteOldest(4);
  });
  uint8_t buffer[4] = {};
  uint32_t bytes = 0;
  // The bound is 10 seconds, so the driver thread's completion comes well before it.
  EXPECT_EQ(plain.Control(kLeavePending, buffer, 4, &bytes, nullptr, kBound), kErrorSuccess);
  driver.join();
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(buffer[3], 3);
}

}  // namespace
}  // namespace lumoxa
