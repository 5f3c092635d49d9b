// The end of the X display under a running program.
#pragma once

#include <functional>

namespace orva {

// When the X server goes away, Qt ends the program at once from the GUI
// thread, and Xlib from any thread that was drawing: every other thread still
// runs while the program's objects are destroyed. From this call on, the GUI
// thread runs onLost instead (once, when it learns of the loss), and a
// drawing thread whose X call meets the loss ends there, unwinding its own
// frames; onLost closes what the program runs and ends it. Call it once the
// application object exists.
void CatchDisplayLoss(std::function<void()> onLost);

// The X display the program draws on has gone away (false without one).
// Drawing resources of a lost display are left undestroyed: their ends would
// read the dead display's answers.
bool DisplayLost();

}  // namespace orva
