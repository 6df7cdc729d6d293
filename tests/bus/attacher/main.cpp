// One process of the many-attachers test: waits on its standard input until
// the test lets every process go at once, attaches to the NodeTable of the
// given scope with a simulated bus of one camera (the same device path in
// every process), checks that it sees the camera, holds the table for a
// moment so that attachments overlap, and leaves.
//
// Usage: node-table-attacher SCOPE HOLD_MS
// Exit status: 0 when the camera was seen, 3 when the device list was empty
// or other than the bus's, 2 for a failed attach or bad arguments.

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bus/firewire_comm.h"
#include "driver/sim/default_bus.h"
#include "driver/sim/sim_bus.h"
#include "platform/driver_backend.h"
#include "platform/message_window.h"
#include "platform/shared_memory.h"
#include "platform/system_info.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  lumoxa::SharedMemory::SetScope(argv[1]);
  const uint32_t holdMs = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
  std::shared_ptr<lumoxa::sim::SimBus> bus = lumoxa::sim::CreateDefaultBus(1);
  if (!bus) return 2;
  lumoxa::InstallDriverBackend(bus);

  // The test closes the pipe on our standard input to start everyone.
  char byte;
  while (read(STDIN_FILENO, &byte, 1) > 0) {
  }

  int status = 0;
  {
    lumoxa::CFirewireComm comm;
    if (comm.InitializeBus() != 1) {
      status = 2;
    } else {
      lumoxa::MessageWindows::Pump();
      if (comm.DeviceCount() != 1 || comm.DevicePath(0) != bus->DevicePath(0)) status = 3;
      lumoxa::SleepMs(holdMs);
      lumoxa::MessageWindows::Pump();
      comm.ReleaseBus();
    }
  }
  lumoxa::InstallDriverBackend(nullptr);
  return status;
}
