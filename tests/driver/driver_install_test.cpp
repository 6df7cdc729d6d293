// Choosing and installing the driver backend from options.

#include "driver/driver_install.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "driver/sim/sim_bus.h"
#include "platform/driver_backend.h"

namespace lumoxa {
namespace {

// Runs driver installation with made-up arguments and environment variables, then judges it by the
// backend that InstalledDriverBackend() returns. That backend and the two variables outlive a
// single call, so the fixture clears the variables before each test and clears both variables and
// backend after it. Within a test nothing is reset between installs, so each successful one has to
// replace the backend before it.
class DriverInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("LUMOXA_DRIVER");
    unsetenv("LUMOXA_SIM");
  }
  void TearDown() override {
    UninstallDriver();
    unsetenv("LUMOXA_DRIVER");
    unsetenv("LUMOXA_SIM");
  }

  static bool Install(std::vector<const char*> args, std::string* error) {
    // Options start at index 1, after the program name: {"--sim", "cameras=3"} is passed with a
    // count of 3.
    args.insert(args.begin(), "program");
    return InstallDriverFromOptions(static_cast<int>(args.size()), args.data(), error);
  }

  // Devices on the installed simulated bus; -1 when none is installed.
  static int SimulatedDevices() {
    // The cast also gives null for a backend of another kind, so -1 stays distinct from 0, a
    // simulator with no cameras.
    auto bus = std::dynamic_pointer_cast<sim::SimBus>(InstalledDriverBackend());
    return bus ? static_cast<int>(bus->PluggedDevices().size()) : -1;
  }
};

TEST_F(DriverInstallTest, TheSimulatorIsTheDefaultAndTakesItsOptions) {
  std::string error;
  ASSERT_TRUE(Install({}, &error)) << error;
  EXPECT_EQ(SimulatedDevices(), 1);
  ASSERT_TRUE(Install({"--sim", "cameras=3"}, &error)) << error;
  EXPECT_EQ(SimulatedDevices(), 3);
  // Only the first "=" ends the option's name; the value is "cameras=2".
  ASSERT_TRUE(Install({"--driver=sim", "--sim=cameras=2"}, &error)) << error;
  EXPECT_EQ(SimulatedDevices(), 2);
}

TEST_F(DriverInstallTest, TheCommandLineWinsOverTheEnvironment) {
  setenv("LUMOXA_SIM", "cameras=4", 1);
  std::string error;
  ASSERT_TRUE(Install({}, &error)) << error;
  EXPECT_EQ(SimulatedDevices(), 4);
  // LUMOXA_SIM still asks for 4, so 0 can only come from the argument.
  ASSERT_TRUE(Install({"--sim", "cameras=0"}, &error)) << error;
  EXPECT_EQ(SimulatedDevices(), 0);
  setenv("LUMOXA_DRIVER", "nosuchdriver", 1);
  EXPECT_FALSE(Install({}, &error));
  ASSERT_TRUE(Install({"--driver", "sim"}, &error)) << error;
}

TEST_F(DriverInstallTest, AnUnknownBackendOrBadOptionsInstallNothing) {
  std::string error;
  EXPECT_FALSE(Install({"--driver", "nosuchdriver"}, &error));
  EXPECT_NE(error.find("nosuchdriver"), std::string::npos) << error;
  EXPECT_EQ(InstalledDriverBackend(), nullptr);
  EXPECT_FALSE(Install({"--sim", "cameras=11"}, &error));
  EXPECT_NE(error.find("simulator options"), std::string::npos) << error;
  EXPECT_EQ(InstalledDriverBackend(), nullptr);
  EXPECT_FALSE(InstallDriver("", "camera0.vendor.0x2=1", &error)) << "a preset the camera refuses";
  EXPECT_EQ(InstalledDriverBackend(), nullptr);
}

TEST_F(DriverInstallTest, UninstallLeavesNoBackend) {
  std::string error;
  ASSERT_TRUE(InstallDriver("sim", "", &error)) << error;
  EXPECT_NE(InstalledDriverBackend(), nullptr);
  // TearDown uninstalls again, so a repeated call with nothing installed has to be harmless.
  UninstallDriver();
  EXPECT_EQ(InstalledDriverBackend(), nullptr);
}

}  // namespace
}  // namespace lumoxa
