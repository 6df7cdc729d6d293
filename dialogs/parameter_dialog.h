#pragma once
// ParameterDialog: what the four modeless camera parameter dialogs share.
//
// A dialog reads the camera's registers when it is created and on Read, and
// writes a register the moment a control changes, synchronously on the
// user-interface thread, through the camera object only; it keeps no settings
// of its own. Closing (Close, Escape, the close box, Enter) only hides it; the
// owner decides when it is deleted.
//
// Sliders report the camera's trackbar notification codes: single and page
// steps in both directions and thumb tracking (dragging, the wheel) write
// their register; Home, End, the thumb's release and the end of tracking
// write nothing.

#include <QDialog>
#include <QString>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <vector>

#include "camera/feature_control.h"
#include "dialogs/control_table.h"
#include "dialogs/dialog_data.h"
#include "protocol/control_word.h"
#include "protocol/iidc_registers.h"

class QAbstractButton;
class QButtonGroup;
class QKeyEvent;
class QLabel;
class QPushButton;
class QRadioButton;
class QSlider;

namespace lumoxa {

class C1394Dcam;

class ParameterDialog : public QDialog {
  Q_OBJECT

 public:
  // Trackbar notification codes of a slider.
  enum TrackbarCode : int {
    kLineUp = 0,
    kLineDown = 1,
    kPageUp = 2,
    kPageDown = 3,
    kThumbPosition = 4,
    kThumbTrack = 5,
    kTop = 6,
    kBottom = 7,
    kEndTrack = 8,
  };
  // The code of a QAbstractSlider::SliderAction; -1 for none.
  static int TrackbarCodeOf(int sliderAction);

  // The identifier of the Read button in every dialog.
  static constexpr int kReadId = 1071;
  // The identifier of the Close button (the cancel command).
  static constexpr int kCloseId = 2;
  // What a reload command (INITIALIZE, a memory load) gives the camera before
  // the dialog reads it again.
  static constexpr uint32_t kReloadWaitMs = 5000;
  // The largest size a dialog takes: with its window frame it fits a
  // 1280 x 720 screen that also shows a desktop panel.
  static constexpr int kLargestWidth = 1280 - 16;
  static constexpr int kLargestHeight = 720 - 64;

  // The wait behind the reload commands. The real one (WaitWithoutInput)
  // runs the event loop without user input, so the picture and the panes
  // keep painting while no click or key can start anything; the reload
  // observer keeps the rest (timers, notices) from running a command. Tests
  // put a shorter wait in; nullptr restores the real one.
  using ReloadWait = void (*)(uint32_t ms);
  static void SetReloadWait(ReloadWait wait);
  // Runs the event loop for at least `ms` (never much longer) without
  // delivering user input; input that arrives meanwhile waits for the end.
  static void WaitWithoutInput(uint32_t ms);

  // Told when a reload's wait begins (with what the camera is doing, e.g.
  // "Initializing camera...") and when it ends (an empty text). The main
  // window shows the text and holds its commands meanwhile.
  using ReloadObserver = std::function<void(const QString& status)>;
  static void SetReloadObserver(ReloadObserver observer);
  // True while a reload's wait runs.
  static bool ReloadRunning();

  ~ParameterDialog() override;

  // Stores the camera, takes `parent` as its owner window, fills the controls
  // and reads the camera. The window stays hidden. 1 on success, 0 without a
  // camera.
  int Create(uint32_t cameraIndex, C1394Dcam* camera, QWidget* parent);

  // Reads the dialog's registers into its controls, in the dialog's fixed order.
  virtual void ReadParameters() = 0;

 protected:
  // The dialog's caption and its size in dialog units (0: the layout's own
  // size), never less than the layout needs.
  ParameterDialog(const QString& caption, int widthUnits, int heightUnits);

  // Runs after the slider ranges are set and before the first read.
  virtual void OnInitControls() {}

  // Enter gives the OK command: the controls are collected, the dialog hidden.
  void accept() override;
  void keyPressEvent(QKeyEvent* event) override;

  // --- Controls; each carries its identifier as object name ---------------
  // A slider of the table; its range comes from its row.
  QSlider* NewSlider(int id);
  // A centred, sunken value label with the template's initial text.
  QLabel* NewValueLabel(int id, const QString& text);
  QRadioButton* NewRadio(int id, const QString& text);
  // An exclusive group; `clicked` runs for a click on any of its buttons.
  QButtonGroup* NewRadioGroup(std::function<void()> clicked);
  QPushButton* NewButton(int id, const QString& text, std::function<void()> clicked);
  // A push-like check box (or, in a radio group, a push-like radio button).
  QPushButton* NewPushLike(int id, const QString& text);
  QPushButton* ReadButton() const { return m_read; }
  QPushButton* CloseButton() const { return m_close; }
  static QLabel* Caption(const QString& text);

  void UpdateControls() const { m_data.UpdateControls(); }
  void CollectControls() { m_data.CollectControls(); }
  static int Position(const QSlider* slider);
  static void Enable(std::initializer_list<QWidget*> controls, bool enabled);

  // --- Registers -------------------------------------------------------------
  // Writes do not look at the result: the control keeps the user's setting.
  bool ReadFeature(iidc::FeatureIndex feature, iidc::ControlWord* word) const;
  void WriteFeature(iidc::FeatureIndex feature, iidc::ControlWord word) const;
  bool ReadVendor(uint32_t offset, iidc::ControlWord* word) const;
  void WriteVendor(uint32_t offset, iidc::ControlWord word) const;
  const FeatureControl& Controls() const { return m_controls; }

  // The frame of a command that makes the camera reload its settings: wait
  // cursor and `disabled` off, the command, the reload wait (the observer
  // told `status`), ReadParameters, `disabled` on again.
  void RunReload(QPushButton* disabled, const QString& status,
                 const std::function<void()>& command);

  C1394Dcam* m_camera = nullptr;
  uint32_t m_cameraIndex = 0;
  FeatureControl m_controls;
  DialogData m_data;
  ControlTable m_table{*this};

 private:
  friend class ControlTable;

  void OnInitDialog();
  void OnRead();
  // A slider action that writes (codes 0, 1, 2, 3 and 5) goes to its row.
  void OnSliderAction(QSlider* slider, int action);
  void ApplyDialogSize();

  int m_widthUnits;
  int m_heightUnits;
  QPushButton* m_read;
  QPushButton* m_close;
};

}  // namespace lumoxa
