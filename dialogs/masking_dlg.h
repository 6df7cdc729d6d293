#pragma once
// CMaskingDlg: the Parameters2 dialog, "MASKING". Colour masking on or off,
// and a masking saturation and hue for each colour axis R, Y, G, C, B, M, all
// vendor registers.

#include <QString>
#include <array>

#include "dialogs/parameter_dialog.h"

class QButtonGroup;
class QLabel;
class QSlider;

namespace lumoxa {

class CMaskingDlg : public ParameterDialog {
  Q_OBJECT

 public:
  // Saturation R..M, then hue R..M: the order of the registers.
  static constexpr int kValues = 12;

  CMaskingDlg();

  void ReadParameters() override;

 protected:
  void OnHScroll(int code, QSlider* slider) override;

 private:
  void BuildLayout();
  void OnMasking();
  void EnableValues(bool enabled);

  std::array<QSlider*, kValues> m_sliders{};
  std::array<QLabel*, kValues> m_labels{};
  std::array<QString, kValues> m_texts;
  QButtonGroup* m_maskingGroup;
  int m_masking = -1;  // 0 OFF, 1 ON
};

}  // namespace lumoxa
