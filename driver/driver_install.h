#pragma once
// Choosing and installing the process's bus-driver backend from the command
// line or the environment, so that programs never name a backend's headers.
//
//   --driver NAME  (or LUMOXA_DRIVER=NAME)  the backend: "sim", the simulated
//                  bus inside the process, or "linux", the kernel's FireWire
//                  devices. Without either the kernel's devices are chosen
//                  when /dev shows an IIDC camera, otherwise the simulator.
//   --sim OPTIONS  (or LUMOXA_SIM=OPTIONS)  the simulated bus's option string.
//
// The command line wins over the environment.

#include <string>
#include <vector>

namespace lumoxa {

// Installs the chosen backend for every device handle of the process. False
// with *error (a sentence naming the bad option) when the backend is unknown
// or its options are bad; nothing is installed then.
bool InstallDriverFromOptions(int argc, const char* const* argv, std::string* error);
// The same with the backend's name and option text given ("" for the
// default backend and no options; the environment is not read).
bool InstallDriver(const std::string& driverName, const std::string& optionText,
                   std::string* error);
// Removes the installed backend; device handles opened later fail. The
// backend itself goes once its last open handle is closed.
void UninstallDriver();

// Why the installed backend offers no camera, a sentence for a program to
// show in place of its own "not connected" (for the kernel's devices: no
// FireWire device at all, nodes the user may not open and the fix, or no
// IIDC camera among the devices); "" when it has one or cannot tell.
std::string InstalledDriverNoCameraReason();
// One line per device node the installed backend sees: what it is and why
// it is or is not usable (none for the simulated bus).
std::vector<std::string> InstalledDriverNodeReport();

}  // namespace lumoxa
