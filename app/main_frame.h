#pragma once
// CMainFrame: the main window. It holds the menu, the status bar with its
// three panes and the camera view, keeps its size within the limits of the
// image (or of the largest camera picture while not connected), and routes
// every command to the view first.

#include <QMainWindow>
#include <QMap>

class QAction;
class QLabel;
class QMenu;

namespace lumoxa {

class CCameraView;
class StatusPane;

class CMainFrame : public QMainWindow {
  Q_OBJECT
 public:
  static constexpr int kInitialWidth = 640;
  static constexpr int kInitialHeight = 480;
  static constexpr int kMinimumWidth = 320;
  static constexpr int kMinimumPictureHeight = 16;
  static constexpr int kIdleMaximumWidth = 1280;
  static constexpr int kIdleMaximumHeight = 1024;

  CMainFrame();
  ~CMainFrame() override;

  // The view's creation; false when the bus could not be prepared (the frame
  // then closes by itself).
  bool Create();

  CCameraView* View() const { return m_view; }
  // The menu item of a command identifier; nullptr for none.
  QAction* Action(int id) const { return m_actions.value(id, nullptr); }
  QMenu* ControlMenu() const { return m_controlMenu; }
  QString PaneText(int pane) const;

  // Enables and checks every item by the view's rules (before every menu
  // display, after every command and paint, so accelerators follow too).
  void UpdateCommandUI();
  // Panes 1 and 2 from the view's state.
  void UpdateStatusPanes();
  // Runs a command: the view first, then the frame's own.
  void OnCommand(int id);

  struct SizeLimits {
    QSize minimum;
    QSize maximum;
  };
  // The size limits from the windows as they are now.
  SizeLimits MaxFrameSize() const;
  void ApplySizeLimits();
  // After a connect: shrinks the frame to the view's image-sized window in
  // each direction where it is larger, within the new limits.
  void FitToView();

 protected:
  bool event(QEvent* event) override;

 private:
  void BuildMenus();
  QAction* AddCommand(QMenu* menu, const char* text, int id, const char* prompt,
                      bool checkable = false);

  CCameraView* m_view = nullptr;
  QLabel* m_prompt = nullptr;   // pane 0
  StatusPane* m_panes[3] = {};  // panes 1 and 2
  QMenu* m_controlMenu = nullptr;
  QMap<int, QAction*> m_actions;
  int m_commandState = -1;  // the view's state the items were last set for
};

}  // namespace lumoxa
