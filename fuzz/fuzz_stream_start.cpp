// The camera's geometry queries, the stored-mode check, SetFormat7Mode and
// the size checks of StartCapture against a Lumoxa camera whose register
// answers come from the fuzzer's bytes.
//
// Input: 8 bytes of request (Format_7 mode, colour coding, width, height,
// speed and stream flags), then for every register read of the camera a
// control byte: bit 0 set answers the next 4 bytes (big-endian) instead of
// the camera's own value, bit 1 set fails the read. When the input runs out
// the camera answers for itself.
//
// The stream start never gets its resources here (BUSREQ_ALLOC_RESOURCES is
// failed), so the sizes it would hand to the driver and the ring are checked
// from the requests it sent before.

#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "camera/c1394_dcam.h"
#include "camera/stored_mode_check.h"
#include "driver/sim/bus_requests.h"
#include "driver/sim/sim_bus.h"
#include "driver/sim/sim_camera.h"
#include "platform/byte_order.h"
#include "platform/driver_backend.h"
#include "platform/message_window.h"
#include "platform/shared_memory.h"
#include "platform/system_info.h"

namespace {

using namespace lumoxa;

// A fresh camera model per input, with its reads bent by the input.
class FuzzedCamera : public sim::SimNode {
 public:
  void Reset(const uint8_t* data, size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_camera = std::make_shared<sim::SimCamera>();
    m_data = data;
    m_size = size;
    m_at = 0;
  }
  std::vector<uint8_t> UnitDirectory() const override { return Inner()->UnitDirectory(); }
  std::vector<uint8_t> UnitDependentDirectory() const override {
    return Inner()->UnitDependentDirectory();
  }
  bool ReadBlock(uint64_t address, uint8_t* out, uint32_t length) override {
    const bool ok = Inner()->ReadBlock(address, out, length);
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_at >= m_size) return ok;
    const uint8_t control = m_data[m_at++];
    if (control & 2) return false;
    if ((control & 1) && length == 4 && m_at + 4 <= m_size) {
      std::memcpy(out, m_data + m_at, 4);
      m_at += 4;
      return true;
    }
    return ok;
  }
  bool WriteBlock(uint64_t address, const uint8_t* data, uint32_t length) override {
    return Inner()->WriteBlock(address, data, length);
  }
  sim::IsoTalk CurrentTalk() const override { return Inner()->CurrentTalk(); }
  void RenderFrame(uint64_t frame, uint8_t* out, uint32_t length) override {
    std::memset(out, 0, length);
  }

 private:
  std::shared_ptr<sim::SimCamera> Inner() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_camera;
  }
  mutable std::mutex m_mutex;
  std::shared_ptr<sim::SimCamera> m_camera = std::make_shared<sim::SimCamera>();
  const uint8_t* m_data = nullptr;
  size_t m_size = 0;
  size_t m_at = 0;
};

struct World {
  std::shared_ptr<sim::SimBus> bus;
  std::shared_ptr<FuzzedCamera> node;
  C1394Dcam* camera = nullptr;
};

World& TheWorld() {
  static World* world = [] {
    auto* w = new World();  // lives for the whole run
    // One table per worker process: parallel workers (-jobs, -workers)
    // must not attach to each other's.
    SharedMemory::SetScope("fuzz_stream_start." + std::to_string(getpid()));
    w->bus = sim::SimBus::Create();
    w->bus->Log().SetMaxEntries(4096);
    w->node = std::make_shared<FuzzedCamera>();
    w->bus->Plug(w->node);
    InstallDriverBackend(w->bus);
    w->camera = new C1394Dcam();
    w->camera->InitializeBus();
    MessageWindows::Pump();
    // A modest machine, so that frame buffer counts stay small.
    SetAvailablePhysicalMemoryForTest(64u << 20);
    return w;
  }();
  return *world;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  World& w = TheWorld();
  C1394Dcam& camera = *w.camera;
  const int32_t videoMode = 24 + (data[0] & 7);
  const int32_t colorCode = data[1] % 8;
  const int32_t width = LoadLe16(data, 2);
  const int32_t height = LoadLe16(data, 4);
  const uint32_t speed = data[6] % 3;
  const uint32_t flags = data[7] & 0x12;
  w.node->Reset(data + 8, size - 8);
  camera.SetCurrentMode(0, -1);
  camera.SetCurrentRate(0, -1);
  w.bus->ClearFaults();
  w.bus->Log().Clear();

  const int programmed =
      camera.SetFormat7Mode(0, videoMode, colorCode, C1394Dcam::Rect{0, 0, width - 1, height - 1});
  CameraGeometry geometry;
  if (camera.ReadCameraGeometry(0, &geometry)) {
    StoredMode mode{videoMode, 4, colorCode, width, height};
    StoredModeCheck::CheckAgainstCamera(mode, geometry, nullptr);
  }
  camera.GetFrameBufferCount(0, 50, 1);
  if (programmed) {
    w.bus->FailNextRequests(BUSREQ_ALLOC_RESOURCES, 1000);
    camera.StartCapture(0, speed, StreamFlags::FromBits(flags), 2);
    for (const sim::RequestLogEntry& e : w.bus->Log().Entries()) {
      // What the stream start handed to the driver: packets the bus can carry,
      // frames a signed 32-bit count holds.
      if (e.code == BUSREQ_ALLOC_BANDWIDTH && e.input.size() >= 4) {
        const uint32_t packet = LoadLe32(e.input.data(), 0);
        if (packet == 0 || packet > 4096) __builtin_trap();
      }
      if (e.code == BUSREQ_ALLOC_RESOURCES && e.input.size() >= 24) {
        const uint32_t frameBytes = LoadLe32(e.input.data(), 20);
        if (frameBytes == 0 || frameBytes > 0x7FFFFFFF) __builtin_trap();
      }
    }
    camera.EndCapture(0);
  }
  if (!camera.TransferThreads().empty()) __builtin_trap();
  w.node->Reset(nullptr, 0);
  return 0;
}
