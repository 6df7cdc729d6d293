#pragma once
// The live picture straight to an X server: the display loop converts each
// frame into a shared-memory segment the server has attached
// (X11PictureMemory), and a paint of a new frame is one request that tells
// the server which part of which picture to put where in the frame's
// window. Qt's own paint of the view (its backing store: a copy of the
// picture, a round trip to the server before each paint, the repaint
// machinery) is left for everything else: exposes, scrolling, zoom, a
// stopped camera.
//
// The server reads the picture after the request has gone, so the picture
// is held for the screen (DisplayLoop::Picture::HoldForScreen) until the
// server has answered a request sent right after it (it answers requests in
// order). The answer is only looked for, never waited for: when the next
// frame comes, 33 ms later at 30 fps, it is there, the hold is released and
// the new picture goes; should it not be there yet, the frame waits for the
// one after, which shows the newest picture. No completion event, so the
// user-interface thread is woken once a frame, by the frame. All of it runs
// on the user-interface thread, on a connection to the server of the
// presenter's own: nobody reads it but the presenter, at the next frame, so
// the answer wakes no thread (on Qt's connection Qt's reader thread would
// wake for it). Where that connection cannot be had, Qt's serves.

#include <QElapsedTimer>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <memory>

#include "app/x11_picture_memory.h"
#include "camera/display_loop.h"

class QWidget;

namespace lumoxa {

class X11PicturePresenter {
 public:
  // For the top-level window of `view` on an X server with the shared-memory
  // extension and a true-colour visual of 32-bit pixels in the order the
  // display loop writes them (B G R in the low three bytes); nullptr on any
  // other display (offscreen, Wayland, another visual), or when the
  // environment's LUMOXA_SCREEN is "qt", and the view paints through Qt.
  static std::unique_ptr<X11PicturePresenter> Create(QWidget* view);
  ~X11PicturePresenter();
  X11PicturePresenter(const X11PicturePresenter&) = delete;
  X11PicturePresenter& operator=(const X11PicturePresenter&) = delete;

  // Where the display loop is to keep its pictures.
  std::shared_ptr<PictureMemory> Memory() const { return m_memory; }

  enum class Outcome {
    kShown,       // sent; the caller holds the picture for the screen
    kBusy,        // the server has not yet read the picture shown last
    kUnsuitable,  // not this way: paint through Qt
  };
  // Whether the server has read the picture sent last (true when none is
  // out); once it has, the caller releases its hold.
  bool ScreenHasRead();
  // Queues the image rectangle `source` of the picture to be put at
  // `target` (window pixels of the top-level window), once the last one has
  // been read. Sent by the next Flush, with what PutPixels queued.
  Outcome Present(const DisplayLoop::Picture& picture, QRect source, QPoint target);
  // Whether the window's pixels are the screen's (a scale of 1), which
  // PutPixels takes for granted.
  bool ScaleIsOne() const;
  // Queues a small image of the window's own (32-bit RGB, a status pane's
  // new digits) to be put at `target`, copied into the request; false when
  // it cannot go this way. Sent by the next Flush.
  bool PutPixels(const QImage& pixels, QPoint target);
  // Sends what is queued: once a frame, the panes' digits and the picture
  // in one message.
  void Flush();
  // Whether pictures still go this way (not after a server that stopped
  // answering).
  bool Usable() const { return !m_givenUp; }

 private:
  // An answer that has not come within this gives the screen path up.
  static constexpr qint64 kAnswerBoundMs = 1000;

  X11PicturePresenter(QWidget* view, std::shared_ptr<xcb_connection_t> connection, bool own,
                      xcb_window_t window, uint8_t depth);
  // A connection of its own to the server of Qt's, which shows `window` as
  // Qt's does; nullptr when there is none.
  static std::shared_ptr<xcb_connection_t> OwnConnection(QWidget* view, xcb_window_t window,
                                                         xcb_window_t root, uint8_t depth);

  QWidget* m_view;
  std::shared_ptr<xcb_connection_t> m_holder;
  xcb_connection_t* m_connection;
  bool m_ownConnection;  // its events are the presenter's to take
  xcb_window_t m_window;
  uint8_t m_depth;
  xcb_gcontext_t m_gc;
  uint64_t m_requestBytes;  // the largest request the server takes
  std::shared_ptr<X11PictureMemory> m_memory;

  // The request after the last picture whose answer is still to come.
  bool m_pending = false;
  unsigned int m_pendingSequence = 0;
  QElapsedTimer m_sent;
  bool m_givenUp = false;
};

}  // namespace lumoxa
