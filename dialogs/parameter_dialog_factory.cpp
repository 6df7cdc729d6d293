#include "dialogs/parameter_dialog_factory.h"

namespace lumoxa {

QDialog* CreateParameterDialog(int which, C1394Dcam* camera, uint32_t cameraIndex,
                               QWidget* parent) {
  return nullptr;
}

}  // namespace lumoxa
