#pragma once
// CVideoSettingDlg: the modal dialog in which the user picks image size,
// pixel format and frame rate for Connect. It offers only the combinations
// the camera supports (VideoSettingChoice's rules) and turns the choice into
// the codes the connect needs.

#include <QDialog>
#include <cstdint>

#include "camera/video_setting_choice.h"

class QRadioButton;

namespace lumoxa {

class CVideoSettingDlg : public QDialog {
  Q_OBJECT
 public:
  explicit CVideoSettingDlg(QWidget* parent = nullptr);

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
  VideoSettingResult m_result;
};

}  // namespace lumoxa
