/*
 * Builds the dialog that picks a video size, a colour format and a rate, and stores the outcome on
 * OK. The radios themselves hold the current state: Choices reads them as indices and SetChoices
 * checks them again from indices. A click on a size or colour radio sends those indices through
 * the rules in VideoSettingChoice, and the answer goes back to the radios and to the rate label.
 */
#include "app/video_setting_dlg.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "camera/camera_connection.h"
#include "dialogs/dialog_font.h"

namespace lumoxa {

namespace {

// The id only becomes the radio's object name. The choice index is the entry's position in its
// table, so "800 x 600" is size 2, and reordering a table changes what Choices reports.
struct RadioSpec {
  int id;
  const char* text;
};

constexpr RadioSpec kSizeRadios[kSizeChoiceCount] = {
    {1077, "320 x 240"}, {1078, "640 x 480"}, {1079, "800 x 600"}, {1080, "1024 x 768"}};
constexpr RadioSpec kColorRadios[kColorChoiceCount] = {
    {1025, "YUV4:2:2"}, {1026, "RGB"}, {1033, "RGB16"}};
constexpr RadioSpec kRateRadios[kRateChoiceCount] = {
    {1027, "3.75fps"}, {1028, "7.5fps"}, {1029, "15fps"}, {1030, "30fps"}};

constexpr int kOkId = 1;
constexpr int kCancelId = 2;

// One radio group in its box; the radios are exclusive within the box.
template <size_t N>
QGroupBox* MakeGroup(QWidget* parent, const char* title, const RadioSpec (&specs)[N],
                     QRadioButton* (&radios)[N]) {
  // The box owns the layout, the button group and the radios, so they go with it. N is shared by
  // both array parameters, so a table and a radio array of different lengths do not compile.
  auto* box = new QGroupBox(title, parent);
  auto* layout = new QVBoxLayout(box);
  auto* group = new QButtonGroup(box);
  for (size_t i = 0; i < N; ++i) {
    radios[i] = new QRadioButton(specs[i].text, box);
    radios[i]->setObjectName(QString::number(specs[i].id));
    group->addButton(radios[i]);
    layout->addWidget(radios[i]);
  }
  layout->addStretch();
  return box;
}

// Gives 0 when no radio is checked, so the result can still be used as an index.
int Checked(QRadioButton* const* radios, int count) {
  for (int i = 0; i < count; ++i) {
    if (radios[i]->isChecked()) {
      return i;
    }
  }
  return 0;
}

}  // namespace

CVideoSettingDlg::CVideoSettingDlg(QWidget* parent, int32_t busSpeed)
    : QDialog(parent), m_speedCode(CameraConnection::SpeedCode(busSpeed)) {
  setWindowTitle("VIDEO SETTING");
  setObjectName("130");
  setFont(DialogFont());

  auto* layout = new QHBoxLayout(this);
  // A dialog of fixed size, as its template: no sizing border.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(MakeGroup(this, " SIZE ", kSizeRadios, m_size));
  layout->addWidget(MakeGroup(this, " COLOR ", kColorRadios, m_color));
  QGroupBox* rates = MakeGroup(this, " RATE ", kRateRadios, m_rate);
  // An RGB16 (Format_7) mode ignores the rate radios and runs as fast as its
  // packets allow: the label under them says how fast.
  m_format7Rate = new QLabel(rates);
  m_format7Rate->setObjectName("format7Rate");
  // Room for a sample text is kept from the start, so that the fixed-size dialog need not grow
  // when a rate appears.
  m_format7Rate->setMinimumWidth(m_format7Rate->fontMetrics().horizontalAdvance("RGB16 000.0fps"));
  // The index is the place right after the last radio and before the stretch that MakeGroup added;
  // appended, the label would sit below that stretch. The cast relies on MakeGroup giving the box
  // a QVBoxLayout.
  static_cast<QVBoxLayout*>(rates->layout())->insertWidget(kRateChoiceCount, m_format7Rate);
  layout->addWidget(rates);

  auto* buttons = new QVBoxLayout;
  auto* ok = new QPushButton("OK", this);
  ok->setObjectName(QString::number(kOkId));
  ok->setDefault(true);
  auto* cancel = new QPushButton("Cancel", this);
  cancel->setObjectName(QString::number(kCancelId));
  buttons->addWidget(ok);
  buttons->addWidget(cancel);
  buttons->addStretch();
  layout->addLayout(buttons);
  connect(ok, &QPushButton::clicked, this, &CVideoSettingDlg::accept);
  connect(cancel, &QPushButton::clicked, this, &CVideoSettingDlg::reject);

  // Tab order as the controls were listed: sizes, colours, rates, OK, Cancel.
  QWidget* previous = nullptr;
  // Links each widget to the one before it; the first call has none and is only remembered.
  auto chain = [&](QWidget* w) {
    if (previous != nullptr) {
      setTabOrder(previous, w);
    }
    previous = w;
  };
  for (QRadioButton* r : m_size) {
    chain(r);
  }
  for (QRadioButton* r : m_color) {
    chain(r);
  }
  for (QRadioButton* r : m_rate) {
    chain(r);
  }
  chain(ok);
  chain(cancel);

  // A click on a size or colour radio runs the rules; a rate radio simply changes.
  for (QRadioButton* r : m_size) {
    // The clicked signal does not come from setChecked, so the SetChoices call inside
    // ApplyEnablingRules cannot start the rules again.
    connect(r, &QRadioButton::clicked, this, [this] { ApplyEnablingRules(); });
  }
  for (QRadioButton* r : m_color) {
    connect(r, &QRadioButton::clicked, this, [this] { ApplyEnablingRules(); });
  }

  // The rules read the radios, so the default choices have to be checked first.
  SetChoices(VideoSettingChoices{});
  ApplyEnablingRules();
}

VideoSettingChoices CVideoSettingDlg::Choices() const {
  VideoSettingChoices choices;
  choices.size = Checked(m_size, kSizeChoiceCount);
  choices.color = Checked(m_color, kColorChoiceCount);
  choices.rate = Checked(m_rate, kRateChoiceCount);
  return choices;
}

// The indices are used unchecked and must lie within their tables. Checking one radio clears the
// others in its box.
void CVideoSettingDlg::SetChoices(const VideoSettingChoices& choices) {
  m_size[choices.size]->setChecked(true);
  m_color[choices.color]->setChecked(true);
  m_rate[choices.rate]->setChecked(true);
}

void CVideoSettingDlg::ApplyEnablingRules() {
  VideoSettingChoices choices = Choices();
  const VideoSettingControls controls = VideoSettingChoice::ApplyEnablingRules(choices);
  for (int i = 0; i < kRateChoiceCount; ++i) {
    m_rate[i]->setEnabled(controls.rateEnabled[i]);
  }
  m_color[kColorChoiceYuv422]->setEnabled(controls.yuv422Enabled);
  m_color[kColorChoiceRgb]->setEnabled(controls.rgbEnabled);
  m_color[kColorChoiceRgb16]->setEnabled(controls.rgb16Enabled);
  // Written back so that the radios show the choices as they stand after the rules; the rate text
  // below is worked out from the same values.
  SetChoices(choices);
  const std::string rate = VideoSettingChoice::Format7RateText(choices, m_speedCode);
  // An empty rate clears the label, prefix included.
  m_format7Rate->setText(rate.empty() ? QString() : "RGB16 " + QString::fromStdString(rate));
}

QString CVideoSettingDlg::Format7RateText() const { return m_format7Rate->text(); }

void CVideoSettingDlg::accept() {
  // Stored before QDialog::accept, which ends the dialog and emits its signals, so that whoever
  // reacts to them finds the result in place.
  m_result = VideoSettingChoice::Choose(Choices());
  QDialog::accept();
}

}  // namespace lumoxa
