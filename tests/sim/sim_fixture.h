#pragma once
// A simulated bus installed as the driver backend, with plain nodes plugged,
// and small helpers that issue requests through device handles as the
// program does.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "driver/sim/bus_requests.h"
#include "driver/sim/plain_node.h"
#include "driver/sim/sim_bus.h"
#include "platform/byte_order.h"
#include "platform/device_handle.h"
#include "platform/driver_backend.h"
#include "platform/error_codes.h"
#include "platform/event.h"

namespace lumoxa::sim::testing {

constexpr uint32_t kCommandBase = 0xF00000;
constexpr uint64_t kCommandAddress = PlainNode::kRegisterSpace + kCommandBase;
constexpr uint32_t kWaitMs = 5000;  // bound of every wait for a completion

class SimBusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config.logEntries = RequestLog::kTestEntries;  // the tests read the bus traffic
    bus = SimBus::Create(config);
    InstallDriverBackend(bus);
  }
  void TearDown() override {
    InstallDriverBackend(nullptr);
    bus.reset();
  }

  // A plain IIDC node with a few registers at the command base.
  std::shared_ptr<PlainNode> PlugCamera(int* index = nullptr) {
    auto node = std::make_shared<PlainNode>(0x000102, kCommandBase);
    for (uint32_t i = 0; i < 4; ++i) node->Poke(kCommandAddress + 0x600 + 4 * i, 0x11223344u + i);
    int at = bus->Plug(node);
    if (index) *index = at;
    return node;
  }

  // One per-call request on a plain handle; the buffer is input and output.
  int32_t PerCall(int device, uint32_t code, std::vector<uint8_t>& buffer,
                  uint32_t* bytes = nullptr) {
    DeviceHandle handle;
    int32_t rc = handle.Open(bus->DevicePath(device), false);
    if (rc != kErrorSuccess) return rc;
    uint32_t got = 0;
    rc = handle.Control(code, buffer.empty() ? nullptr : buffer.data(),
                        static_cast<uint32_t>(buffer.size()), &got, nullptr);
    if (bytes) *bytes = got;
    return rc;
  }

 public:
  static std::vector<uint8_t> AsyncBuffer(uint16_t node, uint64_t address, uint32_t length) {
    std::vector<uint8_t> b(40 + length, 0);
    StoreLe32(b.data(), 0, 1);
    StoreLe32(b.data(), 4, 1);
    StoreLe16(b.data(), 8, static_cast<uint16_t>(0x3FF << 6 | (node & 0x3F)));
    StoreLe16(b.data(), 12, static_cast<uint16_t>(address >> 32));
    StoreLe32(b.data(), 16, static_cast<uint32_t>(address));
    StoreLe32(b.data(), 20, length);
    return b;
  }

  static std::vector<uint8_t> Words(std::initializer_list<uint32_t> words, size_t size = 0) {
    std::vector<uint8_t> b(std::max(size, words.size() * 4), 0);
    size_t at = 0;
    for (uint32_t w : words) {
      StoreLe32(b.data(), at, w);
      at += 4;
    }
    return b;
  }

 protected:
  SimBusConfig config;
  std::shared_ptr<SimBus> bus;
};

// An overlapped request left pending, with its own event.
struct PendingRequest {
  PendingRequest() : event(true, false), record(&event) {}
  int32_t Issue(DeviceHandle& handle, uint32_t code, std::vector<uint8_t>& buffer) {
    data = &buffer;
    return handle.Control(code, buffer.empty() ? nullptr : buffer.data(),
                          static_cast<uint32_t>(buffer.size()), nullptr, &record);
  }
  bool Wait(uint32_t ms = kWaitMs) { return event.Wait(ms) == kWaitObject0; }
  Event event;
  Overlapped record;
  std::vector<uint8_t>* data = nullptr;
};

}  // namespace lumoxa::sim::testing
