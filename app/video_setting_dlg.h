#pragma once
// CVideoSettingDlg: the modal dialog in which the user picks image size,
// pixel format and frame rate for Connect. It offers only the combinations
// the camera supports (VideoSettingChoice's rules) and turns the choice into
// the codes the connect needs.

#include <QDialog>
#include <cstdint>

#include "camera/video_setting_choice.h"

class QLabel;
class QRadioButton;

namespace lumoxa {

class CVideoSettingDlg : public QDialog {
  Q_OBJECT
 public:
  // `busSpeed` is the Speed setting (0..2, S100 to S400): the RGB16 choices'
  // frame rate depends on the packet size it allows.
  explicit CVideoSettingDlg(QWidget* parent = nullptr, int32_t busSpeed = 2);

  // What the RGB16 rate label says ("70.8fps"); empty for the other colours.
  QString Format7RateText() const;

  // The results, valid after the dialog was closed with OK.
  int32_t ColorCode() const { return m_result.colorCode; }
  int32_t FrameRateCode() const { return m_result.frameRateCode; }
  int32_t VideoModeCode() const { return m_result.videoModeCode; }
  int32_t Width() const { return m_result.width; }
  int32_t Height() const { return m_result.height; }

  // The radios as they stand.
  VideoSettingChoices Choices() const;

 public slots:
  void accept() override;

 private:
  // Reads the radios, applies the rules, writes the forced choices back and
  // enables the radios the size and colour allow.
  void ApplyEnablingRules();
  void SetChoices(const VideoSettingChoices& choices);

  QRadioButton* m_size[kSizeChoiceCount] = {};
  QRadioButton* m_color[kColorChoiceCount] = {};
  QRadioButton* m_rate[kRateChoiceCount] = {};
  QLabel* m_format7Rate = nullptr;
  uint32_t m_speedCode;
  VideoSettingResult m_result;
};

}  // namespace lumoxa
