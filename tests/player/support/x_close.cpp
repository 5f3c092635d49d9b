/*
 * Finds the player's window with xdotool and asks it to close over an Xlib connection of its own.
 * WaitForPlayerWindow returns the id as text, which WindowOrigin takes unchanged, while
 * CloseWindow needs it as a number.
 */
#include "tests/player/support/x_close.h"

#include <cstdio>

#include "tests/media/support/render_xvfb.h"
#include "tests/platform/support/wait_for.h"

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
  // XSendEvent only queues the event; closing the connection flushes it to the server. The result
  // therefore says that it was sent, not that the window closed.
  XCloseDisplay(d);
  return sent;
#else
  (void)display;
  (void)window;
  return false;
#endif
}

std::string WaitForPlayerWindow(const std::string& display) {
  std::string window;
  orva::testing::WaitFor(
      [&] {
        return !(window = ShellOutput("DISPLAY=" + display + " xdotool search --name Reelviewer 2>/dev/null"))
                    .empty();
      },
      std::chrono::seconds(20));
  // With several matches the first line is taken: "123\n456\n" gives "123".
  return window.substr(0, window.find('\n'));
}

void WindowOrigin(const std::string& display, const std::string& window, int* x, int* y) {
  const std::string geometry = ShellOutput("DISPLAY=" + display + " xdotool getwindowgeometry --shell " + window);
  *x = *y = 0;
  // Output without a coordinate, as when the window has gone, leaves that value at 0.
  if (const size_t at = geometry.find("X="); at != std::string::npos) std::sscanf(geometry.c_str() + at, "X=%d", x);
  if (const size_t at = geometry.find("Y="); at != std::string::npos) std::sscanf(geometry.c_str() + at, "Y=%d", y);
}

}  // namespace orva::player::test
