#include "dialogs/misc_param_dlg.h"

#include <QButtonGroup>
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

using iidc::ControlWord;

namespace {

constexpr int kWidthUnits = 275;
constexpr int kHeightUnits = 359;
constexpr int kOn = 1;
constexpr int kKneeManual = 1;
constexpr int kKneeAuto = 2;
constexpr int kDnrOff = 0;
constexpr uint32_t kDispOn = 1;  // WHITE_GATE_DISP's value field

const QString kDispOnText = QStringLiteral("DISP. ON");
const QString kDispOffText = QStringLiteral("DISP. OFF");

uint32_t Byte(int position) { return static_cast<uint32_t>(position) & vendor::kLowByteField; }

ControlWord OffOn(int index) { return ControlWord::Switch(index == kOn); }

}  // namespace

CMiscParamDlg::CMiscParamDlg()
    : ParameterDialog(QStringLiteral("Misc. Parameters"), kWidthUnits, kHeightUnits) {
  BuildLayout();
  m_data.BindText(m_blackBlueLabel, &m_blackBlueText);
  m_data.BindText(m_blackRedLabel, &m_blackRedText);
  m_data.BindRadioGroup(m_whiteGateGroup, &m_whiteGate);
  m_data.BindCheck(m_disp, &m_dispState);
  m_data.BindText(m_whiteGateHLabel, &m_whiteGateHText);
  m_data.BindText(m_whiteGateVLabel, &m_whiteGateVText);
  m_data.BindRadioGroup(m_dnrGroup, &m_dnr);
  m_data.BindRadioGroup(m_kneeGroup, &m_kneeMode);
  m_data.BindText(m_kneeLabel, &m_kneeText);
  m_data.BindRadioGroup(m_barGroup, &m_bar);
  m_data.BindRadioGroup(m_negaGroup, &m_nega);
  m_data.BindRadioGroup(m_pixelConcGroup, &m_pixelConc);
}

QButtonGroup* CMiscParamDlg::OffOnGroup(int offId, int onId, QRadioButton** off, QRadioButton** on,
                                        uint32_t offset, const int& index) {
  *off = NewRadio(offId, QStringLiteral("OFF"));
  *on = NewRadio(onId, QStringLiteral("ON"));
  return NewRadioGroup({*off, *on}, [this, offset, &index] {
    CollectControls();
    WriteVendor(offset, OffOn(index));
  });
}

void CMiscParamDlg::BuildLayout() {
  const QString initial = QStringLiteral("128");
  auto* rows = new QVBoxLayout;
  rows->setSpacing(3);

  QPushButton* onePush = NewButton(1197, QStringLiteral("One Push"), [this] {
    WriteVendor(vendor::kBlackBalance, ControlWord::OnePush());
  });
  m_blackBlueLabel = NewValueLabel(1195, initial);
  m_blackBlue = NewSlider(1194, 0, 255, 10, 16);
  m_blackRedLabel = NewValueLabel(1196, initial);
  m_blackRed = NewSlider(1193, 0, 255, 10, 16);
  FramedRows black(this);
  black.AddRow(QStringLiteral("BLACK BALANCE"), {}, {onePush});
  black.AddRow({}, QStringLiteral("B"), {m_blackBlueLabel, m_blackBlue});
  black.AddRow({}, QStringLiteral("R"), {m_blackRedLabel, m_blackRed});
  rows->addWidget(black.Widget());

  QRadioButton* gateOff = NewRadio(1142, QStringLiteral("OFF"));
  QRadioButton* gateOn = NewRadio(1144, QStringLiteral("ON"));
  m_whiteGateGroup = NewRadioGroup({gateOff, gateOn}, [this] { OnWhiteGate(); });
  m_disp = NewPushLike(1206, kDispOffText);
  connect(m_disp, &QPushButton::clicked, this, [this] { OnDisp(); });
  m_whiteGateHLabel = NewValueLabel(1146, initial);
  m_whiteGateH = NewSlider(1148, 0, 255, 10, 16);
  m_whiteGateVLabel = NewValueLabel(1155, initial);
  m_whiteGateV = NewSlider(1154, 0, 255, 10, 16);
  FramedRows white(this);
  white.AddRow(QStringLiteral("WHITE GATE"), {}, {gateOff, gateOn, m_disp});
  white.AddRow({}, QStringLiteral("H"), {m_whiteGateHLabel, m_whiteGateH});
  white.AddRow({}, QStringLiteral("V"), {m_whiteGateVLabel, m_whiteGateV});
  rows->addWidget(white.Widget());

  QRadioButton* dnrOff = NewRadio(1151, QStringLiteral("OFF"));
  QRadioButton* dnr1 = NewRadio(1152, QStringLiteral("MODE1"));
  QRadioButton* dnr2 = NewRadio(1153, QStringLiteral("MODE2"));
  m_dnrGroup = NewRadioGroup({dnrOff, dnr1, dnr2}, [this] { OnDnr(); });
  FramedRows dnr(this);
  dnr.AddRow(QStringLiteral("DNR"), {}, {dnrOff, dnr1, dnr2});
  rows->addWidget(dnr.Widget());

  QRadioButton* kneeOff = NewRadio(1156, QStringLiteral("OFF"));
  QRadioButton* kneeManual = NewRadio(1157, QStringLiteral("MANUAL"));
  QRadioButton* kneeAuto = NewRadio(1158, QStringLiteral("AUTO"));
  m_kneeGroup = NewRadioGroup({kneeOff, kneeManual, kneeAuto}, [this] { OnKnee(); });
  m_kneeLabel = NewValueLabel(1170, initial);
  m_knee = NewSlider(1169, 0, 255, 10, 16);
  FramedRows knee(this);
  knee.AddRow(QStringLiteral("KNEE"), {}, {kneeOff, kneeManual, kneeAuto});
  knee.AddRow({}, {}, {m_kneeLabel, m_knee});
  rows->addWidget(knee.Widget());

  QRadioButton* off = nullptr;
  QRadioButton* on = nullptr;
  m_barGroup = OffOnGroup(1171, 1172, &off, &on, vendor::kBar, m_bar);
  FramedRows bar(this);
  bar.AddRow(QStringLiteral("BAR"), {}, {off, on});
  rows->addWidget(bar.Widget());
  m_negaGroup = OffOnGroup(1173, 1174, &off, &on, vendor::kNega, m_nega);
  FramedRows nega(this);
  nega.AddRow(QStringLiteral("NEGA"), {}, {off, on});
  rows->addWidget(nega.Widget());
  m_pixelConcGroup = OffOnGroup(1185, 1186, &off, &on, vendor::kPixelConc, m_pixelConc);
  FramedRows pixelConc(this);
  pixelConc.AddRow(QStringLiteral("PIXEL CONC."), {}, {off, on});
  rows->addWidget(pixelConc.Widget());
  rows->addStretch(1);

  auto* right = new QVBoxLayout;
  right->addWidget(ReadButton());
  right->addStretch(1);
  right->addWidget(CloseButton());
  auto* columns = new QHBoxLayout(this);
  columns->addLayout(rows, 1);
  columns->addLayout(right, 0);
}

void CMiscParamDlg::ReadParameters() {
  ControlWord w;
  if (ReadVendor(vendor::kBlackBalance, &w)) {
    const uint32_t blue = w.Field(vendor::kHighByte);
    const uint32_t red = w.Field(vendor::kLowByte);
    m_blackBlueText = DecimalText(blue);
    m_blackBlue->setValue(static_cast<int>(blue));
    m_blackRedText = DecimalText(red);
    m_blackRed->setValue(static_cast<int>(red));
  }
  if (ReadVendor(vendor::kWhiteGate, &w)) {
    m_whiteGate = w.IsOn() ? kOn : 0;
    const uint32_t h = w.Field(vendor::kHighByte);
    const uint32_t vertical = w.Field(vendor::kLowByte);
    m_whiteGateHText = DecimalText(h);
    m_whiteGateH->setValue(static_cast<int>(h));
    m_whiteGateVText = DecimalText(vertical);
    m_whiteGateV->setValue(static_cast<int>(vertical));
    Enable({m_whiteGateHLabel, m_whiteGateVLabel, m_whiteGateH, m_whiteGateV}, m_whiteGate == kOn);
  }
  if (ReadVendor(vendor::kWhiteGateDisp, &w)) {
    m_dispState = w.Value() == kDispOn ? 1 : 0;
    ShowDisp();
  }
  if (ReadVendor(vendor::kDnr, &w)) {
    m_dnr = w.IsOn() ? static_cast<int>(w.Field(vendor::kDnrMode)) + 1 : kDnrOff;
  }
  if (ReadVendor(vendor::kKnee, &w)) {
    if (!w.IsOn()) {
      m_kneeMode = 0;
    } else {
      m_kneeMode = w.IsAutomatic() ? kKneeAuto : kKneeManual;
    }
    m_kneeText = DecimalText(w.Field(vendor::kLowByte));
    m_knee->setValue(static_cast<int>(w.Field(vendor::kLowByte)));
    Enable({m_kneeLabel, m_knee}, m_kneeMode == kKneeManual);
  }
  if (ReadVendor(vendor::kBar, &w)) m_bar = w.IsOn() ? kOn : 0;
  if (ReadVendor(vendor::kNega, &w)) m_nega = w.IsOn() ? kOn : 0;
  if (ReadVendor(vendor::kPixelConc, &w)) m_pixelConc = w.IsOn() ? kOn : 0;
  UpdateControls();
}

void CMiscParamDlg::ShowDisp() { m_disp->setText(m_dispState != 0 ? kDispOnText : kDispOffText); }

void CMiscParamDlg::OnHScroll(int code, QSlider* slider) {
  const int p = Position(slider);
  if (slider == m_blackBlue) {
    m_blackBlueText = DecimalText(p);
    WriteBlackBalance();
  } else if (slider == m_blackRed) {
    m_blackRedText = DecimalText(p);
    WriteBlackBalance();
  } else if (slider == m_whiteGateH || slider == m_whiteGateV) {
    (slider == m_whiteGateH ? m_whiteGateHText : m_whiteGateVText) = DecimalText(p);
    WriteVendor(vendor::kWhiteGate, WhiteGateValues(true));
  } else if (slider == m_knee) {
    m_kneeText = DecimalText(p);
    WriteVendor(vendor::kKnee, ControlWord::Manual(Byte(p)));
  } else {
    return;
  }
  UpdateControls();
}

void CMiscParamDlg::WriteBlackBalance() {
  WriteVendor(vendor::kBlackBalance,
              ControlWord::Manual(Byte(Position(m_blackBlue)), Byte(Position(m_blackRed))));
}

ControlWord CMiscParamDlg::WhiteGateValues(bool on) const {
  return ControlWord::Manual(Byte(Position(m_whiteGateH)), Byte(Position(m_whiteGateV))).WithOn(on);
}

void CMiscParamDlg::OnWhiteGate() {
  CollectControls();
  WriteVendor(vendor::kWhiteGate, WhiteGateValues(m_whiteGate == kOn));
  Enable({m_whiteGateHLabel, m_whiteGateVLabel, m_whiteGateH, m_whiteGateV}, m_whiteGate == kOn);
}

void CMiscParamDlg::OnDisp() {
  CollectControls();
  WriteVendor(vendor::kWhiteGateDisp, ControlWord::Manual(m_dispState != 0 ? kDispOn : 0));
  ShowDisp();
}

void CMiscParamDlg::OnDnr() {
  CollectControls();
  ControlWord w = ControlWord::Off();
  if (m_dnr > kDnrOff) w = ControlWord::Manual(static_cast<uint32_t>(m_dnr - 1));
  WriteVendor(vendor::kDnr, w);
}

void CMiscParamDlg::OnKnee() {
  CollectControls();
  ControlWord w = ControlWord::Off();
  if (m_kneeMode == kKneeManual) w = ControlWord::Manual(Byte(Position(m_knee)));
  if (m_kneeMode == kKneeAuto) w = ControlWord::Automatic();
  WriteVendor(vendor::kKnee, w);
  Enable({m_kneeLabel, m_knee}, m_kneeMode == kKneeManual);
}

}  // namespace lumoxa
