// xgrab OUT.png [X Y W H]: saves the whole screen of $DISPLAY (the root
// window), or the given part of it, as PNG, for checking the programs from
// outside in tests and demos.
#include <QImage>
#include <cstdio>
#include <cstdlib>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

int main(int argc, char** argv) {
  // An option is never taken for the picture's name.
  if ((argc != 2 && argc != 6) || argv[1][0] == '-') {
    std::fprintf(stderr, "usage: xgrab OUT.png [X Y W H]\n");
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
  int left = 0, top = 0;
  if (argc == 6) {
    left = std::atoi(argv[2]);
    top = std::atoi(argv[3]);
    const int w = std::atoi(argv[4]), h = std::atoi(argv[5]);
    if (left < 0 || top < 0 || w <= 0 || h <= 0 || left + w > a.width || top + h > a.height) {
      std::fprintf(stderr, "xgrab: the part lies outside the screen\n");
      XCloseDisplay(display);
      return 2;
    }
    a.width = w;
    a.height = h;
  }
  XImage* image = XGetImage(display, root, left, top, a.width, a.height, AllPlanes, ZPixmap);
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
