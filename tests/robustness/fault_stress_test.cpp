// Connect, stream and release on the simulated bus while it resets, loses and
// regains the camera, fails frame reads, driver requests and opens, at random
// moments. After every cycle nothing of the program may be left running or
// held, the camera table must match the bus, and the next connect must work.
//
// LUMOXA_STRESS_SEED and LUMOXA_STRESS_CYCLES override the seed and the
// number of cycles (for longer soaks); every failure names the seed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "driver/sim/bus_requests.h"
#include "tests/robustness/robustness_fixture.h"

namespace lumoxa::robust {
namespace {

// Aborts the test program when a cycle has not finished within its bound: a
// hang is a failure, and the seed must reach whoever reads the log.
class Watchdog {
 public:
  explicit Watchdog(uint32_t boundMs) : m_boundMs(boundMs), m_thread([this] { Run(); }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_quit = true;
    }
    m_cv.notify_all();
    m_thread.join();
  }
  // Starts the bound of a new stretch of work, named for the report.
  void Arm(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_what = what;
    m_deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_boundMs);
    m_armed = true;
    m_cv.notify_all();
  }

 private:
  void Run() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_quit) {
      if (!m_armed) {
        m_cv.wait(lock);
        continue;
      }
      const auto deadline = m_deadline;
      if (m_cv.wait_until(lock, deadline) == std::cv_status::timeout && !m_quit &&
          m_deadline == deadline) {
        std::fprintf(stderr, "HANG: %s did not finish within %u ms\n", m_what.c_str(), m_boundMs);
        std::fflush(stderr);
        std::abort();
      }
    }
  }

  const uint32_t m_boundMs;
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_quit = false;
  bool m_armed = false;
  std::string m_what;
  std::chrono::steady_clock::time_point m_deadline;
  std::thread m_thread;
};

uint64_t EnvNumber(const char* name, uint64_t fallback) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text, &end, 0);
  return end != nullptr && *end == '\0' ? value : fallback;
}

// Modes with short frame periods, fixed and Format_7.
const StoredMode kModes[] = {
    {0, 4, 3, 160, 120},   // 160 x 120 YUV 4:4:4, 30 fps
    {1, 4, 2, 320, 240},   // 320 x 240 YUV 4:2:2, 30 fps
    {5, 5, 0, 640, 480},   // 640 x 480 Mono 8, 60 fps
    {24, 4, 6, 320, 240},  // Format_7 mode 0, RGB 16
    {25, 3, 2, 640, 480},  // Format_7 mode 1, YUV 4:2:2
};

enum class Chaos { kNone, kBusReset, kUnplug, kFrameFault, kRequestFault, kOpenFault, kCount };

const char* ChaosName(Chaos c) {
  static const char* const kNames[] = {"nothing",        "bus reset",      "unplug",
                                       "bad frame read", "failed request", "failed open"};
  return kNames[static_cast<int>(c)];
}

// Requests whose failure the program must survive, from the stream start to its end.
const uint32_t kFaultableRequests[] = {
    BUSREQ_HOST_INFO,      BUSREQ_ALLOC_BANDWIDTH, BUSREQ_ALLOC_CHANNEL,  BUSREQ_ALLOC_RESOURCES,
    BUSREQ_ATTACH_BUFFERS, BUSREQ_LISTEN,          BUSREQ_READ_FRAME,     BUSREQ_STOP,
    BUSREQ_ASYNC_WRITE,    BUSREQ_ASYNC_READ,      BUSREQ_NODE_ADDRESS,   BUSREQ_FREE_RESOURCES,
    BUSREQ_FREE_CHANNEL,   BUSREQ_FREE_BANDWIDTH,  BUSREQ_DETACH_BUFFERS,
};

// Where in the cycle the viewer releases.
enum class ReleaseAt { kAfterCapture, kAfterFirstFrame, kAfterFrames };

class FaultStressTest : public RobustnessTest {
 protected:
  struct Cycle {
    int number = 0;
    Chaos chaos = Chaos::kNone;
    bool fromOtherThread = false;  // the chaos strikes at a random moment, else before the connect
    uint32_t delayUs = 0;
    sim::FrameFault frameFault = sim::FrameFault::kError;
    uint32_t request = 0;
    const StoredMode* mode = &kModes[0];
    uint32_t streamFlags = 0;
    ReleaseAt releaseAt = ReleaseAt::kAfterFrames;
    int frames = 2;
  };

  Cycle Draw(std::mt19937_64& rng, int number) {
    auto pick = [&rng](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    Cycle c;
    c.number = number;
    c.chaos = static_cast<Chaos>(pick(static_cast<uint32_t>(Chaos::kCount)));
    c.fromOtherThread = pick(2) == 1;
    c.delayUs = pick(120000);
    c.frameFault = static_cast<sim::FrameFault>(pick(5));
    c.request = kFaultableRequests[pick(std::size(kFaultableRequests))];
    c.mode = &kModes[pick(std::size(kModes))];
    c.streamFlags = (pick(2) ? 0x02u : 0u) | (pick(2) ? 0x10u : 0u);
    c.releaseAt = static_cast<ReleaseAt>(pick(3));
    c.frames = 1 + static_cast<int>(pick(4));
    return c;
  }

  static std::string Describe(const Cycle& c) {
    std::ostringstream s;
    s << "cycle " << c.number << ": " << ChaosName(c.chaos)
      << (c.fromOtherThread ? " after " + std::to_string(c.delayUs) + " us"
                            : " before the connect");
    if (c.chaos == Chaos::kFrameFault) s << " (kind " << static_cast<int>(c.frameFault) << ")";
    if (c.chaos == Chaos::kRequestFault) s << " (" << sim::RequestName(c.request) << ")";
    s << ", mode " << c.mode->videoMode << ", flags " << c.streamFlags << ", release "
      << static_cast<int>(c.releaseAt) << " after " << c.frames << " frames";
    return s.str();
  }

  void Strike(const Cycle& c) {
    switch (c.chaos) {
      case Chaos::kNone:
        break;
      case Chaos::kBusReset:
        m_bus->BusReset();
        break;
      case Chaos::kUnplug:
        m_bus->Unplug(m_device);
        break;
      case Chaos::kFrameFault:
        m_bus->FailNextFrameReads(c.frameFault, 1);
        break;
      case Chaos::kRequestFault:
        m_bus->FailNextRequests(c.request, 1);
        break;
      case Chaos::kOpenFault:
        m_bus->FailNextOpens(m_device, 1);
        break;
      case Chaos::kCount:
        break;
    }
  }

  // Receives until the release point or a notice; the view releases on either.
  void Stream(const Cycle& c) {
    if (c.releaseAt == ReleaseAt::kAfterCapture) return;
    const int wanted = c.releaseAt == ReleaseAt::kAfterFirstFrame ? 1 : c.frames;
    int got = 0;
    // Ten frame periods of the slowest mode here per frame, plus room for a start.
    for (int wait = 0; wait < 20 + 4 * wanted && got < wanted; ++wait) {
      MessageWindows::Pump();
      if (m_client->DeviceChanges() != 0 || m_client->BusResets() != 0) return;
      if (m_camera->WaitFrame(kCamera, kFrameWaitMs) >= 0) ++got;
    }
  }

  // Nothing of the program left running or held; the table matches the bus.
  void ExpectSettled(bool deviceChanged) {
    EXPECT_TRUE(m_camera->TransferThreads().empty());
    const sim::BusHoldings held = m_bus->Holdings();
    EXPECT_TRUE(held.Empty()) << held.channels.size() << " channels, " << held.bandwidthHandles
                              << " bandwidth, " << held.resources << " resources held";
    // Only the bus-reset watcher's handle and wait may remain, and its thread.
    EXPECT_TRUE(MessageWindows::PumpUntil(
        [&] {
          return m_bus->PendingRequestCount() <= 1 && m_bus->OpenHandleCount() <= 1 &&
                 ProcessThreadCount() <= m_baseThreads + 1;
        },
        kSettleMs))
        << m_bus->PendingRequestCount() << " requests pending, " << m_bus->OpenHandleCount()
        << " handles open, " << ProcessThreadCount() - m_baseThreads
        << " threads beyond the test's";
    ASSERT_EQ(m_camera->GetCameraCount(), 1u);
    EXPECT_EQ(m_camera->CameraDeviceIndex(kCamera), 0);
    EXPECT_EQ(m_camera->CameraCommandBase(kCamera), 0xF00000u);
    if (deviceChanged) {
      EXPECT_EQ(m_camera->CurrentMode(kCamera), -1) << "the table was not rebuilt";
    }
  }

  int m_device = -1;
  size_t m_baseThreads = 0;
};

TEST_F(FaultStressTest, EveryCycleLeavesNothingRunningOrHeldAndTheNextConnectWorks) {
  const uint64_t seed =
      EnvNumber("LUMOXA_STRESS_SEED",
                static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()));
  const int cycles = static_cast<int>(EnvNumber("LUMOXA_STRESS_CYCLES", 16));
  SCOPED_TRACE("LUMOXA_STRESS_SEED=" + std::to_string(seed));
  std::printf("fault stress: LUMOXA_STRESS_SEED=%llu, %d cycles\n",
              static_cast<unsigned long long>(seed), cycles);
  std::mt19937_64 rng(seed);
  Watchdog watchdog(60000);

  m_baseThreads = ProcessThreadCount();
  m_device = m_bus->Plug(std::make_shared<sim::SimCamera>());
  C1394Dcam& camera = Attach();

  for (int n = 0; n < cycles && !HasFatalFailure(); ++n) {
    const Cycle c = Draw(rng, n);
    const std::string what = "LUMOXA_STRESS_SEED=" + std::to_string(seed) + " " + Describe(c);
    SCOPED_TRACE(what);
    watchdog.Arm(what);
    const size_t cleanedBefore = m_bus->Holdings().releasedAtClose;
    m_client->Clear();

    std::atomic<bool> struck{false};
    std::thread chaos;
    if (c.fromOtherThread) {
      chaos = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::microseconds(c.delayUs));
        Strike(c);
        struck.store(true);
      });
    } else {
      Strike(c);
      struck.store(true);
    }

    const ConnectResult connected = ViewerConnect(camera, *c.mode, c.streamFlags);
    if (connected == ConnectResult::kConnected) Stream(c);
    ViewerRelease(camera);
    // The chaos may wait for this thread to take its notice.
    EXPECT_TRUE(MessageWindows::PumpUntil([&] { return struck.load(); }, kSettleMs));
    if (chaos.joinable()) chaos.join();
    MessageWindows::Pump();
    ViewerRelease(camera);  // a notice that came after the release above
    m_bus->ClearFaults();

    const bool unplugged = c.chaos == Chaos::kUnplug;
    if (unplugged) {
      EXPECT_EQ(camera.GetCameraCount(), 0u);
      m_device = m_bus->Plug(std::make_shared<sim::SimCamera>());
    }
    ExpectSettled(unplugged);
    // Only a lost device, a failed frame read (whose recovery closes the
    // handle) or a failed free leaves the bus to clean up after the program.
    const bool cleanupAllowed =
        unplugged || (c.chaos == Chaos::kFrameFault && c.frameFault == sim::FrameFault::kError) ||
        c.chaos == Chaos::kRequestFault;
    if (!cleanupAllowed) {
      EXPECT_EQ(m_bus->Holdings().releasedAtClose, cleanedBefore)
          << "the program did not free what it allocated";
    }
    if (c.chaos == Chaos::kNone) {
      EXPECT_EQ(connected, ConnectResult::kConnected);
    }

    // The next connect works and frames arrive; the program frees it all itself.
    const size_t cleanedBeforeProbe = m_bus->Holdings().releasedAtClose;
    m_client->Clear();
    ASSERT_EQ(ViewerConnect(camera, kModes[0]), ConnectResult::kConnected);
    EXPECT_GE(WaitForAFrame(), 0) << "no frame after a fresh connect";
    ViewerRelease(camera);
    ExpectSettled(false);
    EXPECT_EQ(m_bus->Holdings().releasedAtClose, cleanedBeforeProbe);
  }
  watchdog.Arm("LUMOXA_STRESS_SEED=" + std::to_string(seed) + " closing the bus");
  m_camera->CloseBus();
  m_client.reset();
  m_camera.reset();
  EXPECT_TRUE(
      MessageWindows::PumpUntil([&] { return ProcessThreadCount() <= m_baseThreads; }, kSettleMs))
      << "threads still running after the bus was closed";
}

// The removal path by itself: the program stops its streams without freeing
// (its handles are gone with the device), the bus cleans up after the closed
// handles, and the replugged camera gets its channel again.
TEST_F(FaultStressTest, ARemovedCameraLeavesNothingHeldAndTheReplugConnects) {
  m_device = m_bus->Plug(std::make_shared<sim::SimCamera>());
  C1394Dcam& camera = Attach();
  ASSERT_EQ(ViewerConnect(camera, kModes[1]), ConnectResult::kConnected);
  ASSERT_GE(WaitForAFrame(), 0);
  EXPECT_EQ(m_bus->Holdings().channels, std::vector<int>{0});

  ASSERT_TRUE(m_bus->Unplug(m_device));
  MessageWindows::Pump();
  EXPECT_EQ(m_client->DeviceChanges(), 1);
  EXPECT_EQ(camera.GetCameraCount(), 0u);
  EXPECT_TRUE(camera.TransferThreads().empty());
  EXPECT_TRUE(m_bus->Holdings().Empty());
  EXPECT_GT(m_bus->Holdings().releasedAtClose, 0u);
  ViewerRelease(camera);

  m_device = m_bus->Plug(std::make_shared<sim::SimCamera>());
  ASSERT_EQ(camera.GetCameraCount(), 1u);
  const size_t cleaned = m_bus->Holdings().releasedAtClose;
  ASSERT_EQ(ViewerConnect(camera, kModes[1]), ConnectResult::kConnected);
  EXPECT_GE(WaitForAFrame(), 0);
  ViewerRelease(camera);
  EXPECT_TRUE(m_bus->Holdings().Empty());
  EXPECT_EQ(m_bus->Holdings().releasedAtClose, cleaned);
}

// The normal paths free everything through the program's own requests.
TEST_F(FaultStressTest, ConnectAndReleaseFreeEverythingWithoutTheBusCleaningUp) {
  m_device = m_bus->Plug(std::make_shared<sim::SimCamera>());
  C1394Dcam& camera = Attach();
  for (const StoredMode& mode : kModes) {
    SCOPED_TRACE(mode.videoMode);
    ASSERT_EQ(ViewerConnect(camera, mode, 0x02), ConnectResult::kConnected);
    EXPECT_GE(WaitForAFrame(), 0);
    ViewerRelease(camera);
    EXPECT_TRUE(m_bus->Holdings().Empty());
  }
  camera.CloseBus();
  EXPECT_EQ(m_bus->Holdings().releasedAtClose, 0u);
}

}  // namespace
}  // namespace lumoxa::robust
