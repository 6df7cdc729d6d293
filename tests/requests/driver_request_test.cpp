// The three ways of issuing a driver request: per call on a short-lived
// handle, waited on an overlapped handle, left pending on a record.

#include "requests/driver_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/error_codes.h"
#include "protocol/request_codes.h"
#include "requests/request_buffer.h"
#include "tests/requests/fake_driver.h"

namespace lumoxa {
namespace {

constexpr const char* kPath = "fake#device#0";

class DriverRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_driver = std::make_shared<fake::FakeDriver>();
    m_driver->AddPath(kPath);
    InstallDriverBackend(m_driver);
  }
  // Tests reach the driver through the process-wide backend, so it is removed before the next test
  // installs its own.
  void TearDown() override { InstallDriverBackend(nullptr); }

  // Completes the first pending request from another thread once it is there.
  // The test thread blocks until then, so the bound is generous: giving up
  // early on a loaded machine would leave it waiting for ever.
  std::thread CompleteLater(int32_t result) {
    // The caller has to join the returned thread before the test ends: it uses the fixture, and
    // destroying a joinable std::thread terminates the program.
    return std::thread([this, result] {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (m_driver->Pending().empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      // Pending returns a copy of the list, so the request stays alive here without holding the
      // driver's lock.
      auto pending = m_driver->Pending();
      // Reports 4 bytes transferred. Completing a request does not take it off the fake's list, so
      // a second use on the same open handle would find the first request again.
      if (!pending.empty()) pending.front()->Complete(result, 4);
    });
  }

  std::shared_ptr<fake::FakeDriver> m_driver;
};

TEST_F(DriverRequestTest, PerCallOpensIssuesAndClosesItsOwnHandle) {
  m_driver->SetHandler([](IoRequest& r) {
    // The answer is written into the request's buffer; the check on byte 4 below shows that it
    // reaches the caller's array.
    r.Buffer()[4] = 0x2A;
    return kErrorSuccess;
  });
  uint8_t buffer[8] = {1};
  EXPECT_EQ(DriverRequest::IssuePerCall(kPath, BUSREQ_NODE_ADDRESS, buffer, 8), kErrorSuccess);
  EXPECT_EQ(buffer[4], 0x2A);
  EXPECT_EQ(m_driver->Opens(), 1);
  // The short-lived handle is already closed when the call returns, so opens and closes match.
  EXPECT_EQ(m_driver->Closes(), 1);
  ASSERT_EQ(m_driver->Requests().size(), 1u);
  EXPECT_EQ(m_driver->Requests()[0].code, BUSREQ_NODE_ADDRESS);
}

TEST_F(DriverRequestTest, PerCallOnAPathThatDoesNotOpenSendsNothing) {
  uint8_t buffer[8] = {};
  // This path was never added to the fake, so the open fails and its error is returned before any
  // request exists.
  EXPECT_EQ(DriverRequest::IssuePerCall("fake#gone", BUSREQ_NODE_ADDRESS, buffer, 8),
            kErrorFileNotFound);
  EXPECT_TRUE(m_driver->Requests().empty());
}

TEST_F(DriverRequestTest, PerCallReportsTheDriversErrorAndStillCloses) {
  m_driver->SetHandler([](IoRequest&) { return kErrorGenFailure; });
  uint8_t buffer[8] = {};
  EXPECT_EQ(DriverRequest::IssuePerCall(kPath, BUSREQ_NODE_ADDRESS, buffer, 8), kErrorGenFailure);
  // The error path must close the handle too, or each failed call would leave one open.
  EXPECT_EQ(m_driver->Closes(), 1);
}

TEST_F(DriverRequestTest, WaitedRequestBlocksUntilTheDriverCompletesIt) {
  m_driver->SetHandler([](IoRequest&) { return kErrorIoPending; });
  DeviceHandle handle;
  // The second argument opens the handle for overlapped requests, which the waited and pending
  // forms use.
  ASSERT_EQ(handle.Open(kPath, true), kErrorSuccess);
  // Started first, because IssueWaited blocks this thread until someone else completes the
  // request.
  std::thread completer = CompleteLater(kErrorSuccess);
  uint8_t buffer[16] = {};
  uint32_t bytes = 0;
  EXPECT_EQ(DriverRequest::IssueWaited(handle, BUSREQ_ALLOC_CHANNEL, buffer, 16, &bytes),
            kErrorSuccess);
  completer.join();
  // The count given by CompleteLater, not the 16 bytes of the buffer.
  EXPECT_EQ(bytes, 4u);
}

TEST_F(DriverRequestTest, WaitedRequestNeverReportsPendingOnlyTheFinalResult) {
  m_driver->SetHandler([](IoRequest&) { return kErrorIoPending; });
  DeviceHandle handle;
  ASSERT_EQ(handle.Open(kPath, true), kErrorSuccess);
  // The final result is an error this time, and it must replace the pending code that the driver
  // returned at submission.
  std::thread completer = CompleteLater(kErrorNoSystemResources);
  uint8_t buffer[20] = {};
  EXPECT_EQ(DriverRequest::IssueWaited(handle, BUSREQ_ALLOC_BANDWIDTH, buffer, 20),
            kErrorNoSystemResources);
  completer.join();

  // Now the driver refuses at once, so there is nothing to wait for and the error comes straight
  // back.
  m_driver->SetHandler([](IoRequest&) { return kErrorInvalidParameter; });
  EXPECT_EQ(DriverRequest::IssueWaited(handle, BUSREQ_ALLOC_BANDWIDTH, buffer, 20),
            kErrorInvalidParameter);
}

TEST_F(DriverRequestTest, PendingRequestReturnsAtOnceAndSignalsTheRecordsManualEvent) {
  m_driver->SetHandler([](IoRequest&) { return kErrorIoPending; });
  DeviceHandle handle;
  ASSERT_EQ(handle.Open(kPath, true), kErrorSuccess);
  // Event, record and buffer are all in use until the request completes, so they have to stay
  // alive that long.
  Event event(true, false);
  Overlapped record(&event);
  uint8_t buffer[32] = {};
  EXPECT_EQ(DriverRequest::IssuePending(handle, BUSREQ_READ_FRAME, buffer, 32, &record),
            kErrorIoPending);
  EXPECT_EQ(record.GetEvent(), &event);
  // Still unset: submitting the request must not signal the event, only its completion may.
  EXPECT_EQ(event.Wait(0), kWaitTimeout);
  // Reports 20 of the 32 bytes, which tells the transferred count apart from the buffer size
  // below.
  m_driver->Pending().front()->Complete(kErrorSuccess, 20);
  ASSERT_EQ(event.Wait(5000), kWaitObject0);
  EXPECT_EQ(event.Wait(0), kWaitObject0);  // manual reset: stays set
  EXPECT_EQ(record.Result(), kErrorSuccess);
  EXPECT_EQ(record.BytesTransferred(), 20u);
}

TEST_F(DriverRequestTest, PendingRequestThatCompletesAtOnceReturnsZero) {
  // With no handler set, the fake completes each request successfully during submission.
  DeviceHandle handle;
  ASSERT_EQ(handle.Open(kPath, true), kErrorSuccess);
  Event event(true, false);
  Overlapped record(&event);
  uint8_t buffer[32] = {};
  // Success here means the request is already complete, so a caller must tell it apart from
  // kErrorIoPending.
  EXPECT_EQ(DriverRequest::IssuePending(handle, BUSREQ_ATTACH_BUFFERS, buffer, 32, &record),
            kErrorSuccess);
}

TEST_F(DriverRequestTest, WaitedRequestWhoseEventCannotBeMadeFailsWithCode8BeforeAnyRequest) {
  DeviceHandle handle;
  ASSERT_EQ(handle.Open(kPath, true), kErrorSuccess);
  uint8_t buffer[32] = {};
  // The failure hits the event that IssueWaited needs for its wait. It is made before submission,
  // so the driver is never left with a request nobody can wait for.
  RequestBuffer::FailAllocationsForTest(1);
  EXPECT_EQ(DriverRequest::IssueWaited(handle, BUSREQ_LISTEN, buffer, 12), kErrorNotEnoughMemory);
  EXPECT_TRUE(m_driver->Requests().empty());
}

}  // namespace
}  // namespace lumoxa
