#pragma once
// The four camera parameter dialogs behind Control > Parameters1 to
// Parameters4, as the camera view creates them.

#include <cstdint>

class QDialog;
class QWidget;

namespace lumoxa {

class C1394Dcam;

// Slot 1 to 4: the standard command, masking, detailed AE and misc parameter
// dialogs. A new modeless dialog (a top-level window owned by parent) that
// has read the camera and is not shown yet; nullptr when which is outside 1
// to 4 or that dialog is not built. The camera outlives the dialog: the view
// destroys its dialogs before it releases the camera.
QDialog* CreateParameterDialog(int which, C1394Dcam* camera, uint32_t cameraIndex, QWidget* parent);

}  // namespace lumoxa
