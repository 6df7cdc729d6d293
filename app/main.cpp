// lumoxa-view: the viewer of the Lumoxa camera, on the simulated bus unless
// another driver is chosen (--driver, --sim; LUMOXA_DRIVER, LUMOXA_SIM).
// Exit codes: 0 after Exit or the close box; 128 + the signal after a stop
// request (130 SIGINT, 143 SIGTERM, 129 SIGHUP), with the camera released
// and the settings written; 2 for bad options.

#include <QApplication>
#include <iostream>
#include <string>

#include "app/viewer_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);  // takes Qt's own options out of argv
  std::string error;
  lumoxa::CViewerApp viewer;
  switch (viewer.InitInstance(argc, argv, &error)) {
    case lumoxa::CViewerApp::Start::kOtherInstance:
      return 0;
    case lumoxa::CViewerApp::Start::kBadOptions:
      std::cerr << "lumoxa-view: " << error << "\n";
      return 2;
    case lumoxa::CViewerApp::Start::kRunning:
      break;
  }
  // The viewer's destructor releases the camera and writes the settings
  // after the loop, before the process ends with this code.
  return viewer.ExitCode(application.exec());
}
