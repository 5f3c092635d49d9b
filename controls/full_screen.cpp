#include "controls/full_screen.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace orva {

ScreenRect FullScreenPlacement(const ScreenRect& window, const ScreenRect& child, QSize screen) {
  const int dx = window.left - child.left;
  const int dy = window.top - child.top;
  const int w = screen.width() + (window.right - child.right) - dx;
  const int h = screen.height() + (window.bottom - child.bottom) - dy;
  return {dx, dy, dx + w, dy + h};
}

void EnterFullScreen(ScreenRect& saved, QWidget* window, QWidget* child) {
  if (!child || !window) return;
  const QRect g = window->geometry();
  saved = {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()};
  window->setWindowState(window->windowState() | Qt::WindowFullScreen);
  QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
  const QSize size = screen ? screen->size() : window->size();
  // The child covers the whole screen; the window's other children lie under it.
  child->setGeometry(QRect(child->parentWidget() ? child->parentWidget()->mapFrom(window, QPoint(0, 0)) : QPoint(),
                           size));
  child->raise();
}

void LeaveFullScreen(ScreenRect& saved, QWidget* window) {
  if (!window) return;
  window->setWindowState(window->windowState() & ~Qt::WindowFullScreen);
  if (!saved.IsEmpty()) window->setGeometry(saved.left, saved.top, saved.Width(), saved.Height());
  saved = {};
}

}  // namespace orva
