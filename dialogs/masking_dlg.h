#pragma once
// CMaskingDlg: the Parameters2 dialog, "MASKING". Colour masking on or off,
// and a masking saturation and hue for each colour axis R, Y, G, C, B, M, all
// vendor registers. Every control is a row of the tables in the source.

#include "dialogs/parameter_dialog.h"

namespace lumoxa {

class CMaskingDlg : public ParameterDialog {
  Q_OBJECT

 public:
  // Saturation R..M, then hue R..M: the order of the registers.
  static constexpr int kValues = 12;

  CMaskingDlg();

  void ReadParameters() override;

 private:
  void EnableValues(bool enabled);
};

}  // namespace lumoxa
