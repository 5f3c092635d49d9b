#include "platform/qt/display_loss.h"

#include <pthread.h>

#include <QGuiApplication>
#include <QString>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/qt/gui_thread.h"
#include "platform/trace.h"

#if defined(ORVA_HAVE_X11)
#include <X11/Xlib.h>  // after Qt's headers: its macros clash with theirs
#include <xcb/xcb.h>
#endif

namespace orva {

namespace {

// Never destroyed: the loss may come while the program ends.
std::function<void()>* g_onLost = nullptr;
QtMessageHandler g_outer = nullptr;
std::atomic<bool> g_lost{false};

void RunLost() {
  if (g_onLost && IsGuiThread() && !g_lost.exchange(true)) (*g_onLost)();
}

// Qt says so on the GUI thread just before it ends the program, when the
// connection's end reaches its event queue.
void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (g_outer) g_outer(type, context, text);
  if (text.startsWith(QLatin1String("The X11 connection broke"))) RunLost();
}

#if defined(ORVA_HAVE_X11)
// In place of Qt's handler, which ends the program from whichever thread made
// the X call that met the loss. That call must not return: Xlib's callers go
// on with requests it never made. Xlib took the display's user lock for the
// end it expected; freed here, the other threads' X calls fail at once
// instead of waiting for it.
int OnXlibIoError(Display* display) {
  ORVA_TRACE("X display lost");
  XUnlockDisplay(display);
  if (IsGuiThread()) {
    RunLost();
    // Nothing to close any more (the program was ending already).
    std::fflush(nullptr);
    std::_Exit(0);
  }
  // A drawing thread ends here, its own objects released as it unwinds (its
  // owner joins it as after its last pass); the GUI thread closes the program.
  RunOnGuiThread([] { RunLost(); });
  pthread_exit(nullptr);
}
#endif

}  // namespace

void CatchDisplayLoss(std::function<void()> onLost) {
  g_onLost = new std::function<void()>(std::move(onLost));
  g_outer = qInstallMessageHandler(&OnQtMessage);
#if defined(ORVA_HAVE_X11)
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 && x11->display()) XSetIOErrorHandler(&OnXlibIoError);
#endif
}

bool DisplayLost() {
  if (g_lost) return true;
#if defined(ORVA_HAVE_X11)
  // Asked at every pass of a drawing thread: the connection is looked up once.
  static xcb_connection_t* const connection = [] {
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
      return static_cast<xcb_connection_t*>(nullptr);
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
  }();
  return connection && xcb_connection_has_error(connection);
#else
  return false;
#endif
}

}  // namespace orva
