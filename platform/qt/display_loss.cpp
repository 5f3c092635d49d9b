#include "platform/qt/display_loss.h"

#include <QGuiApplication>
#include <QString>
#include <atomic>

#include "platform/qt/gui_thread.h"
#include "platform/trace.h"

#if defined(ORVA_HAVE_X11)
#include <X11/Xlib.h>  // after Qt's headers: its macros clash with theirs
#endif

namespace orva {

namespace {

// Never destroyed: the loss may come while the program ends.
std::function<void()>* g_onLost = nullptr;
QtMessageHandler g_outer = nullptr;
std::atomic<bool> g_lost{false};

// Qt says so just before it ends the program (on the GUI thread for the
// connection's end, on a drawing thread for an Xlib call).
bool SaysDisplayLost(const QString& text) { return text.startsWith(QLatin1String("The X11 connection broke")); }

void OnQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  if (g_outer) g_outer(type, context, text);
  if (!SaysDisplayLost(text) || !IsGuiThread() || !g_onLost || g_lost.exchange(true)) return;
  (*g_onLost)();
}

#if defined(ORVA_HAVE_X11)
// In place of Qt's handler, which ends the program from the drawing thread:
// the call that met the loss fails and returns.
int OnXlibIoError(Display*) {
  ORVA_TRACE("X display lost; the GUI thread closes the program");
  return 0;
}
void OnXlibIoErrorExit(Display*, void*) {}
#endif

}  // namespace

void CatchDisplayLoss(std::function<void()> onLost) {
  g_onLost = new std::function<void()>(std::move(onLost));
  g_outer = qInstallMessageHandler(&OnQtMessage);
#if defined(ORVA_HAVE_X11)
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  Display* display = x11 ? x11->display() : nullptr;
  if (!display) return;
  XSetIOErrorHandler(&OnXlibIoError);
  XSetIOErrorExitHandler(display, &OnXlibIoErrorExit, nullptr);
#endif
}

}  // namespace orva
