// Closing an X window as a window manager's close button does.
#pragma once

#include <string>

namespace orva::player::test {

// Sends WM_DELETE_WINDOW to the window; false without Xlib or a display.
bool CloseWindow(const std::string& display, unsigned long window);

}  // namespace orva::player::test
