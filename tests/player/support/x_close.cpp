#include "tests/player/support/x_close.h"

#ifdef ORVA_HAVE_X11
#include <X11/Xlib.h>
#endif

namespace orva::player::test {

bool CloseWindow(const std::string& display, unsigned long window) {
#ifdef ORVA_HAVE_X11
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return false;
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  const bool sent = XSendEvent(d, window, False, NoEventMask, &e) != 0;
  XCloseDisplay(d);
  return sent;
#else
  (void)display;
  (void)window;
  return false;
#endif
}

}  // namespace orva::player::test
