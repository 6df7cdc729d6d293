// lumoxa-bus: attaches to the (simulated) bus as the viewer does, lists the
// IIDC cameras found with their device index and command-register base, and
// reads a few of their registers, printing "key: value" lines.
//
//   lumoxa-bus [--sim OPTIONS]     (or LUMOXA_SIM=OPTIONS; default: one camera)

#include <cstdio>
#include <string>

#include "camera/c1394_dcam.h"
#include "camera/camera_connection.h"
#include "driver/driver_install.h"
#include "platform/byte_order.h"
#include "platform/message_window.h"
#include "protocol/iidc_registers.h"
#include "protocol/request_layouts.h"

namespace {

using lumoxa::C1394Dcam;

// One register to print: its label and its offset from the camera's command base, not a full bus
// address.
struct Register {
  const char* name;
  uint32_t offset;
};

// Command registers worth a look: what the camera offers and what it is set to.
constexpr Register kRegisters[] = {
    {"V_FORMAT_INQ", lumoxa::iidc::kVFormatInq},     {"V_MODE_INQ_0", lumoxa::iidc::kVModeInq0},
    {"BASIC_FUNC_INQ", lumoxa::iidc::kBasicFuncInq}, {"CUR_V_FRM_RATE", lumoxa::iidc::kCurVFrmRate},
    {"CUR_V_MODE", lumoxa::iidc::kCurVMode},         {"CUR_V_FORMAT", lumoxa::iidc::kCurVFormat},
    {"ISO_CHANNEL", lumoxa::iidc::kIsoChannel},      {"ISO_EN", lumoxa::iidc::kIsoEn},
};

// Prints one camera's lines, going as far as the camera allows. The index and base are printed
// before the device is selected, so they appear even when selecting fails. Selecting comes before
// the path, node and register reads, which concern the selected device.
void PrintCamera(C1394Dcam& camera, uint32_t index) {
  const int32_t device = camera.CameraDeviceIndex(index);
  const uint32_t base = camera.CameraCommandBase(index);
  std::printf("camera%u.device_index: %d\n", index, device);
  std::printf("camera%u.command_base: 0x%08X\n", index, base);
  if (camera.SelectDevice(device) == 0) {
    return;
  }
  std::printf("camera%u.path: %s\n", index, camera.SelectedDevicePath().c_str());
  const uint32_t node = camera.GetNodeNumber(0);
  std::printf("camera%u.node: %u\n", index, node);
  // Without a command base there is no address to form for the registers, so the camera's output
  // ends with its node.
  if (base == C1394Dcam::kNoCommandBase) {
    return;
  }
  for (const Register& reg : kRegisters) {
    uint8_t quadlet[4] = {};
    // The low address is the sum of the register space's start, this camera's base and the
    // register's offset. A failed read gets its own line and the loop goes on, so one bad register
    // does not hide the others.
    const uint32_t got = camera.AsyncRead(
        quadlet, 4, lumoxa::kLocalBus, static_cast<uint16_t>(node),
        lumoxa::iidc::kRegisterSpaceHigh, lumoxa::iidc::kRegisterSpaceLow + base + reg.offset);
    if (got == 4) {
      // The quadlet arrives high byte first: the bytes 80 00 00 01 print as 0x80000001 whatever
      // the host's byte order.
      std::printf("camera%u.%s: 0x%08X\n", index, reg.name, lumoxa::LoadBe32(quadlet));
    } else {
      std::printf("camera%u.%s: read failed\n", index, reg.name);
    }
  }
}

}  // namespace

constexpr const char* kUsage =
    "usage: lumoxa-bus [--driver NAME] [--sim OPTIONS]\n"
    "Lists the devices and IIDC cameras on the bus with their command-register\n"
    "bases and a few registers, as \"key: value\" lines.\n"
    "  --driver NAME   the driver backend (sim)\n"
    "  --sim OPTIONS   the simulator's option string (or LUMOXA_SIM)\n"
    "  --help          this text\n"
    "Exit codes: 0 success; 1 the bus could not be opened; 2 bad command line.\n";

// True when every argument is one this program knows; the driver options
// are read again by the driver seam.
bool CheckArguments(int argc, char** argv, bool* help) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // The loop goes on after a help request, so an unknown option later on the line still ends in
    // exit code 2.
    if (arg == "--help" || arg == "-h") {
      *help = true;
    } else if (arg == "--driver" || arg == "--sim") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "lumoxa-bus: missing value for %s\n", arg.c_str());
        return false;
      }
      // Steps over the value so that it is not checked as an option: in "--sim --help" the second
      // word is the value and no help is shown.
      ++i;
    } else if (arg.rfind("--driver=", 0) != 0 && arg.rfind("--sim=", 0) != 0) {
      // The form with an equals sign carries its value in the same argument; rfind at position 0
      // accepts it by prefix alone.
      std::fprintf(stderr, "lumoxa-bus: unknown option: %s\n", arg.c_str());
      return false;
    }
  }
  return true;
}

int main(int argc, char** argv) {
  bool help = false;
  if (!CheckArguments(argc, argv, &help)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  std::string error;
  // The driver has to be in place before the camera object is made. A failure here counts as a bad
  // command line, not as a bus that could not be opened.
  if (!lumoxa::InstallDriverFromOptions(argc, argv, &error)) {
    std::fprintf(stderr, "lumoxa-bus: %s\n", error.c_str());
    return 2;
  }
  int result = 0;
  {
    // The inner block destroys the camera object before UninstallDriver runs, on the failure path
    // as well.
    C1394Dcam camera;
    if (camera.InitializeBus() != 1) {
      std::fprintf(stderr, "lumoxa-bus: %s\n", lumoxa::CameraConnection::kInitFailedMessage);
      result = 1;
    } else {
      // There is no message loop in this program, so pending messages are handled here, before the
      // counts are read, and once more after the bus is closed.
      lumoxa::MessageWindows::Pump();
      std::printf("devices: %u\n", camera.DeviceCount());
      // With no device on the bus the host's node is not asked for, and the line reads 65535.
      std::printf("host_node: %u\n", camera.DeviceCount() > 0 ? camera.GetNodeNumber(1) : 0xFFFFu);
      const uint32_t cameras = camera.GetCameraCount();
      std::printf("cameras: %u\n", cameras);
      for (uint32_t i = 0; i < cameras; ++i) {
        PrintCamera(camera, i);
      }
      camera.CloseBus();
      lumoxa::MessageWindows::Pump();
    }
  }
  lumoxa::UninstallDriver();
  return result;
}
