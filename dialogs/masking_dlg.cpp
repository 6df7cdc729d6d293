#include "dialogs/masking_dlg.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QVBoxLayout>

#include "dialogs/framed_rows.h"
#include "dialogs/value_text.h"
#include "protocol/vendor_registers.h"

namespace lumoxa {

namespace {

constexpr int kWidthUnits = 367;
constexpr int kHeightUnits = 207;
constexpr int kOn = 1;

// Per value, in register order: slider and label identifiers.
constexpr int kSliderIds[CMaskingDlg::kValues] = {1104, 1107, 1112, 1117, 1119, 1123,
                                                  1125, 1127, 1129, 1131, 1133, 1135};
constexpr int kLabelIds[CMaskingDlg::kValues] = {1103, 1106, 1111, 1113, 1118, 1122,
                                                 1124, 1126, 1128, 1130, 1132, 1134};
const char* const kAxes[vendor::kMaskingColours] = {"R", "Y", "G", "C", "B", "M"};

// Saturation R..M and hue R..M lie one after the other, 4 bytes apart.
uint32_t ValueRegister(int value) {
  return vendor::kMaskingSatFirst + 4 * static_cast<uint32_t>(value);
}

}  // namespace

CMaskingDlg::CMaskingDlg() : ParameterDialog(QStringLiteral("MASKING"), kWidthUnits, kHeightUnits) {
  BuildLayout();
  m_data.BindRadioGroup(m_maskingGroup, &m_masking);
  for (int i = 0; i < kValues; ++i) m_data.BindText(m_labels[i], &m_texts[i]);
}

void CMaskingDlg::BuildLayout() {
  QRadioButton* off = NewRadio(1101, QStringLiteral("OFF"));
  QRadioButton* on = NewRadio(1102, QStringLiteral("ON"));
  m_maskingGroup = NewRadioGroup({off, on}, [this] { OnMasking(); });
  auto* top = new QHBoxLayout;
  top->addWidget(Caption(QStringLiteral("MASKING")));
  top->addWidget(off);
  top->addWidget(on);
  top->addStretch(1);
  top->addWidget(ReadButton());
  top->addWidget(CloseButton());

  auto* groups = new QHBoxLayout;
  const QString titles[2] = {QStringLiteral(" SATURATION (MASKING) "),
                             QStringLiteral(" HUE (MASKING) ")};
  for (int group = 0; group < 2; ++group) {
    FramedRows rows(this, titles[group]);
    for (uint32_t axis = 0; axis < vendor::kMaskingColours; ++axis) {
      const int i = group * static_cast<int>(vendor::kMaskingColours) + static_cast<int>(axis);
      m_labels[i] = NewValueLabel(kLabelIds[i], QStringLiteral("128"));
      m_sliders[i] = NewSlider(kSliderIds[i], 0, 255, 16, 16);
      rows.AddRow(QString::fromLatin1(kAxes[axis]), {}, {m_labels[i], m_sliders[i]});
    }
    groups->addWidget(rows.Widget());
  }

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addLayout(groups, 1);
}

void CMaskingDlg::ReadParameters() {
  iidc::ControlWord w;
  m_masking = ReadVendor(vendor::kMasking, &w) && w.IsOn() ? kOn : 0;
  for (int i = 0; i < kValues; ++i) {
    const uint32_t value = ReadVendor(ValueRegister(i), &w) ? w.Field(vendor::kLowByte) : 0;
    m_sliders[i]->setValue(static_cast<int>(value));
    m_texts[i] = DecimalText(value);
  }
  EnableValues(m_masking == kOn);
  UpdateControls();
}

void CMaskingDlg::OnHScroll(int code, QSlider* slider) {
  for (int i = 0; i < kValues; ++i) {
    if (slider != m_sliders[i]) continue;
    const int p = Position(slider);
    m_texts[i] = DecimalText(p);
    WriteVendor(ValueRegister(i), iidc::ControlWord::Manual(static_cast<uint32_t>(p)));
    UpdateControls();
    return;
  }
}

void CMaskingDlg::OnMasking() {
  CollectControls();
  WriteVendor(vendor::kMasking, iidc::ControlWord::Switch(m_masking == kOn));
  EnableValues(m_masking == kOn);
}

void CMaskingDlg::EnableValues(bool enabled) {
  for (int i = 0; i < kValues; ++i) {
    m_sliders[i]->setEnabled(enabled);
    m_labels[i]->setEnabled(enabled);
  }
}

}  // namespace lumoxa
