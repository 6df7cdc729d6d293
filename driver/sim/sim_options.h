#pragma once
// The option string that configures the simulated bus, from the environment
// variable LUMOXA_SIM or the command-line option --sim=TEXT (--sim TEXT); the
// command line wins. Items are separated by commas; each is key=value or a
// bare key (value 1). Numbers are decimal or 0x hex; flags take 1/0.
//
//   cameras=N           Lumoxa cameras on the bus, 0 to 10 (default 1)
//   plain=V[+V...]      also plug plain nodes (not cameras) whose unit software
//                       version is V, e.g. plain=0x010001+0x014100
//   hostcaps=X          host capability flags of BUSREQ_HOST_INFO (default
//                       0x11: 0x01 packet mode, 0x10 header count)
//   renumber=F          a bus reset renumbers the device nodes 0, 1, ...
//   log=PATH            also write the request log to PATH, one line per
//                       request: name, input bytes in hex, result
//   logmax=N            request log entries kept in memory (default none)
//   camera.KEY=VALUE    camera option for every camera
//   cameraN.KEY=VALUE   camera option for camera N (0 = the first)
//   cameraN=W[+W...]    camera flags for camera N: each word W is the camera
//                       option W=1, and noW is W=0 (camera1=noformat7)
//
// Camera option keys belong to the camera model (ApplyCameraOption in
// camera_config.h): base, bogus_base, rom, vendor, format7, fail_read,
// fail_write, short_total_bytes, zero_unit, zero_packet_unit, one_push_ms;
// and stall=NAME[+NAME...], which belongs to the bus: the named requests on
// the camera's handles are never answered (ASYNC_READ, LISTEN, STOP, ..., with
// or without BUSREQ_) until they are cancelled or their handle closes.
// They are checked when the bus is built (CreateSimBus), not when parsed.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/sim/request_log.h"

namespace lumoxa::sim {

struct CameraOption {
  int camera = -1;  // -1: every camera
  std::string key;
  std::string value;
  bool negatable = false;  // a bare word of cameraN=W: "noW" may mean W=0
};

class SimOptions {
 public:
  static constexpr const char* kEnvironmentVariable = "LUMOXA_SIM";
  static constexpr int kMaxCameras = 10;

  // Adds the items of `text` to these options. False with *error naming the
  // item when one is malformed or its key unknown; the options are then
  // unchanged.
  bool Parse(std::string_view text, std::string* error);
  // The option text of the command line, else of the environment; "" if none.
  static std::string TextFrom(int argc, const char* const* argv);

  int cameras = 1;
  std::vector<uint32_t> plainNodes;  // unit software versions
  uint32_t hostCapabilities = 0x11;
  bool renumber = false;
  std::string logPath;
  size_t logMax = 0;  // none kept unless asked for
  std::vector<CameraOption> cameraOptions;
};

}  // namespace lumoxa::sim
