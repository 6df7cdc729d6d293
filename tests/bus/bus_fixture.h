#pragma once
// The fixture of the bus tests: a simulated bus with small test units whose
// configuration ROM and registers each test chooses, a NodeTable scope of its
// own per test program, and client windows that record what is posted to them.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bus/firewire_comm.h"
#include "driver/sim/sim_bus.h"
#include "platform/byte_order.h"
#include "platform/message_window.h"
#include "platform/shared_memory.h"
#include "platform/system_info.h"
#include "tests/support/sim_bus_fixture.h"

namespace lumoxa::bustest {

constexpr uint32_t kIidcVersion = 0x000102;
constexpr uint32_t kAvcVersion = 0x010001;
constexpr uint32_t kOtherVersion = 0x014100;
constexpr uint32_t kCommandRegsEntry = 0x403C0000;  // key 0x40, quadlet offset 0x3C0000
constexpr uint32_t kCommandBase = 0x00F00000;       // 4 x 0x3C0000

// A unit with a unit directory of two quadlets (spec id, software version), a
// unit-dependent directory whose first quadlet is the command_regs_base entry,
// and a register space of quadlets that reads back what was written.
class TestUnit : public sim::SimNode {
 public:
  explicit TestUnit(uint32_t version = kIidcVersion) {
    m_directory.resize(8);
    StoreBe32(m_directory.data(), 0, 0x1200A02D);
    StoreBe32(m_directory.data(), 4, 0x13000000 | version);
    m_dependent.resize(4);
    StoreBe32(m_dependent.data(), 0, kCommandRegsEntry);
  }
  void SetDirectories(std::vector<uint8_t> directory, std::vector<uint8_t> dependent) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_directory = std::move(directory);
    m_dependent = std::move(dependent);
  }
  void SetQuadlet(uint64_t address, uint32_t bigEndianValue) {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_space[address] = bigEndianValue;
  }
  uint32_t Quadlet(uint64_t address) {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_space[address];
  }

  std::vector<uint8_t> UnitDirectory() const override {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_directory;
  }
  std::vector<uint8_t> UnitDependentDirectory() const override {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_dependent;
  }
  // Quadlet-aligned addresses that were set are readable, byte by byte.
  bool ReadBlock(uint64_t address, uint8_t* out, uint32_t length) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (uint32_t i = 0; i < length; ++i) {
      const uint64_t a = address + i;
      auto it = m_space.find(a & ~3ull);
      if (it == m_space.end()) return false;
      out[i] = static_cast<uint8_t>(it->second >> (8 * (3 - (a & 3))));
    }
    return true;
  }
  bool WriteBlock(uint64_t address, const uint8_t* data, uint32_t length) override {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (uint32_t i = 0; i < length; ++i) {
      const uint64_t a = address + i;
      uint32_t& q = m_space[a & ~3ull];
      const int shift = 8 * (3 - static_cast<int>(a & 3));
      q = (q & ~(0xFFu << shift)) | (static_cast<uint32_t>(data[i]) << shift);
    }
    return true;
  }
  sim::IsoTalk CurrentTalk() const override { return {}; }
  void RenderFrame(uint64_t, uint8_t* out, uint32_t length) override {
    std::memset(out, 0, length);
  }

 private:
  mutable std::mutex m_mutex;
  std::vector<uint8_t> m_directory;
  std::vector<uint8_t> m_dependent;
  std::map<uint64_t, uint32_t> m_space;
};

// A window of the test thread that records the private messages (WM_USER and
// above) posted or sent to it; system notices to every window are left out.
class ClientProbe {
 public:
  ClientProbe() {
    m_window = MessageWindows::Create([this](WindowHandle, uint32_t message, WParam, LParam) {
      if (message >= kMsgUser) m_messages.push_back(message);
      return intptr_t{0};
    });
  }
  ~ClientProbe() { MessageWindows::Destroy(m_window); }
  WindowHandle Window() const { return m_window; }
  const std::vector<uint32_t>& Messages() const { return m_messages; }
  size_t CountOf(uint32_t message) const {
    size_t n = 0;
    for (uint32_t m : m_messages) n += m == message ? 1 : 0;
    return n;
  }
  void Clear() { m_messages.clear(); }

 private:
  WindowHandle m_window = 0;
  std::vector<uint32_t> m_messages;
};

class BusTest : public testsupport::SimBusFixture {
 protected:
  void TearDown() override {
    MessageWindows::Pump();
    SetPlatformIdForTest(0);
    SimBusFixture::TearDown();
  }

  std::shared_ptr<TestUnit> PlugUnit(uint32_t version = kIidcVersion) {
    auto unit = std::make_shared<TestUnit>(version);
    m_bus->Plug(unit);
    return unit;
  }

  // A second holder of the NodeTable, as another process would map it.
  struct TableView {
    std::unique_ptr<SharedMemory> memory;
    uint8_t* view = nullptr;
    bool existed = false;
  };
  static TableView OpenTable() {
    TableView t;
    t.memory = SharedMemory::CreateOrOpen(NodeTable::kName, NodeTable::kBytes, &t.existed);
    if (t.memory) t.view = t.memory->Map();
    return t;
  }

  // Pumps the test thread's messages until pred holds; bounded, generously,
  // since it only runs out when the awaited thing never happens.
  static bool PumpUntil(const std::function<bool()>& pred, uint32_t timeoutMs = 30000) {
    return MessageWindows::PumpUntil(pred, timeoutMs);
  }

  // Pumps until the watchers have `pending` wait requests at the bus: a
  // watcher that is delivering a notice needs this thread to serve it first.
  bool WaitForPendingReset(size_t pending = 1) {
    return PumpUntil([&] { return m_bus->PendingRequestCount() >= pending; });
  }
};

}  // namespace lumoxa::bustest
