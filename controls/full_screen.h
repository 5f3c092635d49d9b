// Full-screen view of a window in which one child covers the whole screen.
#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace orva {

// Where the window goes so that the child, keeping its margins inside the window, spans
// (0, 0) to the screen size. Rectangles are edge-exclusive as Windows rectangles.
struct ScreenRect {
  int left = 0, top = 0, right = 0, bottom = 0;
  bool IsEmpty() const { return right <= left || bottom <= top; }
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
};
ScreenRect FullScreenPlacement(const ScreenRect& window, const ScreenRect& child, QSize screen);

// Saves the window's rectangle and places the window so that the child, kept where
// the window's layout puts it, covers the screen. Nothing happens for a null child.
void EnterFullScreen(ScreenRect& saved, QWidget* window, QWidget* child);
// Brings the window back to the saved rectangle and empties it.
void LeaveFullScreen(ScreenRect& saved, QWidget* window);

}  // namespace orva
