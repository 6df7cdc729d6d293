// lumoxa-grab: connects to the first camera as the viewer does, receives
// frames, saves the newest one as BMP and/or JPEG, and releases the camera.

#include <csignal>
#include <iostream>
#include <string>

#include "tools/lumoxa-grab/grab_options.h"
#include "tools/lumoxa-grab/grab_session.h"

namespace {

void OnInterrupt(int) { lumoxa::GrabSession::RequestStop(); }

}  // namespace

int main(int argc, char** argv) {
  lumoxa::GrabOptions options;
  std::string error;
  if (!lumoxa::GrabOptionParser::Parse(argc, argv, &options, &error)) {
    std::cerr << "lumoxa-grab: " << error << "\n" << lumoxa::GrabOptionParser::Usage();
    return lumoxa::GrabSession::kExitUsage;
  }
  if (options.help) {
    std::cout << lumoxa::GrabOptionParser::Usage();
    return lumoxa::GrabSession::kExitOk;
  }
  // An interrupt ends the frame wait; the session then releases the camera.
  std::signal(SIGINT, OnInterrupt);
  std::signal(SIGTERM, OnInterrupt);
  return lumoxa::GrabSession(options, std::cout, std::cerr).Run();
}
