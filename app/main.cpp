// lumoxa-view: the viewer of the Lumoxa camera, on the simulated bus unless
// another driver is chosen (--driver, --sim; LUMOXA_DRIVER, LUMOXA_SIM).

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
  return application.exec();
}
