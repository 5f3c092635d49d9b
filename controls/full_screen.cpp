/*
 * Moves and sizes a window so that one child covers the screen, and later puts it back. The
 * rectangle filled by EnterFullScreen is the state LeaveFullScreen needs, so the caller keeps it
 * in between.
 */
#include "controls/full_screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace orva {

ScreenRect FullScreenPlacement(const ScreenRect& window, const ScreenRect& child, QSize screen) {
  const int dx = window.left - child.left;
  const int dy = window.top - child.top;
  // Adds the child's margins to the screen size. Window (100,100)-(900,700), child
  // (110,130)-(890,690) and screen 1920x1080 give dx -10, dy -30, w 1940 and h 1120.
  const int w = screen.width() + (window.right - child.right) - dx;
  const int h = screen.height() + (window.bottom - child.bottom) - dy;
  return {dx, dy, dx + w, dy + h};
}

void EnterFullScreen(ScreenRect& saved, QWidget* window, QWidget* child) {
  if (!child || !window) return;
  // The window's client area and the child, in screen coordinates.
  const QRect g = window->geometry();
  // QRect::right() is left + width - 1, so the exclusive edges are built from the size.
  saved = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  const QPoint at = child->mapToGlobal(QPoint(0, 0));
  const ScreenRect c{at.x(), at.y(), at.x() + child->width(), at.y() + child->height()};
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  const QSize size = screen ? screen->size() : window->size();
  // The window grows past the screen's edges; its layout then sizes the child.
  const ScreenRect place = FullScreenPlacement(saved, c, size);
  window->setGeometry(place.left, place.top, place.Width(), place.Height());
}

void LeaveFullScreen(ScreenRect& saved, QWidget* window) {
  if (!window) return;
  // An empty rectangle means nothing was saved, so a second call leaves the window where it is.
  if (!saved.IsEmpty()) window->setGeometry(saved.left, saved.top, saved.Width(), saved.Height());
  saved = {};
}

}  // namespace orva
