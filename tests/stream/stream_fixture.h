#pragma once
// A simulated bus with one isochronous talker that sends numbered frames, a
// transfer-thread list of camera threads on it, and bounded waits.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver/sim/sim_bus.h"
#include "driver/sim/sim_node.h"
#include "platform/byte_order.h"
#include "platform/driver_backend.h"
#include "protocol/request_codes.h"
#include "stream/dcam_streams.h"
#include "stream/dcam_transfer_thread.h"
#include "stream/transfer_thread_list.h"
#include "tests/support/sim_bus_fixture.h"

namespace lumoxa::testing {

// Sends frame k as: LE32 k at offset 0, then bytes (k + i) & 0xFF.
class TalkerNode : public sim::SimNode {
 public:
  std::vector<uint8_t> UnitDirectory() const override { return {}; }
  std::vector<uint8_t> UnitDependentDirectory() const override { return {}; }
  bool ReadBlock(uint64_t, uint8_t*, uint32_t) override { return false; }
  bool WriteBlock(uint64_t, const uint8_t*, uint32_t) override { return false; }

  sim::IsoTalk CurrentTalk() const override {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_talk;
  }
  void RenderFrame(uint64_t frame, uint8_t* out, uint32_t length) override {
    for (uint32_t i = 0; i < length; ++i) out[i] = static_cast<uint8_t>(frame + i);
    if (length >= 4) StoreLe32(out, 0, static_cast<uint32_t>(frame));
  }

  void Talk(int channel, uint32_t bytesPerPacket, uint32_t packetsPerFrame,
            uint64_t periodNs = 2'000'000) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_talk.talking = true;
    m_talk.channel = channel;
    m_talk.speedCode = 2;
    m_talk.bytesPerPacket = bytesPerPacket;
    m_talk.packetsPerFrame = packetsPerFrame;
    m_talk.frameBytes = bytesPerPacket * packetsPerFrame;
    m_talk.framePeriodNs = periodNs;
    ++m_talk.generation;
  }
  void Silence() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_talk.talking = false;
    ++m_talk.generation;
  }

 private:
  mutable std::mutex m_mutex;
  sim::IsoTalk m_talk;
};

// Whether a frame copied out of the ring is talker frame k, whole and intact.
inline bool IsWholeFrame(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 4) return false;
  const uint32_t k = LoadLe32(bytes.data(), 0);
  for (size_t i = 4; i < bytes.size(); ++i) {
    if (bytes[i] != static_cast<uint8_t>(k + i)) return false;
  }
  return true;
}

// Polls pred every millisecond for at most 10 seconds.
inline bool WaitUntil(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// The transfer parameters a camera passes, with the values the tests vary.
struct StreamParams {
  int32_t packetMode = 0;
  int32_t channel = 0;
  int32_t reserve = 1;
  int32_t speed = 4;
  int32_t syncMode = 2;
  int32_t bytesPerPacket = 400;
  int32_t frameBytes = 4000;
};

class StreamBusTest : public testsupport::SimBusFixture {
 protected:
  void SetUp() override { MakeBus(0x11); }

  // A bus whose host reports the given capability bits.
  void MakeBus(uint32_t hostCapabilities) {
    m_list.reset();
    sim::SimBusConfig config;
    config.hostCapabilities = hostCapabilities;
    InstallBus(config);
    m_camera = std::make_shared<TalkerNode>();
    m_device = m_bus->Plug(m_camera);
    ASSERT_GE(m_device, 0);
    m_path = m_bus->DevicePath(m_device);
    m_list = std::make_unique<TransferThreadList>(
        [] { return std::make_unique<CDcamTransferThread>(); });
  }

  void TearDown() override {
    m_list.reset();
    SimBusFixture::TearDown();
  }

  int Start(const StreamParams& p = {}) {
    IsochTransferParams params;
    params.packetModeFlag = p.packetMode;
    params.channel = p.channel;
    params.reserveFlag = p.reserve;
    params.speedFlag = p.speed;
    params.syncMode = p.syncMode;
    params.bytesPerPacket = p.bytesPerPacket;
    params.frameBytes = p.frameBytes;
    return m_list->StartIsochTransfer(m_path, params);
  }
  // StartIsochTransfer, the receiver's frame event and the ring, as a camera
  // starts its stream.
  int StartStream(const StreamParams& p = {}, int32_t slots = 5) {
    if (Start(p) != 1) return 0;
    if (DcamStreams::AttachReceiver(*m_list, p.channel, this) != 1) return 0;
    return DcamStreams::StartFrameRing(*m_list, p.channel, p.frameBytes, slots, 1);
  }
  CDcamTransferThread* Thread(int32_t channel = 0) { return DcamStreams::Find(*m_list, channel); }

  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> codes;
    for (const auto& entry : m_bus->Log().Entries()) codes.push_back(entry.code);
    return codes;
  }
  size_t Count(uint32_t code) const { return m_bus->Log().CountOf(code); }
  std::vector<uint8_t> Input(uint32_t code, size_t n = 0) const {
    auto entries = m_bus->Log().EntriesOf(code);
    return n < entries.size() ? entries[n].input : std::vector<uint8_t>{};
  }
  static uint32_t Word(const std::vector<uint8_t>& bytes, size_t offset) {
    return bytes.size() >= offset + 4 ? LoadLe32(bytes.data(), offset) : 0xDEADBEEF;
  }
  // After the list let go of everything: no handle, request or reservation left.
  void ExpectBusReleased() {
    EXPECT_TRUE(m_bus->Holdings().Empty());
    EXPECT_EQ(m_bus->PendingRequestCount(), 0u);
    EXPECT_EQ(m_bus->OpenHandleCount(), 0u);
  }

  std::shared_ptr<TalkerNode> m_camera;
  int m_device = -1;
  std::string m_path;
  std::unique_ptr<TransferThreadList> m_list;
};

}  // namespace lumoxa::testing
