// lumoxa-grab: connects to a camera as the viewer does, receives frames,
// saves stills and sequences, prints what it did and releases the camera.

#include <unistd.h>

#include <csignal>
#include <iostream>
#include <string>

#include "tools/lumoxa-grab/grab_options.h"
#include "tools/lumoxa-grab/grab_session.h"

namespace {

// An interrupt ends the grab, which then saves what was asked and releases
// the camera (every driver wait is bounded, so that ends soon). Repeats change
// nothing: `timeout -s INT` signals the program and then its whole group.
void OnSignal(int signalNumber) { lumoxa::GrabSession::RequestStop(signalNumber); }

}  // namespace

int main(int argc, char** argv) {
  lumoxa::GrabOptions options;
  std::string error;
  if (!lumoxa::GrabOptionParser::Parse(argc, argv, &options, &error)) {
    std::cerr << "lumoxa-grab: " << error << "\n"
              << "lumoxa-grab: see lumoxa-grab --help\n";
    return lumoxa::kExitUsage;
  }
  if (options.help) {
    std::cout << lumoxa::GrabOptionParser::Usage();
    return lumoxa::kExitOk;
  }
  if (options.version) {
    std::cout << lumoxa::GrabOptionParser::Version() << "\n";
    return lumoxa::kExitOk;
  }
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  return lumoxa::GrabSession(options, std::cout, std::cerr, isatty(STDOUT_FILENO) != 0).Run();
}
