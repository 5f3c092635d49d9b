// The end of the X display under a running program.
#pragma once

#include <functional>

namespace orva {

// When the X server goes away, Qt ends the program at once from the GUI
// thread, and Xlib from any thread that was drawing: every other thread still
// runs while the program's objects are destroyed. From this call on, the GUI
// thread runs onLost first (once, when it learns of the loss) and X calls of
// other threads just fail meanwhile; onLost closes what the program runs and
// ends it. Call it once the application object exists.
void CatchDisplayLoss(std::function<void()> onLost);

}  // namespace orva
