#pragma once
// --list: every camera on the bus with its current mode, the fixed modes and
// rates and the Format_7 modes its inquiry registers offer, and its features,
// as "cameraN.key: value" lines.

#include "tools/lumoxa-grab/grab_report.h"

namespace lumoxa {

class C1394Dcam;

class CameraLister {
 public:
  // Returns the exit code (kExitOk).
  static int List(C1394Dcam& camera, GrabReport& report);
};

}  // namespace lumoxa
