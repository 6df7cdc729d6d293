#pragma once
// The fixture of the camera tests: a simulated bus installed as the driver
// backend with the cameras and nodes a test plugs, a C1394Dcam attached to
// it, and the asynchronous transactions of the request log decoded the way
// the camera registers see them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "camera/c1394_dcam.h"
#include "driver/sim/bus_requests.h"
#include "driver/sim/camera_config.h"
#include "driver/sim/plain_node.h"
#include "driver/sim/sim_bus.h"
#include "driver/sim/sim_camera.h"
#include "platform/byte_order.h"
#include "platform/driver_backend.h"
#include "platform/message_window.h"
#include "platform/shared_memory.h"
#include "platform/system_info.h"
#include "protocol/request_layouts.h"
#include "tests/support/sim_bus_fixture.h"

namespace lumoxa::camtest {

constexpr uint32_t kCommandBase = 0x00F00000;
constexpr uint64_t kRegisterSpace = 0xFFFFF0000000ull;
constexpr uint32_t kWaitMs = 5000;  // bound of every wait for frames

// One asynchronous block transaction as the bus received it.
struct Transaction {
  bool write = false;
  uint16_t destination = 0;
  uint16_t offsetHigh = 0;
  uint32_t offsetLow = 0;
  uint32_t length = 0;        // as sent: rounded to whole quadlets
  std::vector<uint8_t> data;  // a write's data bytes (length of them)
  int32_t result = 0;

  // Command-register offset for a camera at kCommandBase.
  uint32_t Register() const { return offsetLow - 0xF0000000u - kCommandBase; }
  uint32_t Quadlet() const { return data.size() >= 4 ? LoadBe32(data.data()) : 0; }
};

// A unit whose ROM names an IIDC camera but gives no unit-dependent directory,
// so its command base is unknown.
class NoBaseNode : public sim::PlainNode {
 public:
  NoBaseNode() : PlainNode(0x000102, kCommandBase) {}
  std::vector<uint8_t> UnitDependentDirectory() const override { return {}; }
};

class CameraTest : public testsupport::SimBusFixture {
 protected:
  void TearDown() override {
    if (m_camera) {
      m_camera->CloseBus();
      EXPECT_TRUE(m_camera->TransferThreads().empty());
      m_camera.reset();
    }
    MessageWindows::Pump();
    EXPECT_TRUE(m_bus->Holdings().Empty()) << "the bus manager still holds resources";
    SetAvailablePhysicalMemoryForTest(0);
    SimBusFixture::TearDown();
  }

  std::shared_ptr<sim::SimCamera> PlugCamera(sim::CameraConfig config = {}) {
    auto camera = std::make_shared<sim::SimCamera>(std::move(config));
    m_bus->Plug(camera);
    return camera;
  }

  // A camera with one option of the camera model applied ("fail_write", "0x620").
  std::shared_ptr<sim::SimCamera> PlugCameraWith(const std::string& key, const std::string& value) {
    sim::CameraConfig config;
    EXPECT_TRUE(sim::ApplyCameraOption(config, key, value)) << key;
    return PlugCamera(config);
  }

  std::shared_ptr<sim::PlainNode> PlugPlainNode() {
    auto node = std::make_shared<sim::PlainNode>(0x000102, kCommandBase);
    m_bus->Plug(node);
    return node;
  }

  // Attaches the camera object; the camera table is built at once.
  C1394Dcam& Attach() {
    m_camera = std::make_unique<C1394Dcam>();
    EXPECT_EQ(m_camera->InitializeBus(), 1);
    m_bus->Log().Clear();
    return *m_camera;
  }

  std::vector<Transaction> Transactions() const {
    std::vector<Transaction> out;
    for (const sim::RequestLogEntry& e : m_bus->Log().Entries()) {
      if (e.code != BUSREQ_ASYNC_READ && e.code != BUSREQ_ASYNC_WRITE) continue;
      if (e.input.size() < kAsyncHeaderBytes) continue;
      Transaction t;
      t.write = e.code == BUSREQ_ASYNC_WRITE;
      t.destination = LoadLe16(e.input.data(), kAsyncOffsetDestinationId);
      t.offsetHigh = LoadLe16(e.input.data(), kAsyncOffsetOffsetHigh);
      t.offsetLow = LoadLe32(e.input.data(), kAsyncOffsetOffsetLow);
      t.length = LoadLe32(e.input.data(), kAsyncOffsetLength);
      if (t.write && e.input.size() >= kAsyncOffsetData + t.length) {
        t.data.assign(e.input.begin() + kAsyncOffsetData,
                      e.input.begin() + kAsyncOffsetData + t.length);
      }
      t.result = e.result;
      out.push_back(std::move(t));
    }
    return out;
  }

  std::vector<Transaction> Writes() const {
    std::vector<Transaction> out;
    for (Transaction& t : Transactions()) {
      if (t.write) out.push_back(std::move(t));
    }
    return out;
  }

  // Every request the camera operations sent since the log was last cleared;
  // the bus-reset watcher's wait, issued from its own thread whenever it
  // gets to it, is not theirs.
  size_t RequestCount() const {
    size_t n = 0;
    for (const sim::RequestLogEntry& e : m_bus->Log().Entries()) {
      n += e.code != BUSREQ_WAIT_BUS_RESET ? 1 : 0;
    }
    return n;
  }
  size_t TransactionCount() const { return Transactions().size(); }

  static uint64_t Command(uint32_t offset) { return kRegisterSpace + kCommandBase + offset; }

  std::unique_ptr<C1394Dcam> m_camera;
};

}  // namespace lumoxa::camtest
