/*
 * Builds a dialog for several vendor registers out of slider, radio and layout tables, and adds
 * handlers where a register needs more than a table row gives. ReadParameters reads the registers
 * in a fixed order, derives the DISP. and knee states itself and then updates the controls. Clicks
 * on the white gate, DISP. and knee controls run handlers that build the whole word, write it and
 * adjust the related controls without reading the register back. The H, V and knee level sliders
 * are enabled or disabled to match the mode.
 */
#include "dialogs/misc_param_dlg.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include "protocol/vendor_registers.h"

namespace lumoxa {

using iidc::ControlWord;

namespace {

constexpr int kWidthUnits = 275;
constexpr int kHeightUnits = 359;

constexpr RegisterRef kBlackBalance = Vendor(vendor::kBlackBalance, "BLACK_BALANCE");
constexpr RegisterRef kWhiteGate = Vendor(vendor::kWhiteGate, "WHITE_GATE");
constexpr RegisterRef kWhiteGateDisp = Vendor(vendor::kWhiteGateDisp, "WHITE_GATE_DISP");
constexpr RegisterRef kDnr = Vendor(vendor::kDnr, "DNR");
constexpr RegisterRef kKnee = Vendor(vendor::kKnee, "KNEE");
constexpr RegisterRef kBar = Vendor(vendor::kBar, "BAR");
constexpr RegisterRef kNega = Vendor(vendor::kNega, "NEGA");
constexpr RegisterRef kPixelConc = Vendor(vendor::kPixelConc, "PIXEL_CONC");

// Controls the handlers name.
constexpr int kBlackBlue = 1194, kBlackRed = 1193;
constexpr int kGateH = 1148, kGateHLabel = 1146;
constexpr int kGateV = 1154, kGateVLabel = 1155;
constexpr int kKneeLevel = 1169, kKneeLabel = 1170;
constexpr int kWhiteGateOff = 1142;  // OFF, ON
constexpr int kKneeOff = 1156;       // OFF, MANUAL, AUTO
constexpr int kOnePush = 1197, kDisp = 1206;

constexpr int kOn = 1;
// These match the button positions in the KNEE row of kRadios, counted from 0, so that row cannot
// be reordered alone.
constexpr int kKneeManual = 1;
constexpr int kKneeAuto = 2;
constexpr uint32_t kDispOn = 1;  // WHITE_GATE_DISP's value field

// Sliders that share a register name each other as partner, B with R and H with V, because each
// holds one byte of the same word.
constexpr SliderRow kSliders[] = {
    // slider, label, register, field read, range, text, write, partner, template, initial
    {kBlackBlue, 1195, kBlackBalance, vendor::kHighByte, kByteRange, ValueText::kDecimal,
     SliderWrite::kPair, kBlackRed, "128", "0"},
    {kBlackRed, 1196, kBlackBalance, vendor::kLowByte, kByteRange, ValueText::kDecimal,
     SliderWrite::kPair, kBlackBlue, "128", "0"},
    // The white gate's sliders write it on: they are disabled while it is off.
    {kGateH, kGateHLabel, kWhiteGate, vendor::kHighByte, kByteRange, ValueText::kDecimal,
     SliderWrite::kPair, kGateV, "128", "0"},
    {kGateV, kGateVLabel, kWhiteGate, vendor::kLowByte, kByteRange, ValueText::kDecimal,
     SliderWrite::kPair, kGateH, "128", "0"},
    {kKneeLevel, kKneeLabel, kKnee, vendor::kLowByte, kByteRange, ValueText::kDecimal,
     SliderWrite::kManual, 0, "128", "0"},
};

constexpr RadioRow kRadios[] = {
    {{{{kWhiteGateOff, "OFF"}, {1144, "ON"}}}, kWhiteGate, {}, RadioRule::kSwitch, 0},
    {{{{1151, "OFF"}, {1152, "MODE1"}, {1153, "MODE2"}}},
     kDnr,
     vendor::kDnrMode,
     RadioRule::kOffOrSelector,
     0},
    {{{{kKneeOff, "OFF"}, {1157, "MANUAL"}, {1158, "AUTO"}}}, kKnee, {}, RadioRule::kByDialog, 0},
    {{{{1171, "OFF"}, {1172, "ON"}}}, kBar, {}, RadioRule::kSwitch, 0},
    {{{{1173, "OFF"}, {1174, "ON"}}}, kNega, {}, RadioRule::kSwitch, 0},
    {{{{1185, "OFF"}, {1186, "ON"}}}, kPixelConc, {}, RadioRule::kSwitch, 0},
};

// Rows name controls by identifier. kOnePush and kDisp are in neither table above; the constructor
// supplies them through AddOdd.
constexpr LayoutRow kRows[] = {
    NewFrame(),
    Row("BLACK BALANCE", "", {kOnePush}),
    Row("", "B", {1195, kBlackBlue}),
    Row("", "R", {1196, kBlackRed}),
    NewFrame(),
    Row("WHITE GATE", "", {kWhiteGateOff, 1144, kDisp}),
    Row("", "H", {kGateHLabel, kGateH}),
    Row("", "V", {kGateVLabel, kGateV}),
    NewFrame(),
    Row("DNR", "", {1151, 1152, 1153}),
    NewFrame(),
    Row("KNEE", "", {kKneeOff, 1157, 1158}),
    Row("", "", {kKneeLabel, kKneeLevel}),
    NewFrame(),
    Row("BAR", "", {1171, 1172}),
    NewFrame(),
    Row("NEGA", "", {1173, 1174}),
    NewFrame(),
    Row("PIXEL CONC.", "", {1185, 1186}),
};

const QString kDispOnText = QStringLiteral("DISP. ON");
const QString kDispOffText = QStringLiteral("DISP. OFF");

}  // namespace

CMiscParamDlg::CMiscParamDlg()
    : ParameterDialog(QStringLiteral("Misc. Parameters"), kWidthUnits, kHeightUnits) {
  m_table.AddSliders(kSliders);
  m_table.AddRadios(kRadios);
  m_table.AddOdd(
      kOnePush,
      [this] {
        return NewButton(kOnePush, QStringLiteral("One Push"),
                         [this] { WriteVendor(vendor::kBlackBalance, ControlWord::OnePush()); });
      },
      kBlackBalance);
  m_table.AddOdd(
      kDisp,
      [this] {
        // m_disp is null until this runs, and ShowDisp uses it without a check, so the button must
        // exist before the first read.
        m_disp = NewPushLike(kDisp, kDispOffText);
        m_data.BindCheck(m_disp, &m_dispState);
        connect(m_disp, &QPushButton::clicked, this, [this] { OnDisp(); });
        return m_disp;
      },
      kWhiteGateDisp);
  m_table.OnRadioWrite(kWhiteGateOff, [this] { OnWhiteGate(); });
  m_table.OnRadio(kKneeOff, [this] { OnKnee(); });

  QVBoxLayout* rows = m_table.LayOut(kRows);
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
  m_table.Read(kBlackBalance);
  // A failed read skips the block and leaves the enabling as it was; the DISP. and knee blocks
  // below work the same way.
  if (m_table.Read(kWhiteGate)) {
    EnableWhiteGate(m_table.Index(kWhiteGateOff) == kOn);
  }
  if (const auto w = m_table.Read(kWhiteGateDisp)) {
    m_dispState = w->Value() == kDispOn ? 1 : 0;  // only the value 1 is on
    ShowDisp();
  }
  m_table.Read(kDnr);
  if (const auto w = m_table.Read(kKnee)) {
    // This is a reference, so the assignments below change the table's own index. A word that is
    // off gives OFF whatever its automatic state.
    int& mode = m_table.Index(kKneeOff);
    if (!w->IsOn()) {
      mode = 0;
    } else {
      mode = w->IsAutomatic() ? kKneeAuto : kKneeManual;
    }
    EnableKnee(mode == kKneeManual);
  }
  m_table.Read(kBar);
  m_table.Read(kNega);
  m_table.Read(kPixelConc);
  // Comes after the reads because it copies the variables they set, m_dispState among them, to the
  // controls.
  UpdateControls();
}

void CMiscParamDlg::ShowDisp() { m_disp->setText(m_dispState != 0 ? kDispOnText : kDispOffText); }

// Takes the positions from the sliders themselves, so they count even while the sliders are
// disabled.
ControlWord CMiscParamDlg::WhiteGateWord(bool on) const {
  return ControlWord::Manual(0)
      .WithField(vendor::kHighByte, static_cast<uint32_t>(Position(m_table.Slider(kGateH))))
      .WithField(vendor::kLowByte, static_cast<uint32_t>(Position(m_table.Slider(kGateV))))
      .WithOn(on);
}

void CMiscParamDlg::EnableWhiteGate(bool enabled) {
  Enable({m_table.Label(kGateHLabel), m_table.Label(kGateVLabel), m_table.Slider(kGateH),
          m_table.Slider(kGateV)},
         enabled);
}

void CMiscParamDlg::EnableKnee(bool enabled) {
  Enable({m_table.Label(kKneeLabel), m_table.Slider(kKneeLevel)}, enabled);
}

void CMiscParamDlg::OnWhiteGate() {
  // Off keeps the H and V positions in their fields.
  const bool on = m_table.Index(kWhiteGateOff) == kOn;
  WriteVendor(vendor::kWhiteGate, WhiteGateWord(on));
  EnableWhiteGate(on);
}

void CMiscParamDlg::OnDisp() {
  // The click has already toggled the button, so collecting brings the new state into m_dispState.
  // A camera value of 2, for example, is shown as off, and the next click writes 1.
  CollectControls();
  WriteVendor(vendor::kWhiteGateDisp, ControlWord::Manual(m_dispState != 0 ? kDispOn : 0));
  ShowDisp();  // also when the write failed
}

void CMiscParamDlg::OnKnee() {
  CollectControls();
  const int mode = m_table.Index(kKneeOff);
  // The off and automatic words take no level from the slider. Choosing MANUAL with the slider at
  // 90 writes a manual word with the value 90.
  ControlWord w = ControlWord::Off();
  if (mode == kKneeManual) {
    w = ControlWord::Manual(static_cast<uint32_t>(Position(m_table.Slider(kKneeLevel))));
  }
  if (mode == kKneeAuto) {
    w = ControlWord::Automatic();
  }
  WriteVendor(vendor::kKnee, w);
  // The level slider's row writes with SliderWrite::kManual, so it is enabled in MANUAL mode
  // alone.
  EnableKnee(mode == kKneeManual);
}

}  // namespace lumoxa
