#include "app/x11_picture_presenter.h"

#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcbext.h>

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QWidget>
#include <QWindow>
#include <cstdlib>
#include <cstring>

// clang-format off
// Last: its macros (None, Bool, CursorShape...) would clash with Qt's names.
// For the display's name only.
#include <X11/Xlib.h>
// clang-format on

namespace lumoxa {

namespace {

Q_LOGGING_CATEGORY(lcScreen, "lumoxa.screen", QtWarningMsg)

// The display loop's pixels: bytes B G R 0xFF, a 32-bit word 0xFFRRGGBB on
// a server that takes its images least significant byte first.
constexpr uint32_t kRedMask = 0x00FF0000u;
constexpr uint32_t kGreenMask = 0x0000FF00u;
constexpr uint32_t kBlueMask = 0x000000FFu;
constexpr uint8_t kPixelBits = 32;

template <typename Reply>
struct FreeReply {
  void operator()(Reply* reply) const { std::free(reply); }
};
template <typename Reply>
using ReplyPtr = std::unique_ptr<Reply, FreeReply<Reply>>;

bool PixmapsOfDepthHave32Bits(const xcb_setup_t* setup, uint8_t depth) {
  for (xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup); f.rem != 0;
       xcb_format_next(&f)) {
    if (f.data->depth == depth) {
      return f.data->bits_per_pixel == kPixelBits;
    }
  }
  return false;
}

bool VisualIsTrueColourRgb(const xcb_setup_t* setup, xcb_visualid_t visual) {
  for (xcb_screen_iterator_t s = xcb_setup_roots_iterator(setup); s.rem != 0; xcb_screen_next(&s)) {
    for (xcb_depth_iterator_t d = xcb_screen_allowed_depths_iterator(s.data); d.rem != 0;
         xcb_depth_next(&d)) {
      for (xcb_visualtype_iterator_t v = xcb_depth_visuals_iterator(d.data); v.rem != 0;
           xcb_visualtype_next(&v)) {
        if (v.data->visual_id == visual) {
          return v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == kRedMask &&
                 v.data->green_mask == kGreenMask && v.data->blue_mask == kBlueMask;
        }
      }
    }
  }
  return false;
}

// Whether an image of `size` put at `target` fits the request's 16-bit
// fields.
bool FitsRequest(QSize size, QPoint target) {
  return size.width() <= UINT16_MAX && size.height() <= UINT16_MAX && target.x() >= INT16_MIN &&
         target.x() <= INT16_MAX && target.y() >= INT16_MIN && target.y() <= INT16_MAX;
}

}  // namespace

std::unique_ptr<X11PicturePresenter> X11PicturePresenter::Create(QWidget* view) {
  const char* choice = std::getenv("LUMOXA_SCREEN");
  if (choice != nullptr && std::strcmp(choice, "qt") == 0) {
    qCInfo(lcScreen) << "pictures are painted through Qt (LUMOXA_SCREEN=qt)";
    return nullptr;
  }
  // Only Qt's own X platform; the offscreen one answers the X interface too.
  if (qGuiApp == nullptr || view == nullptr || QGuiApplication::platformName() != "xcb") {
    return nullptr;
  }
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
  if (connection == nullptr) {
    return nullptr;
  }
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(connection, &xcb_shm_id);
  if (shm == nullptr || shm->present == 0) {
    qCInfo(lcScreen) << "pictures are painted through Qt: the X server has no shared memory";
    return nullptr;
  }
  const auto window = static_cast<xcb_window_t>(view->window()->winId());
  ReplyPtr<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
  ReplyPtr<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(
      connection, xcb_get_window_attributes(connection, window), nullptr));
  const xcb_setup_t* setup = xcb_get_setup(connection);
  if (geometry == nullptr || attributes == nullptr ||
      setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST ||
      !PixmapsOfDepthHave32Bits(setup, geometry->depth) ||
      !VisualIsTrueColourRgb(setup, attributes->visual)) {
    qCInfo(lcScreen) << "pictures are painted through Qt: the window's pixels are not 32-bit BGR";
    return nullptr;
  }
  std::shared_ptr<xcb_connection_t> own =
      OwnConnection(view, window, geometry->root, geometry->depth);
  const bool ownConnection = own != nullptr;
  if (!ownConnection) {
    own = std::shared_ptr<xcb_connection_t>(connection, [](xcb_connection_t*) {});  // Qt's
  }
  qCInfo(lcScreen) << "pictures go to the X server through shared memory";
  return std::unique_ptr<X11PicturePresenter>(
      new X11PicturePresenter(view, std::move(own), ownConnection, window, geometry->depth));
}

std::shared_ptr<xcb_connection_t> X11PicturePresenter::OwnConnection(QWidget* view,
                                                                     xcb_window_t window,
                                                                     xcb_window_t root,
                                                                     uint8_t depth) {
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  Display* display = x11 != nullptr ? x11->display() : nullptr;
  if (display == nullptr || view == nullptr) {
    return nullptr;
  }
  std::shared_ptr<xcb_connection_t> own(xcb_connect(DisplayString(display), nullptr),
                                        [](xcb_connection_t* c) { xcb_disconnect(c); });
  if (xcb_connection_has_error(own.get()) != 0) {
    return nullptr;
  }
  // The same server: it knows the window, with the same root and depth, and
  // shares memory.
  ReplyPtr<xcb_get_geometry_reply_t> geometry(
      xcb_get_geometry_reply(own.get(), xcb_get_geometry(own.get(), window), nullptr));
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(own.get(), &xcb_shm_id);
  if (geometry == nullptr || geometry->root != root || geometry->depth != depth || shm == nullptr ||
      shm->present == 0) {
    return nullptr;
  }
  return own;
}

X11PicturePresenter::X11PicturePresenter(QWidget* view,
                                         std::shared_ptr<xcb_connection_t> connection, bool own,
                                         xcb_window_t window, uint8_t depth)
    : m_view(view),
      m_holder(std::move(connection)),
      m_connection(m_holder.get()),
      m_ownConnection(own),
      m_window(window),
      m_depth(depth),
      m_gc(xcb_generate_id(m_connection)),
      // Counted in 4-byte units.
      m_requestBytes(uint64_t{xcb_get_maximum_request_length(m_connection)} * 4),
      m_memory(std::make_shared<X11PictureMemory>(m_holder)) {
  const uint32_t noExposures = 0;
  xcb_create_gc(m_connection, m_gc, m_window, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
}

X11PicturePresenter::~X11PicturePresenter() {
  if (m_pending) {
    xcb_discard_reply(m_connection, m_pendingSequence);
  }
  xcb_free_gc(m_connection, m_gc);
  xcb_flush(m_connection);
}

bool X11PicturePresenter::ScaleIsOne() const {
  // A widget's scale is its top-level window's: asked of the window, it
  // costs no walk from the widget to its screen.
  const QWindow* window = m_view->window()->windowHandle();
  return window != nullptr && window->devicePixelRatio() == 1.0;
}

bool X11PicturePresenter::PutPixels(const QImage& pixels, QPoint target) {
  // A request carries its pixels; a pane's few digits are far below the
  // server's request limit.
  constexpr uint32_t kPutImageHeaderBytes = 24;
  const auto bytes = static_cast<uint64_t>(pixels.sizeInBytes());
  if (m_givenUp || pixels.format() != QImage::Format_RGB32 || pixels.isNull() ||
      pixels.bytesPerLine() != pixels.width() * 4 || !FitsRequest(pixels.size(), target) ||
      bytes + kPutImageHeaderBytes > m_requestBytes ||
      static_cast<xcb_window_t>(m_view->window()->winId()) != m_window) {
    return false;
  }
  xcb_put_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, m_gc,
                static_cast<uint16_t>(pixels.width()), static_cast<uint16_t>(pixels.height()),
                static_cast<int16_t>(target.x()), static_cast<int16_t>(target.y()),
                /*left_pad=*/0, m_depth, static_cast<uint32_t>(bytes), pixels.constBits());
  return true;
}

void X11PicturePresenter::Flush() { xcb_flush(m_connection); }

bool X11PicturePresenter::ScreenHasRead() {
  bool read = true;
  if (m_pending) {
    // Reads what the server has sent when the answer is not in yet: a
    // frame's one read from the socket.
    void* reply = nullptr;
    xcb_generic_error_t* error = nullptr;
    read = xcb_poll_for_reply(m_connection, m_pendingSequence, &reply, &error) != 0;
    std::free(reply);
    std::free(error);
    m_pending = !read;
  }
  if (m_ownConnection) {
    // Nothing is asked of the server that sends events; what comes is an
    // error of a put (a window gone), which Qt's paint takes over from. The
    // answer's read above brought in what came before it.
    while (xcb_generic_event_t* event = xcb_poll_for_queued_event(m_connection)) {
      std::free(event);
    }
    if (xcb_connection_has_error(m_connection) != 0) {
      m_givenUp = true;
    }
  }
  return read;
}

X11PicturePresenter::Outcome X11PicturePresenter::Present(const DisplayLoop::Picture& picture,
                                                          QRect source, QPoint target) {
  if (m_givenUp) {
    return Outcome::kUnsuitable;
  }
  if (!ScreenHasRead()) {
    if (m_sent.elapsed() < kAnswerBoundMs) {
      return Outcome::kBusy;
    }
    // The server never answered after the last picture: Qt paints from now
    // on, and the picture stays held.
    qCWarning(lcScreen) << "the X server did not answer after a picture; painting through Qt";
    m_givenUp = true;
    return Outcome::kUnsuitable;
  }
  const size_t pictureBytes =
      static_cast<size_t>(picture.stride) * static_cast<size_t>(picture.height);
  const QRect image(0, 0, picture.width, picture.height);
  if (picture.bits == nullptr || picture.stride != picture.width * 4 || !image.contains(source) ||
      source.isEmpty() || !ScaleIsOne() ||
      static_cast<xcb_window_t>(m_view->window()->winId()) != m_window ||
      !m_memory->Holds(picture.bits, pictureBytes) || m_memory->Bytes() > UINT32_MAX ||
      !FitsRequest(QSize(picture.width, picture.height), target)) {
    return Outcome::kUnsuitable;
  }
  // The request counts the offset in 32 bits; a block past 4 GiB paints through Qt above.
  const auto offset = static_cast<uint32_t>(picture.bits - m_memory->Block());
  xcb_shm_put_image(m_connection, m_window, m_gc, static_cast<uint16_t>(picture.width),
                    static_cast<uint16_t>(picture.height), static_cast<uint16_t>(source.x()),
                    static_cast<uint16_t>(source.y()), static_cast<uint16_t>(source.width()),
                    static_cast<uint16_t>(source.height()), static_cast<int16_t>(target.x()),
                    static_cast<int16_t>(target.y()), m_depth, XCB_IMAGE_FORMAT_Z_PIXMAP,
                    /*send_event=*/0, m_memory->Segment(), offset);
  // The cheapest request with an answer: the answer comes once the picture
  // has been put.
  m_pendingSequence = xcb_get_input_focus(m_connection).sequence;
  m_pending = true;
  m_sent.start();
  return Outcome::kShown;
}

}  // namespace lumoxa
