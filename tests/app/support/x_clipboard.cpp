#include "tests/app/support/x_clipboard.h"

#include <thread>

#include "tests/app/support/x_session.h"
#include "tests/platform/support/wait_for.h"

#ifdef ORVA_HAVE_X11
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#endif

namespace orva::testing {

// Drops what the clipboard holds, so that only a copy made afterwards is read.
static void ClearClipboard(const std::string& display) {
#ifdef ORVA_HAVE_X11
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return;
  XSetSelectionOwner(d, XInternAtom(d, "CLIPBOARD", False), None, CurrentTime);
  XSync(d, False);
  XCloseDisplay(d);
#else
  (void)display;
#endif
}

std::string ReadClipboard(const std::string& display, std::chrono::milliseconds limit) {
#ifdef ORVA_HAVE_X11
  Display* d = XOpenDisplay(display.c_str());
  if (!d) return {};
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False);
  const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  const Atom property = XInternAtom(d, "ORVA_TEST_CLIPBOARD", False);
  XConvertSelection(d, clipboard, utf8, property, w, CurrentTime);
  XFlush(d);
  std::string text;
  const auto end = std::chrono::steady_clock::now() + limit;
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() < end) {
    while (XPending(d) > 0) {
      XEvent e{};
      XNextEvent(d, &e);
      if (e.type != SelectionNotify || e.xselection.requestor != w) continue;
      answered = true;
      if (e.xselection.property == None) break;
      Atom type = None;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(d, w, property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &items, &after,
                             &data) == Success &&
          data && format == 8)
        text.assign(reinterpret_cast<const char*>(data), items);
      if (data) XFree(data);
      break;
    }
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XDestroyWindow(d, w);
  XCloseDisplay(d);
  return text;
#else
  (void)display;
  (void)limit;
  return {};
#endif
}

std::string CopyBoxText(XSession& x, const std::string& box, std::chrono::milliseconds limit) {
  std::string text;
  // Another window shown meanwhile takes the focus: only a copy made while
  // the box held the focus before and after the keys is its text.
  const auto focused = [&] {
    std::string focus;
    return x.XdoTool({"getwindowfocus"}, &focus) == 0 && focus.substr(0, focus.find('\n')) == box;
  };
  WaitFor([&] {
    text.clear();
    x.XdoTool({"windowfocus", "--sync", box});
    if (!focused()) return false;
    // A copy from another window left in the clipboard is not this box's text.
    ClearClipboard(x.Display());
    x.XdoTool({"key", "ctrl+c"});
    text = ReadClipboard(x.Display(), std::chrono::seconds(2));
    return focused() && !text.empty();
  }, limit);
  return text;
}

}  // namespace orva::testing
