/*
 * Puts pictures on an X window without sending their pixels through the connection: they lie in a
 * shared-memory segment that the X server has attached too. Open checks that the window's pixel
 * layout matches an RGB32 picture, MakePicture creates the segment, and Show sends the puts
 * followed by a fence request. The fence must be collected by Settle before the pixels are written
 * again, since the server may still be reading them. State is shared with a watch on the window,
 * so the GUI thread can withdraw the surface while another thread draws.
 */
#include "platform/qt/shm_window.h"

#include <QGuiApplication>
#include <QPlatformSurfaceEvent>
#include <QWindow>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/qt/display_loss.h"
#include "platform/trace.h"

#if defined(ORVA_HAVE_XCB_SHM)
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#endif

namespace orva {

#if defined(ORVA_HAVE_XCB_SHM)

struct ShmWindow::State {
  // Held over every X call made for the window and every change of what follows.
  std::mutex mutex;
  // Borrowed from Qt; nothing here disconnects it.
  xcb_connection_t* connection = nullptr;
  xcb_window_t window = 0;  // 0 while the window has no native surface
  uint8_t depth = 0;
  xcb_gcontext_t gc = 0;
  bool exposed = false;
  bool closed = false;
  // Set when this way of drawing has failed for good; it is never reset, and Show then answers
  // kFailed.
  bool broken = false;
  // The last picture made, attached by the server.
  xcb_shm_seg_t segment = 0;
  // Used only to recognise the picture; the QImage given out by MakePicture owns the mapping.
  const uchar* bits = nullptr;
  int width = 0, height = 0;
  // The last Show's puts and the request after them whose answer says the
  // server is done with them.
  std::vector<xcb_void_cookie_t> puts;
  bool fencing = false;
  xcb_get_input_focus_cookie_t fence{};

  // Speaks of the connection only. Whether there is a surface, whether it is exposed and whether
  // drawing is broken are separate tests.
  bool Usable() const { return !closed && connection && !DisplayLost() && !xcb_connection_has_error(connection); }

  // Call with the mutex held. X carries out one client's requests in order, so the reply to the
  // fence, sent last, proves that the puts before it were processed. Only its arrival matters, not
  // its content.
  void SettleLocked() {
    if (!fencing) return;
    // Cleared before the wait, because a reply can be collected only once.
    fencing = false;
    if (!connection || DisplayLost() || xcb_connection_has_error(connection)) {
      puts.clear();
      return;
    }
    std::free(xcb_get_input_focus_reply(connection, fence, nullptr));
    // Answered already: the fence's answer came after them.
    for (const xcb_void_cookie_t& c : puts) {
      if (xcb_generic_error_t* e = xcb_request_check(connection, c)) {
        ORVA_TRACE("shared-memory window: the X server refused a picture (error %d)", e->error_code);
        std::free(e);
        broken = true;
      }
    }
    puts.clear();
  }
};

namespace {

// The window's pixels are 32-bit xRGB in the byte order of this machine,
// as an RGB32 picture holds them.
bool WindowFits(xcb_connection_t* c, xcb_window_t window, uint8_t* depth, std::string* why) {
  auto no = [why](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
  const uint8_t d = geometry ? geometry->depth : 0;
  const xcb_visualid_t visual = attributes ? attributes->visual : 0;
  std::free(geometry);
  std::free(attributes);
  // Zero stands for a reply that did not come. Both replies are already freed, so the returns
  // below have nothing to release.
  if (!d || !visual) return no("the window's pixels cannot be asked for");
  const xcb_setup_t* setup = xcb_get_setup(c);
  const bool littleEndian = Q_BYTE_ORDER == Q_LITTLE_ENDIAN;
  if ((setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST) != littleEndian)
    return no("the X server's byte order is not this machine's");
  // Depth counts the meaningful bits, not the storage: a depth-24 pixel may take 24 or 32 bits,
  // and only 32 gives the rows of width * 4 bytes that MakePicture lays out.
  bool fourBytes = false;
  for (auto it = xcb_setup_pixmap_formats_iterator(setup); it.rem; xcb_format_next(&it))
    if (it.data->depth == d) fourBytes = it.data->bits_per_pixel == 32;
  // The window's visual is looked up by id over all screens and depths. Its masks must put red in
  // bits 16-23, green in 8-15 and blue in 0-7.
  bool xrgb = false;
  for (auto s = xcb_setup_roots_iterator(setup); s.rem; xcb_screen_next(&s))
    for (auto di = xcb_screen_allowed_depths_iterator(s.data); di.rem; xcb_depth_next(&di))
      for (auto v = xcb_depth_visuals_iterator(di.data); v.rem; xcb_visualtype_next(&v))
        if (v.data->visual_id == visual)
          xrgb = (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR || v.data->_class == XCB_VISUAL_CLASS_DIRECT_COLOR) &&
                 v.data->red_mask == 0xFF0000u && v.data->green_mask == 0xFF00u && v.data->blue_mask == 0xFFu;
  if (!fourBytes || !xrgb || (d != 24 && d != 32))
    return no("the window's pixels are not 32-bit xRGB (depth " + std::to_string(d) + ")");
  *depth = d;
  return true;
}

// Follows the window on the GUI thread: its native surface (a dialog's close
// destroys it while the composing thread may be putting on it; the
// destruction waits for a put under way and no put reaches a surface that
// is gone) and whether it is shown.
class ShmWindowWatch : public QObject {
 public:
  // The window owns the watch as its QObject parent, so the watch can outlive the ShmWindow.
  // Whatever onExposed uses must therefore last as long as the window.
  ShmWindowWatch(QWindow* window, std::shared_ptr<ShmWindow::State> state, std::function<void()> onExposed)
      : QObject(window), window_(window), state_(std::move(state)), onExposed_(std::move(onExposed)) {
    window->installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* e) override {
    // Remembers that the whole picture is wanted again. onExposed is called only after the mutex
    // is released, so it may call Show, which takes the same mutex.
    bool whole = false;
    if (e->type() == QEvent::PlatformSurface) {
      const bool created =
          static_cast<QPlatformSurfaceEvent*>(e)->surfaceEventType() == QPlatformSurfaceEvent::SurfaceCreated;
      std::lock_guard<std::mutex> g(state_->mutex);
      // Dropped for a created surface as well as for one about to go. A new one gets its id back
      // below only if it fits, and exposed waits for a later event.
      state_->window = 0;
      state_->exposed = false;
      if (created && state_->Usable() && !state_->broken) {
        // Made again: of the same kind, or this way no longer.
        const auto id = static_cast<xcb_window_t>(window_->winId());
        uint8_t depth = 0;
        // The depth must be the old one because the graphics context was made for it and works
        // only on drawables of that depth.
        if (WindowFits(state_->connection, id, &depth, nullptr) && depth == state_->depth) {
          state_->window = id;
        } else {
          ORVA_TRACE("shared-memory window: the window was made again of another kind");
          state_->broken = true;
        }
        whole = true;
      }
    } else if (e->type() == QEvent::Expose || e->type() == QEvent::Show || e->type() == QEvent::Hide) {
      std::lock_guard<std::mutex> g(state_->mutex);
      state_->exposed = window_->isExposed();
      whole = state_->exposed;
    }
    // After the state changed, so the pass it asks for reaches the window.
    if (whole && onExposed_) onExposed_();
    return false;
  }

 private:
  QWindow* window_;
  std::shared_ptr<ShmWindow::State> state_;
  std::function<void()> onExposed_;
};

// QImage calls this when the last copy sharing the pixels ends, so a picture stays readable even
// after Close.
void Unmap(void* bits) { shmdt(bits); }

}  // namespace

std::unique_ptr<ShmWindow> ShmWindow::Open(QWindow* window, std::function<void()> onExposed, std::string* why) {
  auto fail = [&](const char* text) {
    if (why) *why = text;
    return std::unique_ptr<ShmWindow>();
  };
  if (!window || !qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb")) return fail("the display is not X");
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c || xcb_connection_has_error(c) || DisplayLost()) return fail("no X connection");
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (!shm || !shm->present) return fail("the X server has no MIT-SHM");
  // Show uses picture coordinates directly as window pixels; at a ratio of 2, a window 100 points
  // wide would have 200 of them.
  if (window->devicePixelRatio() != 1.0) return fail("the window's points are not one pixel each");
  auto state = std::make_shared<State>();
  state->connection = c;
  // winId() creates the native window if there is none yet, so this belongs on the GUI thread.
  const auto id = static_cast<xcb_window_t>(window->winId());
  std::string reason;
  if (!WindowFits(c, id, &state->depth, &reason)) return fail(reason.c_str());
  state->gc = xcb_generate_id(c);
  const uint32_t noExposures = 0;
  xcb_create_gc(c, state->gc, id, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  xcb_flush(c);
  state->window = id;
  state->exposed = window->isExposed();
  new ShmWindowWatch(window, state, std::move(onExposed));
  return std::unique_ptr<ShmWindow>(new ShmWindow(state));
}

ShmWindow::~ShmWindow() { Close(); }

std::shared_ptr<QImage> ShmWindow::MakePicture(int width, int height) {
  // The byte count must fit an int, and the 64-bit product keeps the test itself from overflowing.
  // 23170 x 23170 is 536848900 pixels and passes the limit of 536870911; 23171 x 23171 does not.
  if (width <= 0 || height <= 0 || static_cast<int64_t>(width) * height > INT_MAX / 4) return nullptr;
  const size_t size = static_cast<size_t>(width) * height * 4;
  State& s = *state_;
  std::lock_guard<std::mutex> g(s.mutex);
  if (!s.Usable() || s.broken) return nullptr;
  s.SettleLocked();
  if (s.broken) return nullptr;
  const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (id < 0) {
    ORVA_TRACE("shared-memory window: no segment of %zu bytes", size);
    return nullptr;
  }
  void* bits = shmat(id, nullptr, 0);
  if (bits == reinterpret_cast<void*>(-1)) {
    // A System V segment outlives the process unless it is removed, so this failure must remove it
    // too.
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  const xcb_shm_seg_t segment = xcb_generate_id(s.connection);
  // Waits for the server's answer, so that its attachment exists before the segment is marked for
  // removal below. The last argument makes that attachment read-only.
  xcb_generic_error_t* e = xcb_request_check(s.connection, xcb_shm_attach_checked(s.connection, segment, id, 1));
  // Gone with the last of the two attachments, whatever ends the program.
  shmctl(id, IPC_RMID, nullptr);
  // A server that cannot attach one segment, such as one on another machine, is not asked again. A
  // failed shmget or shmat above only loses this picture.
  if (e || xcb_connection_has_error(s.connection)) {
    ORVA_TRACE("shared-memory window: the X server cannot attach a segment (error %d)", e ? e->error_code : -1);
    std::free(e);
    shmdt(bits);
    s.broken = true;
    return nullptr;
  }
  // Settled above: the server has read the last picture for good.
  if (s.segment) xcb_shm_detach(s.connection, s.segment);
  xcb_flush(s.connection);
  // From here on Holds and Show accept only the new picture. The previous QImage keeps its own
  // mapping until it is released.
  s.segment = segment;
  s.bits = static_cast<const uchar*>(bits);
  s.width = width;
  s.height = height;
  auto picture = std::make_shared<QImage>(static_cast<uchar*>(bits), width, height, width * 4, QImage::Format_RGB32,
                                          &Unmap, bits);
  picture->fill(0xFF000000u);
  return picture;
}

// Compares the address of the pixels, not their content. A QImage that was written while shared
// has moved to memory of its own and is refused.
bool ShmWindow::Holds(const QImage& picture) const {
  std::lock_guard<std::mutex> g(state_->mutex);
  return state_->bits && picture.constBits() == state_->bits && picture.width() == state_->width &&
         picture.height() == state_->height && picture.bytesPerLine() == state_->width * 4;
}

// Call before writing into the picture again; it blocks until the server has finished the last
// Show.
bool ShmWindow::Settle() {
  std::lock_guard<std::mutex> g(state_->mutex);
  state_->SettleLocked();
  return !state_->broken;
}

ShmWindow::Shown ShmWindow::Show(const QImage& picture, const QRegion& region) {
  State& s = *state_;
  std::lock_guard<std::mutex> g(s.mutex);
  // kFailed means that this way or this picture cannot be used; kHidden means that there is
  // nothing to draw on now, which includes a closed window and a lost display.
  if (s.broken) return Shown::kFailed;
  if (!s.Usable() || !s.window || !s.exposed) return Shown::kHidden;
  if (!s.bits || picture.constBits() != s.bits || picture.width() != s.width || picture.height() != s.height)
    return Shown::kFailed;
  s.SettleLocked();  // a Show with no write between
  if (s.broken) return Shown::kFailed;
  QRegion parts = region.intersected(picture.rect());
  if (parts.isEmpty()) return Shown::kShown;
  // Beyond 32 rectangles one larger put replaces the many requests. The extra pixels are right as
  // well, since they come from the same picture.
  if (parts.rectCount() > 32) parts = parts.boundingRect();
  // Source and target offsets are equal, so each part lands where it lies in the picture. The full
  // width lets the server find the rows: in a picture 800 wide, the part at (10, 20) starts at
  // byte (20 * 800 + 10) * 4 = 64040. No completion event is asked for; the fence does that work.
  for (const QRect& r : parts)
    s.puts.push_back(xcb_shm_put_image_checked(
        s.connection, s.window, s.gc, static_cast<uint16_t>(s.width), static_cast<uint16_t>(s.height),
        static_cast<uint16_t>(r.x()), static_cast<uint16_t>(r.y()), static_cast<uint16_t>(r.width()),
        static_cast<uint16_t>(r.height()), static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()), s.depth,
        XCB_IMAGE_FORMAT_Z_PIXMAP, 0, s.segment, 0));
  // Asked now, answered by the time the picture is written again.
  s.fence = xcb_get_input_focus(s.connection);
  s.fencing = true;
  // Without the flush the requests could stay in the connection's output buffer.
  xcb_flush(s.connection);
  return Shown::kShown;
}

void ShmWindow::Close() {
  State& s = *state_;
  std::lock_guard<std::mutex> g(s.mutex);
  if (s.closed) return;
  // The server must be done reading before its attachment is dropped. On a lost connection no
  // request is sent, and only the fields below are reset.
  if (s.Usable() && qGuiApp) {
    s.SettleLocked();
    if (s.segment) xcb_shm_detach(s.connection, s.segment);
    if (s.gc) xcb_free_gc(s.connection, s.gc);
    xcb_flush(s.connection);
  }
  s.closed = true;
  s.window = 0;
  s.segment = 0;
  // Makes Holds false for the last picture; its memory stays with the QImage.
  s.bits = nullptr;
  s.puts.clear();
  s.fencing = false;
}

#else  // no MIT-SHM library: never opened

// Open gives nullptr and a reason here, and the other members answer as a window that can show
// nothing, so callers need no #if of their own.
struct ShmWindow::State {};

std::unique_ptr<ShmWindow> ShmWindow::Open(QWindow*, std::function<void()>, std::string* why) {
  if (why) *why = "built without MIT-SHM";
  return nullptr;
}
ShmWindow::~ShmWindow() = default;
std::shared_ptr<QImage> ShmWindow::MakePicture(int, int) { return nullptr; }
bool ShmWindow::Holds(const QImage&) const { return false; }
bool ShmWindow::Settle() { return false; }
ShmWindow::Shown ShmWindow::Show(const QImage&, const QRegion&) { return Shown::kFailed; }
void ShmWindow::Close() {}

#endif

}  // namespace orva
