#pragma once
// Choosing and installing the process's bus-driver backend from the command
// line or the environment, so that programs never name a backend's headers.
//
//   --driver NAME  (or LUMOXA_DRIVER=NAME)  the backend; "sim" (the default) is
//                  the simulated bus inside the process. Further backends (the
//                  kernel's FireWire devices) join the table in
//                  driver_install.cpp under their own name.
//   --sim OPTIONS  (or LUMOXA_SIM=OPTIONS)  the simulated bus's option string.
//
// The command line wins over the environment.

#include <string>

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

}  // namespace lumoxa
