// A driver that never answers a request must not hang the program: Connect
// and Release finish within the request bounds, the stalled request is
// cancelled, and nothing is left held, pending or running.

#include <chrono>
#include <string>

#include "driver/sim/bus_requests.h"
#include "platform/error_codes.h"
#include "protocol/request_codes.h"
#include "requests/driver_request.h"
#include "requests/request_bounds.h"
#include "tests/robustness/robustness_fixture.h"

namespace lumoxa::robust {
namespace {

// 320 x 240 YUV 4:2:2 at 30 fps.
const StoredMode kMode = {1, 4, 2, 320, 240};

// What a stall of one request does to the viewer's session.
enum class Expect {
  kConnectFails,    // Connect gives up and reports the failure
  kReleaseStalls,   // Connect works; the stall is met on the way out
  kNoFrameArrives,  // Connect works; no frame ever arrives
};

struct StallCase {
  const char* name;  // the request's name without BUSREQ_
  Expect expect;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

// Far below a hang, well above the bounds (at most 500 ms a request, a few
// requests in a row) on a loaded two-core machine under a sanitizer.
constexpr auto kWithinBounds = std::chrono::seconds(4);

class StalledDriverTest : public RobustnessTest, public ::testing::WithParamInterface<StallCase> {
 protected:
  void StallOnTheCamera(const char* name) {
    const uint32_t code = sim::RequestCodeNamed(name);
    ASSERT_NE(code, 0u) << name;
    ASSERT_TRUE(m_bus->StallRequests(m_device, code));
  }

  // After the camera is released and the bus closed: nothing held at the
  // bus, no request left pending, no handle open, no thread left running.
  void ExpectNothingLeft() {
    m_camera->CloseBus();
    EXPECT_TRUE(m_camera->TransferThreads().empty());
    EXPECT_TRUE(m_bus->Holdings().Empty());
    EXPECT_EQ(m_bus->PendingRequestCount(), 0u);
    EXPECT_EQ(m_bus->OpenHandleCount(), 0u);
    EXPECT_EQ(ProcessThreadCount(), m_threadsBefore);
  }

  int m_device = -1;
  size_t m_threadsBefore = 0;
};

using Clock = std::chrono::steady_clock;

TEST_P(StalledDriverTest, ConnectAndReleaseFinishWithinTheirBoundsAndLeaveNothingHeld) {
  m_threadsBefore = ProcessThreadCount();
  m_device = m_bus->Plug(std::make_shared<sim::SimCamera>());
  C1394Dcam& camera = Attach();
  ASSERT_EQ(camera.GetCameraCount(), 1u);
  StallOnTheCamera(GetParam().name);

  auto start = Clock::now();
  const ConnectResult connected = ViewerConnect(camera, kMode);
  EXPECT_LT(Clock::now() - start, kWithinBounds) << "Connect";
  if (GetParam().expect == Expect::kConnectFails) {
    EXPECT_NE(connected, ConnectResult::kConnected);
  } else {
    ASSERT_EQ(connected, ConnectResult::kConnected);
    if (GetParam().expect == Expect::kReleaseStalls) {
      EXPECT_GE(WaitForAFrame(), 0);
    } else {
      EXPECT_LT(camera.WaitFrame(kCamera, 300), 0);
    }
  }

  start = Clock::now();
  ViewerRelease(camera);
  EXPECT_LT(Clock::now() - start, kWithinBounds) << "Release";
  start = Clock::now();
  ExpectNothingLeft();
  EXPECT_LT(Clock::now() - start, kWithinBounds) << "CloseBus";
}

INSTANTIATE_TEST_SUITE_P(Requests, StalledDriverTest,
                         ::testing::Values(StallCase{"ASYNC_READ", Expect::kConnectFails},
                                           StallCase{"ASYNC_WRITE", Expect::kConnectFails},
                                           StallCase{"HOST_INFO", Expect::kConnectFails},
                                           StallCase{"ALLOC_BANDWIDTH", Expect::kConnectFails},
                                           StallCase{"ALLOC_CHANNEL", Expect::kConnectFails},
                                           StallCase{"ALLOC_RESOURCES", Expect::kConnectFails},
                                           StallCase{"LISTEN", Expect::kNoFrameArrives},
                                           StallCase{"READ_FRAME", Expect::kNoFrameArrives},
                                           StallCase{"STOP", Expect::kReleaseStalls},
                                           StallCase{"FREE_RESOURCES", Expect::kReleaseStalls},
                                           StallCase{"FREE_CHANNEL", Expect::kReleaseStalls}),
                         [](const auto& paramInfo) { return std::string(paramInfo.param.name); });

// The bound itself: a stalled register read is cancelled after its bound,
// not much later, and fails with the time-out code; the next request on the
// bus is answered.
TEST_F(RobustnessTest, AStalledRegisterReadIsCancelledAfterItsBoundAndFailsWithATimeout) {
  const int device = m_bus->Plug(std::make_shared<sim::SimCamera>());
  const std::string path = m_bus->DevicePath(device);
  ASSERT_TRUE(m_bus->StallRequests(device, BUSREQ_ASYNC_READ));
  uint8_t buffer[44] = {};
  const auto start = Clock::now();
  EXPECT_EQ(DriverRequest::IssuePerCall(path, BUSREQ_ASYNC_READ, buffer, sizeof buffer),
            kErrorTimeout);
  const auto took = Clock::now() - start;
  EXPECT_GE(took, std::chrono::milliseconds(RequestBounds::kAsyncTransactionMs));
  EXPECT_LT(took, kWithinBounds);
  EXPECT_EQ(m_bus->PendingRequestCount(), 0u);
  EXPECT_EQ(m_bus->OpenHandleCount(), 0u);
  uint8_t node[8] = {};
  EXPECT_EQ(DriverRequest::IssuePerCall(path, BUSREQ_NODE_ADDRESS, node, sizeof node),
            kErrorSuccess);
}

}  // namespace
}  // namespace lumoxa::robust
