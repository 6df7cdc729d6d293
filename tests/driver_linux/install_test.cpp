// Choosing the Linux backend: by name through the driver seam, the message
// for nodes the user may not open, and lumoxa-grab's whole run over it with
// the same results as on the simulator.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "driver/driver_install.h"
#include "driver/linux/linux_driver.h"
#include "driver/sim/plain_node.h"
#include "driver/sim/test_scene.h"
#include "platform/byte_order.h"
#include "platform/device_interfaces.h"
#include "platform/guid.h"
#include "tests/driver_linux/linux_fixture.h"
#include "tools/lumoxa-grab/grab_options.h"
#include "tools/lumoxa-grab/grab_session.h"

namespace lumoxa::linux_fw {
namespace {

class InstallTest : public LinuxBusTest {
 protected:
  void SetUp() override {
    LinuxBusTest::SetUp();
    SetProcessKernel(m_kernel);
    m_dir = std::filesystem::temp_directory_path() /
            ("lumoxa-linux-test-" + std::to_string(getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(m_dir);
  }
  void TearDown() override {
    UninstallDriver();
    SetProcessKernel(nullptr);
    std::filesystem::remove_all(m_dir);
    LinuxBusTest::TearDown();
  }

  std::filesystem::path m_dir;
};

TEST_F(InstallTest, TheLinuxBackendIsChosenByNameAndShowsTheNodesDevices) {
  const std::string path = PlugCamera();
  std::string error;
  const char* argv[] = {"program", "--driver", "linux"};
  ASSERT_TRUE(InstallDriverFromOptions(3, argv, &error)) << error;
  EXPECT_NE(std::dynamic_pointer_cast<LinuxBus>(InstalledDriverBackend()), nullptr);
  EXPECT_TRUE(DeviceInterfaces::IsPresent(BusDriverInterfaceClass(), path));
}

TEST_F(InstallTest, OnlyNodesTheUserMayNotOpenFailTheInstallWithWhatToDo) {
  const std::string path = PlugCamera();
  m_kernel->Deny(path, true);
  std::string error;
  EXPECT_FALSE(InstallDriver("linux", "", &error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("permission denied"), std::string::npos) << error;
  EXPECT_EQ(InstalledDriverBackend(), nullptr);
}

// lumoxa-grab's run with --driver linux: the camera's bars in the BMP it
// writes, as on the simulator.
TEST_F(InstallTest, LumoxaGrabOverTheKernelDevicesSavesTheCamerasBars) {
  PlugCamera();
  GrabOptions options;
  options.driver = "linux";
  options.frames = 10;
  options.vendorWrites.push_back({0xDC, 0x82000000u});  // the colour bars
  options.bmpPath = (m_dir / "bars.bmp").string();
  std::ostringstream out, err;
  GrabSession session(options, out, err);
  ASSERT_EQ(session.Run(), GrabSession::kExitOk) << out.str() << err.str();
  // At least the frames asked for: on a loaded machine one or two more may
  // arrive between the grab's last look and its stop.
  const size_t at = out.str().find("frames received: ");
  ASSERT_NE(at, std::string::npos) << out.str();
  EXPECT_GE(std::stoi(out.str().substr(at + 17)), 10) << out.str();

  std::ifstream in(options.bmpPath, std::ios::binary);
  const std::string bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bmp.size(), 54u);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(bmp.data());
  const uint32_t pixels = LoadLe32(bytes, 10);
  const int32_t width = static_cast<int32_t>(LoadLe32(bytes, 18));
  const int32_t height = static_cast<int32_t>(LoadLe32(bytes, 22));
  ASSERT_EQ(width, 640);
  ASSERT_EQ(height, 480);
  const size_t stride = (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
  ASSERT_GE(bmp.size(), pixels + stride * static_cast<size_t>(height));
  const uint8_t* row = bytes + pixels + stride * 240;
  for (int bar = 0; bar < 8; ++bar) {
    const uint8_t* pixel = row + 3 * (bar * 80 + 40);
    const uint8_t* rgb = sim::TestScene::kBarColours[bar];
    EXPECT_NEAR(pixel[2], rgb[0], 3) << "bar " << bar << " red";
    EXPECT_NEAR(pixel[1], rgb[1], 3) << "bar " << bar << " green";
    EXPECT_NEAR(pixel[0], rgb[2], 3) << "bar " << bar << " blue";
  }
}

}  // namespace
}  // namespace lumoxa::linux_fw

namespace lumoxa::linux_fw {
namespace {

// lumoxa-grab --driver linux on a machine without a usable camera says
// why plainly and fails with 1: no FireWire device at all besides the
// host controller, or devices that are no IIDC camera.
TEST_F(InstallTest, LumoxaGrabOverLinuxWithoutACameraSaysWhyAndFails) {
  struct Case {
    const char* what;
    bool plainNode;
    const char* says;
  };
  const Case cases[] = {
      {"only the host controller", false, "no FireWire device"},
      {"a device that is no camera", true, "no IIDC camera"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.plainNode) m_kernel->Plug(std::make_shared<sim::PlainNode>(0x010001));
    GrabOptions options;
    options.driver = "linux";
    options.frames = 1;
    options.bmpPath = (m_dir / "none.bmp").string();
    std::ostringstream out, err;
    GrabSession session(options, out, err);
    EXPECT_EQ(session.Run(), GrabSession::kExitFailed) << out.str() << err.str();
    EXPECT_NE(err.str().find(c.says), std::string::npos) << err.str();
    EXPECT_EQ(err.str().find("The camera is not connected"), std::string::npos) << err.str();
  }
}

}  // namespace
}  // namespace lumoxa::linux_fw

namespace lumoxa::linux_fw {
namespace {

// lumoxa-grab --list over the kernel's devices: each node, what it is and
// why it is or is not usable, beside the cameras the camera object found.
TEST_F(InstallTest, LumoxaGrabListShowsEachNodeAndWhyItIsOrIsNotUsable) {
  const std::string camera = PlugCamera();
  const std::string plain = m_kernel->Plug(std::make_shared<sim::PlainNode>(0x010001));
  GrabOptions options;
  options.driver = "linux";
  options.list = true;
  std::ostringstream out, err;
  GrabSession session(options, out, err);
  ASSERT_EQ(session.Run(), GrabSession::kExitOk) << out.str() << err.str();
  const std::string text = out.str();
  EXPECT_NE(text.find("cameras: 1\n"), std::string::npos) << text;
  EXPECT_NE(text.find("node: /dev/fw0: the host controller's own node, not a camera\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("node: " + camera +
                      ": Velmora Lumoxa, units 0x00a02d:0x000102: an IIDC "
                      "camera, usable\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("node: " + plain + ": "), std::string::npos) << text;
}

// Without --driver the kernel's devices are chosen when /dev shows a
// camera, even one the user may not open (whose message tells the fix),
// and not for a host controller alone or devices that are no camera.
TEST_F(InstallTest, TheKernelsDevicesAreChosenByThemselvesOnlyForACamera) {
  const char* argv[] = {"program"};
  std::string error;
  ASSERT_TRUE(InstallDriverFromOptions(1, argv, &error)) << error;
  EXPECT_EQ(std::dynamic_pointer_cast<LinuxBus>(InstalledDriverBackend()), nullptr);
  m_kernel->Plug(std::make_shared<sim::PlainNode>(0x010001));
  ASSERT_TRUE(InstallDriverFromOptions(1, argv, &error)) << error;
  EXPECT_EQ(std::dynamic_pointer_cast<LinuxBus>(InstalledDriverBackend()), nullptr);
  const std::string camera = PlugCamera();
  m_kernel->Deny(camera, true);
  EXPECT_FALSE(InstallDriverFromOptions(1, argv, &error)) << "a camera the user may not open";
  EXPECT_NE(error.find(camera + ": permission denied"), std::string::npos) << error;
  m_kernel->Deny(camera, false);
  ASSERT_TRUE(InstallDriverFromOptions(1, argv, &error)) << error;
  EXPECT_NE(std::dynamic_pointer_cast<LinuxBus>(InstalledDriverBackend()), nullptr);
}

}  // namespace
}  // namespace lumoxa::linux_fw
