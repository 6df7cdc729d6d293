/*
 * Gives the derived dialogs their window, control factories, register access and reload procedure.
 * A derived constructor sets up the controls, then Create stores the camera and runs the start
 * sequence: initial values, slider ranges, the derived hook, the first read and the window size.
 * User actions go from Qt signals to the handlers given to the factories or, for sliders, to the
 * control table. The reload wait, its observer and its running flag are file-level variables
 * shared by the dialogs and used without locking.
 */
#include "dialogs/parameter_dialog.h"

#include <QAbstractSlider>
#include <QButtonGroup>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTimer>
#include <utility>

#include "camera/c1394_dcam.h"
#include "dialogs/dialog_font.h"
#include "dialogs/wait_cursor.h"
#include "platform/system_info.h"

namespace lumoxa {

namespace {

ParameterDialog::ReloadWait g_reloadWait = nullptr;
ParameterDialog::ReloadObserver g_reloadObserver;
bool g_reloadRunning = false;  // user-interface thread only

QString IdName(int id) { return QString::number(id); }

}  // namespace

// kThumbPosition and kEndTrack have no slider action here and are not returned.
int ParameterDialog::TrackbarCodeOf(int sliderAction) {
  switch (sliderAction) {
    case QAbstractSlider::SliderSingleStepSub:
      return kLineUp;
    case QAbstractSlider::SliderSingleStepAdd:
      return kLineDown;
    case QAbstractSlider::SliderPageStepSub:
      return kPageUp;
    case QAbstractSlider::SliderPageStepAdd:
      return kPageDown;
    case QAbstractSlider::SliderMove:
      return kThumbTrack;
    case QAbstractSlider::SliderToMinimum:
      return kTop;
    case QAbstractSlider::SliderToMaximum:
      return kBottom;
    default:
      return -1;
  }
}

void ParameterDialog::SetReloadWait(ReloadWait wait) { g_reloadWait = wait; }

ParameterDialog::ParameterDialog(const QString& caption, int widthUnits, int heightUnits)
    : QDialog(nullptr, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_widthUnits(widthUnits),
      m_heightUnits(heightUnits) {
  setWindowTitle(caption);
  setModal(false);
  // Set before any control is made, since NewValueLabel measures its width with this font.
  setFont(DialogFont());
  m_read = NewButton(kReadId, QStringLiteral("Read"), [this] { OnRead(); });
  m_close = NewButton(kCloseId, QStringLiteral("Close"), [this] { reject(); });
}

ParameterDialog::~ParameterDialog() = default;

int ParameterDialog::Create(uint32_t cameraIndex, C1394Dcam* camera, QWidget* parent) {
  if (camera == nullptr) {
    return 0;
  }
  // OnInitDialog reads registers through m_controls, so the camera must be stored first. The
  // sequence runs here and not in the constructor because ReadParameters is pure virtual and the
  // derived part does not exist yet at that point.
  m_camera = camera;
  m_cameraIndex = cameraIndex;
  m_controls = FeatureControl(camera, cameraIndex);
  if (parent != nullptr) {
    // Passing the flags keeps the dialog a window of its own; setParent with the parent alone
    // would turn it into a child widget drawn inside the parent.
    setParent(parent, windowFlags());
  }
  OnInitDialog();
  ApplyDialogSize();
  return 1;
}

void ParameterDialog::OnInitDialog() {
  UpdateControls();
  // Must come before the first read: a new QSlider ranges from 0 to 99, so a value of 200 set
  // earlier would be held at 99.
  m_table.ApplyRanges();
  OnInitControls();
  ReadParameters();
}

void ParameterDialog::ApplyDialogSize() {
  // A dialog unit is a quarter of the font's average character width across
  // and an eighth of its height down.
  // Where the template's font is missing, the fixed-width font in its place
  // makes the units larger than the template was drawn for, so the size is
  // kept within the largest that fits a small screen; the layout's own
  // minimum always fits.
  const QFontMetrics metrics(font());
  const QSize units(m_widthUnits * metrics.averageCharWidth() / 4,
                    m_heightUnits * metrics.height() / 8);
  // With a character width of 8 and a height of 16, 275 x 359 units give 550 x 718 pixels, and the
  // height is then cut to 656. Expanding comes last, so the layout's minimum wins over the limit.
  setFixedSize(units.boundedTo(QSize(kLargestWidth, kLargestHeight)).expandedTo(minimumSizeHint()));
}

void ParameterDialog::accept() {
  // This fills variables and writes no register.
  CollectControls();
  QDialog::accept();
}

// The keypad's Enter arrives with KeypadModifier, so it counts like the main key; with Ctrl, Shift
// or Alt the event goes on to QDialog.
void ParameterDialog::keyPressEvent(QKeyEvent* event) {
  // No button is the default: Enter anywhere but on a push button is OK.
  if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
      accept();
      return;
    }
  }
  QDialog::keyPressEvent(event);
}

QSlider* ParameterDialog::NewSlider(int id) {
  auto* slider = new QSlider(Qt::Horizontal, this);
  slider->setObjectName(IdName(id));
  slider->setTickPosition(QSlider::TicksBelow);
  slider->setSingleStep(1);
  // With tracking on, a drag triggers SliderMove at each new position instead of once at the
  // release.
  slider->setTracking(true);
  // setValue does not emit actionTriggered, so a value set that way is not written back to the
  // camera.
  connect(slider, &QAbstractSlider::actionTriggered, this,
          [this, slider](int action) { OnSliderAction(slider, action); });
  return slider;
}

void ParameterDialog::OnSliderAction(QSlider* slider, int action) {
  switch (TrackbarCodeOf(action)) {
    case kLineUp:
    case kLineDown:
    case kPageUp:
    case kPageDown:
    case kThumbTrack:
      m_table.OnSlider(slider);
      break;
    default:
      break;  // Home and End move the thumb only
  }
}

QLabel* ParameterDialog::NewValueLabel(int id, const QString& text) {
  auto* label = new QLabel(text, this);
  label->setObjectName(IdName(id));
  label->setAlignment(Qt::AlignCenter);
  label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Room for seven digits keeps the width steady while the value changes, for example from 9 to
  // 255.
  label->setMinimumWidth(QFontMetrics(font()).horizontalAdvance(QStringLiteral("0000000")));
  return label;
}

QRadioButton* ParameterDialog::NewRadio(int id, const QString& text) {
  auto* radio = new QRadioButton(text, this);
  radio->setObjectName(IdName(id));
  return radio;
}

QButtonGroup* ParameterDialog::NewRadioGroup(std::function<void()> clicked) {
  auto* group = new QButtonGroup(this);
  group->setExclusive(true);
  // A change of choice toggles two buttons but clicks one, so buttonClicked runs the handler once.
  connect(group, &QButtonGroup::buttonClicked, this,
          [clicked = std::move(clicked)](QAbstractButton*) { clicked(); });
  return group;
}

QPushButton* ParameterDialog::NewButton(int id, const QString& text,
                                        std::function<void()> clicked) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(IdName(id));
  connect(button, &QPushButton::clicked, this, [clicked = std::move(clicked)] { clicked(); });
  return button;
}

QPushButton* ParameterDialog::NewPushLike(int id, const QString& text) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(IdName(id));
  button->setCheckable(true);
  button->setAutoDefault(false);
  return button;
}

// The label has no parent yet; adding it to a dialog's layout gives it one, and until then the
// caller owns it.
QLabel* ParameterDialog::Caption(const QString& text) { return new QLabel(text); }

// While actionTriggered is handled, the position has moved but value() is still the old one: on a
// step from 100 to 101, value() gives 100 and sliderPosition() gives 101.
int ParameterDialog::Position(const QSlider* slider) { return slider->sliderPosition(); }

void ParameterDialog::Enable(std::initializer_list<QWidget*> controls, bool enabled) {
  for (QWidget* control : controls) {
    control->setEnabled(enabled);
  }
}

bool ParameterDialog::ReadFeature(iidc::FeatureIndex feature, iidc::ControlWord* word) const {
  return m_controls.Read(static_cast<int32_t>(feature), word);
}

void ParameterDialog::WriteFeature(iidc::FeatureIndex feature, iidc::ControlWord word) const {
  m_controls.Write(static_cast<int32_t>(feature), word);
}

bool ParameterDialog::ReadVendor(uint32_t offset, iidc::ControlWord* word) const {
  return m_controls.ReadVendor(offset, word);
}

void ParameterDialog::WriteVendor(uint32_t offset, iidc::ControlWord word) const {
  m_controls.WriteVendor(offset, word);
}

void ParameterDialog::OnRead() {
  WaitCursor cursor;
  m_read->setEnabled(false);
  ReadParameters();
  m_read->setEnabled(true);
}

void ParameterDialog::SetReloadObserver(ReloadObserver observer) {
  g_reloadObserver = std::move(observer);
}

bool ParameterDialog::ReloadRunning() { return g_reloadRunning; }

void ParameterDialog::WaitWithoutInput(uint32_t ms) {
  QElapsedTimer elapsed;
  elapsed.start();
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  // A coarse timer may be off by 5 percent, which is 250 ms in a wait of 5000.
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(static_cast<int>(ms));
  loop.exec(QEventLoop::ExcludeUserInputEvents);
  // The application's quit ends every loop at once: the camera still gets
  // its whole time before it is read.
  const qint64 left = static_cast<qint64>(ms) - elapsed.elapsed();
  // If the loop ends after 1200 of 5000 ms, the remaining 3800 are slept through, without
  // painting.
  if (left > 0) {
    SleepMs(static_cast<uint32_t>(left));
  }
}

// The dialog and `disabled` are used again after the event loop has run, so neither may be deleted
// during the wait.
void ParameterDialog::RunReload(QPushButton* disabled, const QString& status,
                                const std::function<void()>& command) {
  WaitCursor cursor;
  disabled->setEnabled(false);
  command();
  // Nothing may run a command while the camera reloads: the main window
  // holds its commands and notices until the wait is over.
  g_reloadRunning = true;
  if (g_reloadObserver) {
    g_reloadObserver(status);
  }
  if (g_reloadWait != nullptr) {
    g_reloadWait(kReloadWaitMs);
  } else {
    WaitWithoutInput(kReloadWaitMs);
  }
  // Cleared before the observer is told, so an observer that asks ReloadRunning at the end notice
  // gets false.
  g_reloadRunning = false;
  if (g_reloadObserver) {
    g_reloadObserver(QString());
  }
  // The button stays off during this read, so the command cannot be started again from it until
  // the controls show the reloaded registers.
  ReadParameters();
  disabled->setEnabled(true);
}

}  // namespace lumoxa
