// xgrab OUT.png: saves the whole screen of $DISPLAY (the root window) as PNG,
// for checking the programs from outside in tests and demos.
#include <QImage>
#include <cstdio>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xgrab OUT.png\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "xgrab: cannot open the display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  XWindowAttributes a;
  XGetWindowAttributes(display, root, &a);
  XImage* image = XGetImage(display, root, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
  if (!image) {
    std::fprintf(stderr, "xgrab: cannot read the screen\n");
    XCloseDisplay(display);
    return 1;
  }
  QImage out(a.width, a.height, QImage::Format_RGB32);
  for (int y = 0; y < a.height; ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < a.width; ++x) {
      const unsigned long p = XGetPixel(image, x, y);
      line[x] = qRgb(static_cast<int>((p & image->red_mask) >> 16), static_cast<int>((p & image->green_mask) >> 8),
                     static_cast<int>(p & image->blue_mask));
    }
  }
  XDestroyImage(image);
  XCloseDisplay(display);
  if (!out.save(argv[1], "PNG")) {
    std::fprintf(stderr, "xgrab: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
