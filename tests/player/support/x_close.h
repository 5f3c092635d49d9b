// The player's X window under test: found by its title, placed, and closed
// as a window manager's close button does.
#pragma once

#include <string>

namespace orva::player::test {

// Sends WM_DELETE_WINDOW to the window; false without Xlib or a display.
bool CloseWindow(const std::string& display, unsigned long window);
// The id of the player's window ("Reelviewer") on the display once it is
// mapped, "" when none comes within 20 s (xdotool finds it).
std::string WaitForPlayerWindow(const std::string& display);
// The window's top-left corner on the screen.
void WindowOrigin(const std::string& display, const std::string& window, int* x, int* y);

}  // namespace orva::player::test
