// The option string of the simulated bus and the bus it builds.

#include "driver/sim/sim_options.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "driver/sim/bus_requests.h"
#include "driver/sim/default_bus.h"
#include "driver/sim/plain_node.h"
#include "driver/sim/sim_bus.h"
#include "driver/sim/sim_camera.h"
#include "platform/byte_order.h"
#include "platform/driver_backend.h"
#include "platform/error_codes.h"
#include "tests/sim/camera_probe.h"

namespace lumoxa::sim {
namespace {

// An option string passes through two stages here. Parse checks the general keys and splits the
// camera items without judging their names; CreateSimBus then hands those items to the camera
// factory or model, which may refuse them. Errors in camera options therefore show up only when
// the bus is built, and several tests expect Parse to succeed and CreateSimBus to fail on the same
// text. The camera factory is shared state outside the options and has to be reset after use.
TEST(SimOptionsTest, KeysSetTheirFields) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(o.Parse(
      "cameras=2,hostcaps=0x01,renumber=1,log=/tmp/bus.log,logmax=50,plain=0x010001+0x014100",
      &error))
      << error;
  EXPECT_EQ(o.cameras, 2);
  EXPECT_EQ(o.hostCapabilities, 0x01u);
  EXPECT_TRUE(o.renumber);
  EXPECT_EQ(o.logPath, "/tmp/bus.log");
  EXPECT_EQ(o.logMax, 50u);
  // Commas separate items, so a list inside one item uses plus signs.
  EXPECT_EQ(o.plainNodes, (std::vector<uint32_t>{0x010001, 0x014100}));
}

TEST(SimOptionsTest, CameraItemsAreKeptForTheCameraModel) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(o.Parse(
      "cameras=2,camera1=noformat7+vendor,camera.one_push_ms=10,camera0.base=0x400000", &error))
      << error;
  // The first item holds two names and so yields two options; with the other two items that makes
  // four, in the order written.
  ASSERT_EQ(o.cameraOptions.size(), 4u);
  EXPECT_EQ(o.cameraOptions[0].camera, 1);
  EXPECT_EQ(o.cameraOptions[0].key, "noformat7");
  // A bare name can be negated, whereas the key=value form, as in camera0.base below, cannot.
  EXPECT_TRUE(o.cameraOptions[0].negatable);
  EXPECT_EQ(o.cameraOptions[1].key, "vendor");
  // An item without a camera number gets -1 and applies to every camera.
  EXPECT_EQ(o.cameraOptions[2].camera, -1);
  EXPECT_EQ(o.cameraOptions[2].key, "one_push_ms");
  EXPECT_EQ(o.cameraOptions[2].value, "10");
  EXPECT_EQ(o.cameraOptions[3].camera, 0);
  EXPECT_FALSE(o.cameraOptions[3].negatable);
}

TEST(SimOptionsTest, MalformedItemsAreRejectedAndChangeNothing) {
  // Each text breaks one rule: 0x1FFFFFFFF needs 33 bits, 0x1000000 needs 25, 1++2 has an empty
  // part, and camera01 has a leading zero. The last one starts with a good item, which does not
  // save the string.
  const char* bad[] = {"cameras=11",      "cameras=-1", "cameras=two",    "hostcaps=0x1FFFFFFFF",
                       "renumber=2",      "log",        "log=",           "logmax=0",
                       "plain=0x1000000", "plain=1++2", "camera10=x",     "camera01=x",
                       "camera1=",        "camera1.=1", "cameraX.base=1", "bogus=1",
                       "cameras=1,bogus"};
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    SimOptions o;
    std::string error;
    EXPECT_FALSE(o.Parse(text, &error));
    EXPECT_FALSE(error.empty());
    // 1 is the default, so a rejected count such as 11 must not have reached the field.
    EXPECT_EQ(o.cameras, 1);
    EXPECT_TRUE(o.cameraOptions.empty());
  }
}

TEST(SimOptionsTest, TheCommandLineWinsOverTheEnvironment) {
  ::setenv(SimOptions::kEnvironmentVariable, "cameras=3", 1);
  const char* none[] = {"prog"};
  // The variable stays set through the next two calls as well, so those show the argument winning
  // in both its joined and its separate form.
  EXPECT_EQ(SimOptions::TextFrom(1, none), "cameras=3");
  const char* joined[] = {"prog", "--sim=cameras=2"};
  EXPECT_EQ(SimOptions::TextFrom(2, joined), "cameras=2");
  const char* apart[] = {"prog", "--sim", "cameras=0"};
  EXPECT_EQ(SimOptions::TextFrom(3, apart), "cameras=0");
  ::unsetenv(SimOptions::kEnvironmentVariable);
  // With neither source the text is empty, which the options take as all defaults.
  EXPECT_EQ(SimOptions::TextFrom(1, none), "");
}

class CameraFactoryTest : public ::testing::Test {
 protected:
  // The factory outlives the test that sets it, and the lambda below refers to that test's locals.
  // Resetting it also gives later tests the built-in camera model back.
  void TearDown() override { SetCameraFactory(nullptr); }
};

TEST_F(CameraFactoryTest, TheFactoryGetsEachCamerasOptionsAndCanRejectThem) {
  std::vector<std::pair<int, std::vector<std::string>>> calls;
  SetCameraFactory([&](int index, const std::vector<CameraOption>& options,
                       std::string* error) -> std::shared_ptr<SimNode> {
    std::vector<std::string> keys;
    for (const auto& o : options) keys.push_back(o.key + "=" + o.value);
    calls.emplace_back(index, keys);
    for (const auto& o : options)
      if (o.key == "reject") {
        // A null node makes CreateSimBus fail, and this text is passed on to its caller.
        if (error) *error = "rejected";
        return nullptr;
      }
    return std::make_shared<PlainNode>();
  });
  SimOptions o;
  // camera.a goes to both cameras and camera1=b only to the second, where the bare name b gets the
  // value 1.
  ASSERT_TRUE(o.Parse("cameras=2,camera.a=1,camera1=b,plain=0x010001", nullptr));
  std::string error;
  auto bus = CreateSimBus(o, &error);
  ASSERT_TRUE(bus) << error;
  // Two cameras and one plain node; the factory is called for the cameras alone, hence two calls.
  EXPECT_EQ(bus->PluggedDevices().size(), 3u);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].second, (std::vector<std::string>{"a=1"}));
  EXPECT_EQ(calls[1].second, (std::vector<std::string>{"a=1", "b=1"}));

  SimOptions rejected;
  ASSERT_TRUE(rejected.Parse("camera0=reject", nullptr));
  EXPECT_FALSE(CreateSimBus(rejected, &error));
  EXPECT_EQ(error, "rejected");
  SimOptions absent;
  // Parse accepts an option for camera 3, but with one camera there is nothing to give it to, so
  // building the bus fails.
  ASSERT_TRUE(absent.Parse("cameras=1,camera3.a=1", nullptr));
  EXPECT_FALSE(CreateSimBus(absent, &error));
}

TEST(DefaultBusTest, TheDefaultBusHoldsOneLumoxaCamera) {
  auto bus = CreateDefaultBus();
  ASSERT_TRUE(bus);
  ASSERT_EQ(bus->PluggedDevices().size(), 1u);
  auto node = bus->Node(0);
  ASSERT_TRUE(node);
  const auto unit = node->UnitDirectory();
  ASSERT_GE(unit.size(), 8u);
  // A directory entry is a big-endian quadlet with its key in the top byte; the mask leaves the
  // 24-bit value of the second entry.
  EXPECT_EQ(LoadBe32(unit.data(), 4) & 0xFFFFFF, 0x000102u);
}

TEST(DefaultBusTest, CameraOptionsReachTheCameraModel) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(o.Parse("cameras=2,camera1.base=0x400000,camera0=noformat7", &error)) << error;
  auto bus = CreateSimBus(o, &error);
  ASSERT_TRUE(bus) << error;
  const auto dependent = bus->Node(1)->UnitDependentDirectory();
  ASSERT_GE(dependent.size(), 4u);
  // The directory stores the base in quadlets, not bytes: 0x400000 / 4 = 0x100000.
  EXPECT_EQ(LoadBe32(dependent.data(), 0) & 0xFFFFFF, 0x400000u / 4);
  SimOptions bad;
  ASSERT_TRUE(bad.Parse("camera0=nosuchvariant", &error));
  EXPECT_FALSE(CreateSimBus(bad, &error));
  EXPECT_NE(error.find("nosuchvariant"), std::string::npos);
}

TEST(DefaultBusTest, PresetRegistersAreTheCamerasStartingValues) {
  SimOptions o;
  std::string error;
  ASSERT_TRUE(
      o.Parse("cameras=2,camera0.vendor.0xDC=0x82000000,camera1.reg.0x608=0xE0000000,"
              "camera1.reg.0x604=0",
              &error))
      << error;
  auto bus = CreateSimBus(o, &error);
  ASSERT_TRUE(bus) << error;
  // Node returns the general node type; the probes and the scene settings need the camera itself.
  auto first = std::dynamic_pointer_cast<SimCamera>(bus->Node(0));
  auto second = std::dynamic_pointer_cast<SimCamera>(bus->Node(1));
  ASSERT_TRUE(first && second);
  testing::CameraProbe firstProbe(*first);
  testing::CameraProbe secondProbe(*second);
  EXPECT_EQ(firstProbe.Vendor(0xDC), 0x82000000u) << "BAR on (presence bit 31 reads set)";
  // The preset must act like a register write and change the picture settings, not merely read
  // back.
  EXPECT_TRUE(first->CurrentSceneSettings().colourBars);
  // Without the preset only the presence bit is set: 0x82000000 less 0x02000000.
  EXPECT_EQ(secondProbe.Vendor(0xDC), 0x80000000u) << "only camera 0 has the preset";
  EXPECT_EQ(secondProbe.Command(0x608), 0xE0000000u) << "Format_7";
  EXPECT_EQ(secondProbe.Command(0x604), 0u);
}

// Parse keeps register offsets and values as text, so all four strings pass it, even the one whose
// value is no number. They fail when the camera applies them; offset 0x2, for one, is not a
// multiple of four.
TEST(DefaultBusTest, APresetWhereTheCameraHasNoWritableRegisterIsRefused) {
  for (const char* text : {"camera0.reg.0x100=1", "camera0.vendor.0x200=1", "camera0.vendor.0x2=1",
                           "camera0.reg.0xDC=garbage"}) {
    SCOPED_TRACE(text);
    SimOptions o;
    std::string error;
    ASSERT_TRUE(o.Parse(text, &error)) << error;
    EXPECT_FALSE(CreateSimBus(o, &error));
    EXPECT_FALSE(error.empty());
  }
}

// A stall leaves the named requests of that camera's handles pending until a
// cancel; other cameras and other requests are answered.
TEST(DefaultBusTest, AStallOptionLeavesTheNamedRequestsOfThatCameraUnanswered) {
  SimOptions o;
  std::string error;
  // Request names are accepted with or without the BUSREQ_ prefix.
  ASSERT_TRUE(o.Parse("cameras=2,camera0.stall=NODE_ADDRESS+BUSREQ_LOCAL_READ", &error)) << error;
  auto bus = CreateSimBus(o, &error);
  ASSERT_TRUE(bus) << error;
  for (int device : {0, 1}) {
    std::unique_ptr<DriverFile> file;
    // The driver file is opened on the bus itself, so no backend has to be installed and each
    // request object can be inspected after Submit.
    ASSERT_EQ(bus->Open(bus->DevicePath(device), &file), kErrorSuccess);
    for (uint32_t code : {BUSREQ_NODE_ADDRESS, BUSREQ_LOCAL_READ, BUSREQ_HOST_INFO}) {
      std::vector<uint8_t> buffer(32);
      if (code == BUSREQ_HOST_INFO) StoreLe32(buffer.data(), 4, 2);
      auto request = std::make_shared<IoRequest>(code, buffer.data(), 28);
      // True for two of the six combinations: device 0 with either named code.
      const bool stalled = device == 0 && code != BUSREQ_HOST_INFO;
      EXPECT_EQ(file->Submit(request), stalled ? kErrorIoPending : kErrorSuccess)
          << RequestName(code) << " on device " << device;
      // Cancelling ends a stalled request as aborted but must leave the result of an answered one
      // alone.
      file->CancelAll();
      EXPECT_EQ(request->Result(), stalled ? kErrorOperationAborted : kErrorSuccess);
    }
    EXPECT_EQ(bus->PendingRequestCount(), 0u);
  }
  // An unknown name, an empty name after the plus sign and an empty value. Parse lets all three
  // through, though it rejects camera1= without a key.
  for (const char* bad : {"camera0.stall=NOTHING", "camera0.stall=LISTEN+", "camera.stall="}) {
    SimOptions b;
    ASSERT_TRUE(b.Parse(bad, &error)) << bad;
    EXPECT_FALSE(CreateSimBus(b, &error)) << bad;
    EXPECT_NE(error.find("stall"), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace lumoxa::sim
