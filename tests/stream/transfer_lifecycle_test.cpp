// Starting, stopping and ending transfer threads in each of their states.

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "platform/error_codes.h"
#include "stream_fixture.h"

namespace lumoxa::testing {
namespace {

// Index of the first logged request with the code at or after `from`; -1 if none.
long IndexOf(const std::vector<uint32_t>& codes, uint32_t code, long from = 0) {
  auto it = std::find(codes.begin() + from, codes.end(), code);
  return it == codes.end() ? -1 : it - codes.begin();
}

TEST_F(StreamBusTest, StartedThreadIsListedReadyAndWaitsForItsRing) {
  ASSERT_EQ(Start(), 1);
  ASSERT_EQ(m_list->Threads().size(), 1u);
  CDcamTransferThread* thread = Thread();
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(WaitUntil([&] { return thread->State() == TransferState::kWaitingStart; }));
  EXPECT_EQ(Count(BUSREQ_ATTACH_BUFFERS), 0u);
  EXPECT_EQ(thread->m_descriptorCount, 1);
  EXPECT_EQ(m_bus->Holdings().channels, std::vector<int>{0});
}

TEST_F(StreamBusTest, StopOnAReadyThreadChangesNothing) {
  // A thread whose loop stays ready until it is ended.
  TransferThreadList list([] {
    struct IdleThread : CIsochTransferThread {
      void RunTransfer() override { m_startEvent.Wait(kInfinite); }
    };
    return std::make_unique<IdleThread>();
  });
  ASSERT_EQ(list.StartIsochTransfer(m_path, IsochTransferParams{0, 0, 1, 4, 2, 400, 4000, 1, 1, 0}),
            1);
  CIsochTransferThread* thread = list.FindTransferThread(0);
  ASSERT_EQ(thread->State(), TransferState::kReady);
  const size_t logged = m_bus->Log().Entries().size();
  list.StopIsochTransfer(0, 0);
  EXPECT_EQ(thread->m_stopRequest.load(), 0);
  EXPECT_EQ(thread->m_keepOpen.load(), 1);
  EXPECT_EQ(thread->State(), TransferState::kReady);
  EXPECT_EQ(m_bus->Log().Entries().size(), logged);
  list.EndAll();
  ExpectBusReleased();
}

TEST_F(StreamBusTest, StopWhileWaitingForTheRingAttachesListensThenStops) {
  ASSERT_EQ(Start(), 1);
  CDcamTransferThread* thread = Thread();
  ASSERT_TRUE(WaitUntil([&] { return thread->State() == TransferState::kWaitingStart; }));
  m_bus->Log().Clear();
  m_list->StopIsochTransfer(0, 1);
  EXPECT_EQ(thread->State(), TransferState::kReady);
  const std::vector<uint32_t> codes = Codes();
  const long attach = IndexOf(codes, BUSREQ_ATTACH_BUFFERS);
  const long listen = IndexOf(codes, BUSREQ_LISTEN);
  const long stop = IndexOf(codes, BUSREQ_STOP);
  EXPECT_GE(attach, 0);
  EXPECT_GT(listen, attach);
  EXPECT_GT(stop, listen);
  EXPECT_EQ(Count(BUSREQ_READ_FRAME), 0u);
  EXPECT_EQ(Count(BUSREQ_DETACH_BUFFERS), 0u);
  m_list->EndIsochTransfer(0);
  EXPECT_TRUE(m_list->Threads().empty());
  ExpectBusReleased();
}

TEST_F(StreamBusTest, StopWhileReceivingStopsReceptionAndKeepsTheFrames) {
  m_camera->Talk(0, 400, 10);
  ASSERT_EQ(StartStream(), 1);
  CDcamTransferThread* thread = Thread();
  EXPECT_EQ(thread->State(), TransferState::kReceiving);
  ASSERT_TRUE(WaitUntil([&] { return DcamStreams::ReceivedCount(*m_list, 0) >= 3; }));
  DcamStreams::StopReceive(*m_list, 0, 1);
  EXPECT_EQ(thread->State(), TransferState::kReady);
  EXPECT_EQ(thread->m_continuousFlag.load(), 0);
  EXPECT_EQ(Count(BUSREQ_STOP), 1u);
  EXPECT_EQ(Count(BUSREQ_DETACH_BUFFERS), 0u);
  EXPECT_EQ(m_bus->PendingRequestCount(), 0u);

  std::vector<uint8_t> frame(4000);
  EXPECT_GE(DcamStreams::CopyFrame(*m_list, 0, frame.data(), -1), 0);
  EXPECT_TRUE(IsWholeFrame(frame));
  const int32_t received = DcamStreams::ReceivedCount(*m_list, 0);
  // A stopped thread stays stopped: a second stop changes nothing.
  m_list->StopIsochTransfer(0, 1);
  EXPECT_EQ(DcamStreams::ReceivedCount(*m_list, 0), received);
  m_list->EndIsochTransfer(0);
  ExpectBusReleased();
}

TEST_F(StreamBusTest, StopAfterAFailedReadEndsInReady) {
  m_bus->FailNextFrameReads(sim::FrameFault::kError, 1, kErrorGenFailure);
  m_camera->Talk(0, 400, 10);
  ASSERT_EQ(StartStream(), 1);
  CDcamTransferThread* thread = Thread();
  ASSERT_TRUE(WaitUntil([&] { return thread->State() == TransferState::kFailed; }));
  // The handle was opened again and stays open for the stop.
  EXPECT_EQ(m_bus->OpenHandleCount(), 1u);
  EXPECT_EQ(thread->m_keepOpen.load(), 1);
  DcamStreams::StopReceive(*m_list, 0, 1);
  EXPECT_EQ(thread->State(), TransferState::kReady);
  EXPECT_EQ(Count(BUSREQ_STOP), 1u);
  m_list->EndIsochTransfer(0);
  ExpectBusReleased();
}

TEST_F(StreamBusTest, FailedReadWakesAWaitingDisplayWithNoData) {
  m_camera->Talk(0, 400, 10);
  ASSERT_EQ(StartStream(), 1);
  CDcamTransferThread* thread = Thread();
  ASSERT_TRUE(WaitUntil([&] { return DcamStreams::ReceivedCount(*m_list, 0) >= 2; }));
  m_camera->Silence();
  thread->FrameEvent()->Reset();

  // The display waits far longer than this test may take; the failed read
  // must end its wait with the event's signal, which the wait consumes. A
  // frame already on its way when the camera fell silent may still wake it
  // first with that frame; it then waits again, as the display does.
  auto display = std::async(std::launch::async, [&] {
    int32_t slot = -1;
    for (int wakes = 0; wakes < 100; ++wakes) {
      slot = DcamStreams::WaitForFrame(*m_list, 0, 60000);
      if (slot == -1) break;
    }
    return slot;
  });
  m_bus->FailNextFrameReads(sim::FrameFault::kError, 1, kErrorGenFailure);
  m_camera->Talk(0, 400, 10);
  ASSERT_EQ(display.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_EQ(display.get(), -1);
  EXPECT_EQ(thread->State(), TransferState::kFailed);
  EXPECT_FALSE(thread->FrameEvent()->IsSetForTest());

  std::vector<uint8_t> frame(4000);
  EXPECT_EQ(DcamStreams::CopyFrame(*m_list, 0, frame.data(), -1), -1);
  EXPECT_EQ(DcamStreams::WaitForFrame(*m_list, 0, 0), -1);
  // The slots keep their frames, and no further frame arrives on this stream.
  EXPECT_TRUE(IsWholeFrame(
      std::vector<uint8_t>(thread->Ring().SlotForTest(0), thread->Ring().SlotForTest(0) + 4000)));
  const int32_t received = DcamStreams::ReceivedCount(*m_list, 0);
  EXPECT_EQ(Count(BUSREQ_READ_FRAME), static_cast<size_t>(received) + 1);
  m_list->EndIsochTransfer(0);
  ExpectBusReleased();
}

TEST_F(StreamBusTest, StopWithKeepOpenZeroClosesTheHandleInsteadOfStopping) {
  ASSERT_EQ(StartStream(), 1);
  m_bus->Log().Clear();
  m_list->StopIsochTransfer(0, 0);
  EXPECT_EQ(Thread()->State(), TransferState::kReady);
  EXPECT_EQ(m_bus->OpenHandleCount(), 0u);
  EXPECT_EQ(m_bus->PendingRequestCount(), 0u);
  m_list->EndIsochTransfer(0);
  // With the handle gone nothing more is sent on it (the first frame read
  // may still have been issued after the log was cleared).
  for (uint32_t code : Codes()) EXPECT_EQ(code, BUSREQ_READ_FRAME) << RequestName(code);
}

TEST_F(StreamBusTest, StopAllStreamsEndsEveryThreadAndEmptiesTheList) {
  StreamParams second;
  second.channel = 1;
  ASSERT_EQ(StartStream(), 1);
  ASSERT_EQ(StartStream(second), 1);
  DcamStreams::StopAllStreams(*m_list, 1);
  EXPECT_TRUE(m_list->Threads().empty());
  EXPECT_EQ(Count(BUSREQ_STOP), 2u);
  ExpectBusReleased();
}

TEST_F(StreamBusTest, StopAllStreamsWithoutCamerasClosesEachHandle) {
  StreamParams second;
  second.channel = 1;
  ASSERT_EQ(StartStream(), 1);
  ASSERT_EQ(StartStream(second), 1);
  DcamStreams::StopAllStreams(*m_list, 0);
  EXPECT_TRUE(m_list->Threads().empty());
  EXPECT_EQ(Count(BUSREQ_STOP), 0u);
  EXPECT_EQ(m_bus->OpenHandleCount(), 0u);
  EXPECT_EQ(m_bus->PendingRequestCount(), 0u);
}

TEST_F(StreamBusTest, SecondThreadOnAChannelIsFoundAfterTheFirstEnds) {
  StreamParams unreserved;
  unreserved.reserve = 0;  // the channel is the first thread's
  ASSERT_EQ(Start(), 1);
  ASSERT_EQ(Start(unreserved), 1);
  const std::vector<CIsochTransferThread*> threads = m_list->Threads();
  ASSERT_EQ(threads.size(), 2u);
  EXPECT_EQ(m_list->FindTransferThread(0), threads[0]);
  m_list->EndIsochTransfer(0);
  EXPECT_EQ(m_list->FindTransferThread(0), threads[1]);
  m_list->EndIsochTransfer(0);
  EXPECT_EQ(m_list->FindTransferThread(0), nullptr);
  ExpectBusReleased();
}

TEST_F(StreamBusTest, EndTransferThreadIgnoresAThreadThatIsNotListed) {
  ASSERT_EQ(Start(), 1);
  CDcamTransferThread stranger;
  m_list->EndTransferThread(&stranger);
  EXPECT_EQ(m_list->Threads().size(), 1u);
  EXPECT_EQ(m_list->FindTransferThread(5), nullptr);
}

// Ending without a stop first, in each place a thread can wait: the end
// never waits for a frame or a start that does not come.
TEST_F(StreamBusTest, EndWithoutStopReleasesWaitingAndReceivingThreads) {
  StreamParams waiting;
  waiting.channel = 1;
  StreamParams silent;
  silent.channel = 2;
  ASSERT_EQ(Start(waiting), 1);       // waiting to start, no ring
  ASSERT_EQ(StartStream(silent), 1);  // receiving, the read pends for ever
  EXPECT_EQ(Thread(2)->State(), TransferState::kReceiving);
  m_list->EndAll();
  EXPECT_TRUE(m_list->Threads().empty());
  ExpectBusReleased();
}

TEST_F(StreamBusTest, FailedAttachOrListenLeavesTheThreadFailedAndStoppable) {
  for (uint32_t failing : {BUSREQ_ATTACH_BUFFERS, BUSREQ_LISTEN}) {
    SCOPED_TRACE(RequestName(failing));
    m_bus->FailNextRequests(failing, 1, kErrorGenFailure);
    ASSERT_EQ(StartStream(), 1);  // the ring started; the thread then failed
    CDcamTransferThread* thread = Thread();
    EXPECT_EQ(thread->State(), TransferState::kFailed);
    // Nothing the driver holds refers to the freed descriptor buffer.
    EXPECT_EQ(m_bus->PendingRequestCount(), 0u);
    EXPECT_EQ(DcamStreams::WaitForFrame(*m_list, 0, 1), -1);
    DcamStreams::StopReceive(*m_list, 0, 1);
    EXPECT_EQ(thread->State(), TransferState::kReady);
    m_list->EndIsochTransfer(0);
    ExpectBusReleased();
  }
}

// Whether this process may run a thread under a real-time policy at all.
bool OsGrantsRealTimePriority() {
  bool granted = false;
  std::thread probe([&granted] {
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    granted = pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0;
  });
  probe.join();
  return granted;
}

TEST_F(StreamBusTest, TransferThreadRunsAtTimeCriticalPriorityWhereTheOsAllowsIt) {
  if (!OsGrantsRealTimePriority()) GTEST_SKIP() << "no real-time policy for this process";
  struct PolicyThread : CIsochTransferThread {
    void RunTransfer() override {
      sched_param param{};
      int p = -1;
      if (pthread_getschedparam(pthread_self(), &p, &param) == 0) policy.store(p);
      m_startEvent.Wait(kInfinite);
    }
    std::atomic<int> policy{-1};
  };
  PolicyThread* thread = nullptr;
  TransferThreadList list([&thread] {
    auto made = std::make_unique<PolicyThread>();
    thread = made.get();
    return made;
  });
  ASSERT_EQ(list.StartIsochTransfer(m_path, IsochTransferParams{0, 0, 1, 4, 2, 400, 4000, 1, 1, 0}),
            1);
  ASSERT_TRUE(WaitUntil([&] { return thread->policy.load() != -1; }));
  EXPECT_TRUE(thread->policy.load() == SCHED_RR || thread->policy.load() == SCHED_FIFO)
      << "policy " << thread->policy.load();
  list.EndAll();
  ExpectBusReleased();
}

TEST_F(StreamBusTest, StoppedThreadGivesBackItsResourcesBeforeItIsEnded) {
  m_camera->Talk(0, 400, 10);
  ASSERT_EQ(StartStream(), 1);
  ASSERT_TRUE(WaitUntil([&] { return DcamStreams::ReceivedCount(*m_list, 0) >= 1; }));
  DcamStreams::StopReceive(*m_list, 0, 1);
  // The thread frees and closes as soon as its loop has ended, then only
  // waits to be ended; the frames stay for browsing.
  EXPECT_TRUE(WaitUntil([&] { return m_bus->Holdings().Empty(); }));
  EXPECT_TRUE(WaitUntil([&] { return m_bus->OpenHandleCount() == 0; }));
  EXPECT_EQ(m_bus->Holdings().releasedAtClose, 0u);
  std::vector<uint8_t> frame(4000);
  EXPECT_GE(DcamStreams::CopyFrame(*m_list, 0, frame.data(), -1), 0);
  m_list->EndIsochTransfer(0);
  ExpectBusReleased();
}

TEST_F(StreamBusTest, FailedReadWhoseReopenFailsLeavesTheHandleClosed) {
  ASSERT_EQ(StartStream(), 1);
  CDcamTransferThread* thread = Thread();
  ASSERT_TRUE(WaitUntil([&] { return Count(BUSREQ_READ_FRAME) == 1; }));
  m_bus->FailNextOpens(m_device, 1, kErrorFileNotFound);
  m_bus->FailNextFrameReads(sim::FrameFault::kError, 1, kErrorGenFailure);
  m_camera->Talk(0, 400, 10);
  ASSERT_TRUE(WaitUntil([&] { return thread->State() == TransferState::kFailed; }));
  EXPECT_EQ(thread->m_keepOpen.load(), 0);
  EXPECT_EQ(m_bus->OpenHandleCount(), 0u);

  // With no handle nothing is sent to the driver any more: no stop, no
  // detach, no frees.
  m_bus->Log().Clear();
  DcamStreams::StopReceive(*m_list, 0, 1);
  EXPECT_EQ(thread->State(), TransferState::kReady);
  m_list->EndIsochTransfer(0);
  EXPECT_TRUE(Codes().empty());
  ExpectBusReleased();
}

// The display thread keeps waiting for and copying frames while the user
// interface ends the stream under it (as a device change does): it finds
// the stream gone, never a thread that has been deleted.
TEST_F(StreamBusTest, DisplayMayKeepWaitingAndCopyingWhileItsStreamEnds) {
  m_camera->Talk(0, 400, 10);
  ASSERT_EQ(StartStream(), 1);
  std::atomic<bool> run{true};
  std::atomic<int> copies{0};
  std::thread display([&] {
    std::vector<uint8_t> frame(4000);
    while (run.load()) {
      if (DcamStreams::WaitForFrame(*m_list, 0, 5) >= 0 &&
          DcamStreams::CopyFrame(*m_list, 0, frame.data(), -1) >= 0) {
        copies.fetch_add(1);
      }
      DcamStreams::CopyFrame(*m_list, 0, frame.data(), 3);
    }
  });
  EXPECT_TRUE(WaitUntil([&] { return copies.load() >= 3; }));
  DcamStreams::StopAllStreams(*m_list, 1);
  std::vector<uint8_t> frame(4000);
  EXPECT_EQ(DcamStreams::CopyFrame(*m_list, 0, frame.data(), -1), -1);
  run.store(false);
  display.join();
  ExpectBusReleased();
}

}  // namespace
}  // namespace lumoxa::testing
