#pragma once
// The base of the test fixtures that run on the simulated bus: for each test a
// fresh bus installed as the process's driver backend, a NodeTable scope of
// the test program's own (so that programs running side by side never share
// one), and the backend taken away again after the test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "driver/sim/sim_bus.h"
#include "platform/driver_backend.h"
#include "platform/message_window.h"
#include "platform/shared_memory.h"

namespace lumoxa::testsupport {

class SimBusFixture : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SharedMemory::SetScope(std::string(program_invocation_short_name) + "." +
                           std::to_string(getpid()));
  }

  void SetUp() override { InstallBus(sim::SimBusConfig{}); }

  // Serves what is still posted to the test's windows, then uninstalls the bus.
  void TearDown() override {
    MessageWindows::Pump();
    InstallDriverBackend(nullptr);
    m_bus.reset();
  }

  // Replaces the installed bus with a new one of this configuration, its
  // request log kept in memory for the test to read.
  void InstallBus(sim::SimBusConfig config) {
    InstallDriverBackend(nullptr);
    if (config.logEntries == 0) config.logEntries = sim::RequestLog::kTestEntries;
    m_bus = sim::SimBus::Create(config);
    InstallDriverBackend(m_bus);
  }

  std::shared_ptr<sim::SimBus> m_bus;
};

}  // namespace lumoxa::testsupport
