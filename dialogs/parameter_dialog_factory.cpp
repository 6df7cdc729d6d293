/*
 * Picks one of four dialog classes by slot number, constructs it and then connects it to the
 * camera through Create.
 */
#include "dialogs/parameter_dialog_factory.h"

#include <memory>

#include "dialogs/detailed_ae_dlg.h"
#include "dialogs/masking_dlg.h"
#include "dialogs/misc_param_dlg.h"
#include "dialogs/standard_command_dlg.h"

namespace lumoxa {

ParameterDialog* CreateParameterDialog(int which, C1394Dcam* camera, uint32_t cameraIndex,
                                       QWidget* parent) {
  if (camera == nullptr) {
    return nullptr;
  }
  std::unique_ptr<ParameterDialog> dialog;
  switch (which) {
    case 1:
      dialog = std::make_unique<CStandardCommandDlg>();
      break;
    case 2:
      dialog = std::make_unique<CMaskingDlg>();
      break;
    case 3:
      dialog = std::make_unique<CDetailedAeDlg>();
      break;
    case 4:
      dialog = std::make_unique<CMiscParamDlg>();
      break;
    default:
      return nullptr;
  }
  // The unique_ptr still owns the dialog here, so an exception from Create deletes it; release
  // hands it to the caller only once Create has returned.
  dialog->Create(cameraIndex, camera, parent);
  return dialog.release();
}

}  // namespace lumoxa
