#pragma once
// The four camera parameter dialogs behind Control > Parameters1 to
// Parameters4, as the camera view creates them.

#include <cstdint>

#include "dialogs/parameter_dialog.h"

class QWidget;

namespace lumoxa {

class C1394Dcam;

// The dialogs of Parameters1 to Parameters4.
constexpr int kParameterDialogCount = 4;

// Slot 1 to 4: CStandardCommandDlg, CMaskingDlg, CDetailedAeDlg,
// CMiscParamDlg. A new modeless dialog (a top-level window owned by parent)
// that has read the camera and is not shown yet; the caller deletes it.
// nullptr when which is outside 1 to 4 or there is no camera. The camera
// outlives the dialog: the view destroys its dialogs before it releases the
// camera.
ParameterDialog* CreateParameterDialog(int which, C1394Dcam* camera, uint32_t cameraIndex,
                                       QWidget* parent);

}  // namespace lumoxa
